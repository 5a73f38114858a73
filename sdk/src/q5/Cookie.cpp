/*
 * Gives callers wide-string access to hidden cookie entries: reading an int or a binary value,
 * writing a binary value and deleting an entry. Each operation converts the application and entry
 * names to UTF-8, stops if that fails, then hands the names and the caller's arguments to the
 * attached CCookieImpl and returns its status unchanged. Without an implementation the answer is
 * STATUS_NOT_SUPPORTED. Nothing is kept between calls here.
 */
#include "vorn/q5/Cookie.h"

#include "storage/CookieImpl.h"
#include "vorn/StringConvertor.h"

namespace vorn::q5 {
namespace {

// Both names in UTF-8, converted before the implementation is looked at.
class CEntryName {
 public:
  CEntryName(LPCWSTR application, LPCWSTR entry) : m_application(application), m_entry(entry) {}

  // Either failed conversion gives STATUS_INTERNAL_ERROR; the convertor's own status is dropped. A
  // bad name therefore hides a missing implementation, which would give STATUS_NOT_SUPPORTED.
  STATUS getStatus() const {
    return m_application.getStatus() == STATUS_OK && m_entry.getStatus() == STATUS_OK ? STATUS_OK
                                                                                        : STATUS_INTERNAL_ERROR;
  }
  // Comes from the convertor held here, so use it only while this object lives.
  const char* section() const { return m_application.getData(); }
  const char* key() const { return m_entry.getData(); }

 private:
  CUTF8Convertor m_application;
  CUTF8Convertor m_entry;
};

}  // namespace

CCookie::CCookie() : CService(SERVICE_TYPE) {}

CCookie::CCookie(CUFDImpl* device) : CService(SERVICE_TYPE, device) {}

STATUS CCookie::readHiddenInt(LPCWSTR application, LPCWSTR entry, int& value) const {
  const CEntryName name(application, entry);
  if (name.getStatus() != STATUS_OK) return name.getStatus();
  CCookieImpl* cookie = impl<CCookieImpl>();
  return cookie ? cookie->readHiddenInt(name.section(), name.key(), value) : STATUS_NOT_SUPPORTED;
}

STATUS CCookie::readHiddenBinary(LPCWSTR application, LPCWSTR entry, BYTE* buffer, DWORD& length) const {
  const CEntryName name(application, entry);
  if (name.getStatus() != STATUS_OK) return name.getStatus();
  CCookieImpl* cookie = impl<CCookieImpl>();
  return cookie ? cookie->readHiddenBinary(name.section(), name.key(), buffer, length) : STATUS_NOT_SUPPORTED;
}

STATUS CCookie::writeHiddenBinary(LPCWSTR application, LPCWSTR entry, const BYTE* data, DWORD length) const {
  const CEntryName name(application, entry);
  if (name.getStatus() != STATUS_OK) return name.getStatus();
  CCookieImpl* cookie = impl<CCookieImpl>();
  return cookie ? cookie->writeHiddenBinary(name.section(), name.key(), data, length) : STATUS_NOT_SUPPORTED;
}

STATUS CCookie::delHiddenEntry(LPCWSTR application, LPCWSTR entry) const {
  const CEntryName name(application, entry);
  if (name.getStatus() != STATUS_OK) return name.getStatus();
  CCookieImpl* cookie = impl<CCookieImpl>();
  return cookie ? cookie->delHiddenEntry(name.section(), name.key()) : STATUS_NOT_SUPPORTED;
}

}  // namespace vorn::q5
