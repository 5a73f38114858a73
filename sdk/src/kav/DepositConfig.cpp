/*
 * Keeps one deposit's settings in memory: type, password, hint, size and two volume labels. Text
 * setters ignore null and cut long input to their fixed fields, while the password buffer is
 * replaced by a larger one when needed. Copying gives the new record its own password buffer.
 */
#include "vorn/DepositConfig.h"

#include <algorithm>
#include <cwchar>
#include <new>

#include "logger/Log.h"

namespace vorn {

namespace {

// Replaces a fixed field by at most its capacity of `text`, terminated.
template <class TChar, std::size_t N>
void copyText(TChar (&field)[N], const TChar* text) {
  std::size_t length = 0;
  while (length < N - 1 && text[length] != TChar{}) ++length;
  // Clears the whole field, so no tail of a longer earlier text remains. With N = 8, at most 7
  // characters follow and the last stays zero.
  std::fill(std::begin(field), std::end(field), TChar{});
  std::copy_n(text, length, field);
}

template <class TChar, std::size_t N>
void wipe(TChar (&field)[N]) {
  SecureWipe(field, sizeof(field));
}

}  // namespace

CDepositConfig::CDepositConfig(LPCWSTR szType) {
  try {
    m_szPassword.assign(DEFAULT_PASSWORD_LEN + 1, L'\0');
  } catch (const std::bad_alloc&) {
    KavAssertFailed("m_szPassword", __FILE__, __LINE__);
  }
  kav_assert(szType);
  if (szType) copyText(m_szType, szType);
}

CDepositConfig& CDepositConfig::operator=(const CDepositConfig& other) {
  if (this == &other) return *this;
  // A fresh buffer: the old one is wiped as it is freed.
  m_szPassword = TSecureVector<WCHAR>(other.m_szPassword);
  std::copy(std::begin(other.m_szType), std::end(other.m_szType), m_szType);
  std::copy(std::begin(other.m_szHint), std::end(other.m_szHint), m_szHint);
  m_nSize = other.m_nSize;
  m_nMaxPasswordLength = other.m_nMaxPasswordLength;
  std::copy(std::begin(other.m_szSafeAreaLabel), std::end(other.m_szSafeAreaLabel), m_szSafeAreaLabel);
  std::copy(std::begin(other.m_szPublicAreaLabel), std::end(other.m_szPublicAreaLabel), m_szPublicAreaLabel);
  return *this;
}

CDepositConfig::~CDepositConfig() {
  wipe(m_szType);
  wipe(m_szHint);
  wipe(m_szSafeAreaLabel);
  wipe(m_szPublicAreaLabel);
}

// The argument must not point into this record's own password buffer, which is wiped or replaced
// before the copy.
void CDepositConfig::setPassword(LPCWSTR password) {
  if (!password) return;
  const std::size_t length = std::wcslen(password);
  try {
    if (length >= 0xFFFFFFFFu) throw std::bad_alloc();
    // An empty buffer marks an earlier failed allocation that left m_nMaxPasswordLength unchanged;
    // the length test alone would then copy into no storage.
    if (length > m_nMaxPasswordLength || m_szPassword.empty()) {
      const DWORD maxLength = std::max(static_cast<DWORD>(length), m_nMaxPasswordLength);
      // Replacing the buffer frees (and wipes) the old one.
      m_szPassword = TSecureVector<WCHAR>(std::size_t{maxLength} + 1, L'\0');
      m_nMaxPasswordLength = maxLength;
    } else {
      SecureWipe(m_szPassword.data(), m_szPassword.size() * sizeof(WCHAR));
    }
  } catch (const std::bad_alloc&) {
    KavAssertFailed("m_szPassword", __FILE__, __LINE__);
    // The previous password is given up too, so getPassword returns an empty text after a failure.
    m_szPassword = TSecureVector<WCHAR>();
    return;
  }
  std::copy_n(password, length, m_szPassword.data());
}

void CDepositConfig::setHint(LPCWSTR hint) {
  if (hint) copyText(m_szHint, hint);
}

void CDepositConfig::setSafeAreaLabel(LPCSTR label) {
  if (label) copyText(m_szSafeAreaLabel, label);
}

void CDepositConfig::setPublicAreaLabel(LPCSTR label) {
  if (label) copyText(m_szPublicAreaLabel, label);
}

LPCWSTR CDepositConfig::getPassword() const { return m_szPassword.empty() ? L"" : m_szPassword.data(); }

}  // namespace vorn
