// The record of a password-protected area to be made on a drive: kind,
// password, hint, size and the labels of its two sides.
#pragma once

#include <windows.h>

#include "vorn/SecureBuffer.h"

namespace vorn {

// A value: copies are deep. The password is wiped from memory when it is
// replaced and when the record is destroyed. Not thread-safe.
class CDepositConfig {
 public:
  inline static constexpr DWORD TYPE_LEN = 10;
  inline static constexpr DWORD HINT_LEN = 32;
  inline static constexpr DWORD LABEL_LEN = 11;
  inline static constexpr DWORD DEFAULT_PASSWORD_LEN = 16;

  // At most TYPE_LEN characters of `type` are kept; null keeps an empty type.
  explicit CDepositConfig(LPCWSTR type);
  CDepositConfig(const CDepositConfig& other) = default;
  CDepositConfig& operator=(const CDepositConfig& other);
  virtual ~CDepositConfig();

  // Null: nothing. The buffer grows to a longer password's length; it is
  // zeroed before the password is copied in.
  void setPassword(LPCWSTR password);
  // Null: nothing; else at most HINT_LEN characters.
  void setHint(LPCWSTR hint);
  // Bytes of the secure area; 0 for none.
  void setSize(ULONGLONG size) { m_nSize = size; }
  // Null: nothing; else the label becomes the first LABEL_LEN characters.
  void setSafeAreaLabel(LPCSTR label);
  void setPublicAreaLabel(LPCSTR label);

  // Never null; every text is terminated.
  LPCWSTR getPassword() const;
  LPCWSTR getType() const { return m_szType; }
  LPCWSTR getHint() const { return m_szHint; }
  ULONGLONG getSize() const { return m_nSize; }
  LPCSTR getSafeAreaLabel() const { return m_szSafeAreaLabel; }
  LPCSTR getPublicAreaLabel() const { return m_szPublicAreaLabel; }
  // Characters the password buffer holds, without the terminator.
  DWORD getMaxPasswordLength() const { return m_nMaxPasswordLength; }

 private:
  // Maximum length + 1 characters, zero after the password; empty when it
  // could not be allocated (the record then keeps no password).
  TSecureVector<WCHAR> m_szPassword;
  WCHAR m_szType[TYPE_LEN + 1] = {};
  WCHAR m_szHint[HINT_LEN + 1] = {};
  ULONGLONG m_nSize = 0;
  DWORD m_nMaxPasswordLength = DEFAULT_PASSWORD_LEN;
  CHAR m_szSafeAreaLabel[LABEL_LEN + 1] = {};
  CHAR m_szPublicAreaLabel[LABEL_LEN + 1] = {};
};

// The only kind the deposit service accepts: "REMOVABLE".
class CDepositConfigRemovable : public CDepositConfig {
 public:
  CDepositConfigRemovable() : CDepositConfig(L"REMOVABLE") {}
};

}  // namespace vorn
