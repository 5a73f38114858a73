/*
 * Holds the settings of a private area in one CDepositConfigRemovable, to which the setters and
 * getters pass through. That object is allocated without throwing and so may be null: the setters
 * then do nothing, and the getters answer nullptr or 0.
 */
#include "vorn/PrivateAreaConfig.h"

#include <new>

#include "logger/Log.h"
#include "vorn/DepositConfig.h"
#include "vorn/StringConvertor.h"

namespace vorn {

CPrivateAreaConfig::CPrivateAreaConfig() : m_pImpl(new (std::nothrow) CDepositConfigRemovable) {}

CPrivateAreaConfig::~CPrivateAreaConfig() { kav_assert(m_pImpl); }

void CPrivateAreaConfig::setPassword(LPCWSTR password) {
  if (m_pImpl) m_pImpl->setPassword(password);
}

void CPrivateAreaConfig::setHint(LPCWSTR hint) {
  if (m_pImpl) m_pImpl->setHint(hint);
}

void CPrivateAreaConfig::setSize(ULONGLONG size) {
  if (m_pImpl) m_pImpl->setSize(size);
}

// The label is handed on as multibyte text. A null label, or one that does not convert, leaves the
// earlier label in place, and the caller is not told.
void CPrivateAreaConfig::setSafeAreaLabel(LPCWSTR label) {
  if (!m_pImpl || !label) return;
  const CMultiByteConvertor ansi(label);
  if (ansi.getStatus() == STATUS_OK) m_pImpl->setSafeAreaLabel(ansi.getData());
}

void CPrivateAreaConfig::setPublicAreaLabel(LPCWSTR label) {
  if (!m_pImpl || !label) return;
  const CMultiByteConvertor ansi(label);
  if (ansi.getStatus() == STATUS_OK) m_pImpl->setPublicAreaLabel(ansi.getData());
}

LPCWSTR CPrivateAreaConfig::getPassword() const { return m_pImpl ? m_pImpl->getPassword() : nullptr; }

ULONGLONG CPrivateAreaConfig::getSize() const { return m_pImpl ? m_pImpl->getSize() : 0; }

LPCSTR CPrivateAreaConfig::getSafeAreaLabel() const { return m_pImpl ? m_pImpl->getSafeAreaLabel() : nullptr; }

LPCSTR CPrivateAreaConfig::getPublicAreaLabel() const { return m_pImpl ? m_pImpl->getPublicAreaLabel() : nullptr; }

}  // namespace vorn
