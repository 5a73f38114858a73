/*
 * Forwards the public drive queries to the implementation object behind the facade. Without one,
 * the queries return STATUS_DEVICE_NOT_CONNECTED and leave their outputs alone, while
 * getVendorType returns null.
 */
#include "vorn/UFD.h"

#include <algorithm>

#include "core/UFDImpl.h"
#include "traits/VendorDeviceTraits.h"

namespace vorn {

STATUS CUFD::getCapacity(ULONGLONG& capacity) const {
  return m_pImpl ? m_pImpl->getCapacity(capacity) : STATUS_DEVICE_NOT_CONNECTED;
}

STATUS CUFD::getSerialNumber(LPWSTR buffer, DWORD& length) const {
  if (!m_pImpl) return STATUS_DEVICE_NOT_CONNECTED;
  // No size is reported here, so a caller asking for the needed length must pass a real buffer of
  // at least one character.
  if (!buffer || length == 0) return STATUS_WRONG_PARAMETERS;
  const std::wstring& serial = m_pImpl->serialNumber();
  const DWORD given = length;
  // Set before the size test, so that a short buffer learns what is needed, terminator included:
  // for "ABC" a length of 3 fails and comes back as 4.
  length = static_cast<DWORD>(serial.size() + 1);
  if (given < length) return STATUS_BUFFER_TOO_SMALL;
  std::copy(serial.c_str(), serial.c_str() + length, buffer);
  return STATUS_OK;
}

STATUS CUFD::getVersion(LPWSTR buffer, DWORD& length) const {
  return m_pImpl ? m_pImpl->getVersion(buffer, length) : STATUS_DEVICE_NOT_CONNECTED;
}

STATUS CUFD::getPathStrings(LPWSTR buffer, DWORD& length) const {
  return m_pImpl ? m_pImpl->getPathStrings(buffer, length) : STATUS_DEVICE_NOT_CONNECTED;
}

STATUS CUFD::getPathInfo(CPathInfoVector& info) const {
  return m_pImpl ? m_pImpl->getPathInfo(info) : STATUS_DEVICE_NOT_CONNECTED;
}

STATUS CUFD::getVendorID(LONG& id) const {
  if (!m_pImpl) return STATUS_DEVICE_NOT_CONNECTED;
  id = m_pImpl->getVendorID();
  return STATUS_OK;
}

STATUS CUFD::getProductID(LONG& id) const {
  if (!m_pImpl) return STATUS_DEVICE_NOT_CONNECTED;
  id = m_pImpl->getProductID();
  return STATUS_OK;
}

LPCWSTR CUFD::getVendorType() const {
  // Null also stands for a drive without traits.
  if (!m_pImpl || !m_pImpl->getTraits()) return nullptr;
  return m_pImpl->getTraits()->getName();
}

STATUS CUFD::getUSBSpeed(DWORD& speed) const {
  return m_pImpl ? m_pImpl->getUSBSpeed(speed) : STATUS_DEVICE_NOT_CONNECTED;
}

}  // namespace vorn
