// The settings of a private area to be made on a platform drive.
#pragma once

#include <memory>
#include <windows.h>

namespace vorn {

class CDepositConfigRemovable;

// Password, hint, size and the labels of the private and the public side.
// The password is wiped from memory when replaced and when the object goes.
// Not copyable, not thread-safe. Should the record be missing (it could not
// be allocated), setters do nothing and getters answer null or 0.
class CPrivateAreaConfig {
 public:
  static constexpr DWORD LABEL_LEN = 11;

  CPrivateAreaConfig();
  ~CPrivateAreaConfig();
  CPrivateAreaConfig(const CPrivateAreaConfig&) = delete;
  CPrivateAreaConfig& operator=(const CPrivateAreaConfig&) = delete;

  // Null texts change nothing. The hint keeps at most 32 characters, a
  // label at most LABEL_LEN; labels are kept in the system's ANSI code page.
  void setPassword(LPCWSTR password);
  void setHint(LPCWSTR hint);
  // Bytes.
  void setSize(ULONGLONG size);
  void setSafeAreaLabel(LPCWSTR label);
  void setPublicAreaLabel(LPCWSTR label);

  LPCWSTR getPassword() const;
  ULONGLONG getSize() const;
  LPCSTR getSafeAreaLabel() const;
  LPCSTR getPublicAreaLabel() const;

 private:
  std::unique_ptr<CDepositConfigRemovable> m_pImpl;
};

}  // namespace vorn
