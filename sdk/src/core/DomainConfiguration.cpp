/*
 * Implements a domain's settings as a light handle on a reference-counted implementation. Copying
 * a handle only raises the count. The setters for type, size and flags call detach first, so they
 * change a private copy, whereas status, LUN, index and mount point are written into the shared
 * implementation and show through every handle on it. If the implementation could not be
 * allocated, getters answer defaults and setters do nothing.
 */
#include "vorn/DomainConfiguration.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <new>

#include "logger/Log.h"

namespace vorn {

class CDomainConfigurationImpl {
 public:
  CDomainConfigurationImpl(DOMAIN_TYPE type, ULONGLONG size, WORD flags)
      : m_type(type), m_flags(flags), m_size(size) {}
  // A private copy of the values, with a count of its own.
  CDomainConfigurationImpl(const CDomainConfigurationImpl& other)
      : m_type(other.m_type),
        m_lun(other.m_lun),
        m_flags(other.m_flags),
        m_size(other.m_size),
        m_index(other.m_index),
        m_status(other.m_status.load()) {
    std::copy(std::begin(other.m_mountPoint), std::end(other.m_mountPoint), m_mountPoint);
  }
  CDomainConfigurationImpl& operator=(const CDomainConfigurationImpl&) = delete;

  DOMAIN_TYPE m_type;
  WORD m_lun = INVALID_LUN;
  WORD m_flags;
  ULONGLONG m_size;
  BYTE m_index = INVALID_DOMAIN_INDEX;
  // Written through any copy that shares the implementation.
  std::atomic<STATUS> m_status{STATUS_OK};
  WCHAR m_mountPoint[MOUNT_POINT_LEN] = {};
  std::atomic<LONG> m_refs{1};
};

CDomainConfiguration::CDomainConfiguration(DOMAIN_TYPE type, ULONGLONG size, WORD flags)
    : m_pImpl(new (std::nothrow) CDomainConfigurationImpl(type, size, flags)) {
  kav_assert(m_pImpl);
}

CDomainConfiguration::CDomainConfiguration(const CDomainConfiguration& other) : m_pImpl(other.m_pImpl) {
  kav_assert(m_pImpl);
  if (m_pImpl) m_pImpl->m_refs.fetch_add(1, std::memory_order_relaxed);
}

CDomainConfiguration& CDomainConfiguration::operator=(const CDomainConfiguration& other) {
  // Equal pointers cover self-assignment and two handles that share already; the count must not
  // move then.
  if (m_pImpl == other.m_pImpl) return *this;
  if (other.m_pImpl) other.m_pImpl->m_refs.fetch_add(1, std::memory_order_relaxed);
  release(m_pImpl);
  m_pImpl = other.m_pImpl;
  return *this;
}

CDomainConfiguration::~CDomainConfiguration() { release(m_pImpl); }

void CDomainConfiguration::release(CDomainConfigurationImpl* impl) {
  // fetch_sub answers the count before the decrease, so 1 means that this was the last handle. The
  // acquire-release order makes writes done through other handles visible before the deletion.
  if (impl && impl->m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete impl;
}

// Gives this handle an implementation of its own before a write. With three sharing handles, the
// copy starts at count 1 and the old implementation drops to 2. False means that there is nothing
// to write to, and the caller must skip its change.
bool CDomainConfiguration::detach() {
  if (!m_pImpl) return false;
  if (m_pImpl->m_refs.load(std::memory_order_acquire) == 1) return true;
  auto* copy = new (std::nothrow) CDomainConfigurationImpl(*m_pImpl);
  kav_assert(copy);
  if (!copy) return false;
  // Goes through release because the other handles may have let go since the count was read; the
  // old implementation is then deleted here.
  release(m_pImpl);
  m_pImpl = copy;
  return true;
}

DOMAIN_TYPE CDomainConfiguration::getDomainType() const { return m_pImpl ? m_pImpl->m_type : DT_INVALID; }

ULONGLONG CDomainConfiguration::getDomainSize() const { return m_pImpl ? m_pImpl->m_size : 0; }

WORD CDomainConfiguration::getFlags() const { return m_pImpl ? m_pImpl->m_flags : 0; }

LPCWSTR CDomainConfiguration::getMountPoint() const { return m_pImpl ? m_pImpl->m_mountPoint : L""; }

BYTE CDomainConfiguration::getDomainIndex() const { return m_pImpl ? m_pImpl->m_index : INVALID_DOMAIN_INDEX; }

WORD CDomainConfiguration::getLun() const { return m_pImpl ? m_pImpl->m_lun : INVALID_LUN; }

STATUS CDomainConfiguration::getStatus() const { return m_pImpl ? m_pImpl->m_status.load() : STATUS_OK; }

void CDomainConfiguration::setDomainType(DOMAIN_TYPE type) {
  if (detach()) m_pImpl->m_type = type;
}

void CDomainConfiguration::setDomainSize(ULONGLONG size) {
  if (detach()) m_pImpl->m_size = size;
}

void CDomainConfiguration::setFlags(WORD flags) {
  // Flags are added and never taken away: setting 1 and then 4 leaves 5.
  if (detach()) m_pImpl->m_flags |= flags;
}

void CDomainConfiguration::setStatus(STATUS status) {
  if (m_pImpl) m_pImpl->m_status.store(status);
}

void CDomainConfiguration::setLun(WORD lun) {
  if (m_pImpl) m_pImpl->m_lun = lun;
}

void CDomainConfiguration::setDomainIndex(BYTE index) {
  if (m_pImpl) m_pImpl->m_index = index;
}

bool CDomainConfiguration::setMountPoint(LPCWSTR mountPoint) {
  if (!m_pImpl) return false;
  const std::size_t length = mountPoint ? std::wcslen(mountPoint) : 0;
  // Checked before the old text is cleared, so a mount point that is too long leaves the old one
  // in place. A null one counts as empty and clears it.
  if (length >= MOUNT_POINT_LEN) return false;
  std::fill(std::begin(m_pImpl->m_mountPoint), std::end(m_pImpl->m_mountPoint), L'\0');
  std::copy_n(mountPoint, length, m_pImpl->m_mountPoint);
  return true;
}

}  // namespace vorn
