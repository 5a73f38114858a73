/*
 * Connects device events to application windows. Each registered window has a CHWNDListener, whose
 * callbacks meet in post(), which filters the device, turns it into a numeric id and posts a
 * window message with that id. The application passes the id to WMListening::getCUFD to get the
 * device back. The listeners and the id map belong to one singleton and share m_lock, which is
 * released before a listener is built or destroyed.
 */
#include "discovery/WMListeningMgr.h"

#include <utility>

#include "core/MutexLock.h"
#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "vorn/WMListening.h"

namespace vorn {

// The filter is cloned before startListening() in the body, because an event may arrive as soon as
// listening starts and post() reads both members. A null filter lets every device through.
CWMListeningMgr::CHWNDListener::CHWNDListener(HWND window, const IDeviceFilter* filter)
    : CDeviceListener(nullptr), m_window(window), m_pFilter(filter ? filter->clone() : nullptr) {
  startListening();
}

// Listening stops here, while m_window and m_pFilter still exist for a callback that is under way.
CWMListeningMgr::CHWNDListener::~CHWNDListener() { stopListening(); }

void CWMListeningMgr::CHWNDListener::onDeviceConnected(const CUFD& device) { post(WM_UFD_CONNECTED, device, 0); }

void CWMListeningMgr::CHWNDListener::onDeviceDisconnected(const CUFD& device) {
  post(WM_UFD_DISCONNECTED, device, 0);
}

void CWMListeningMgr::CHWNDListener::onDeviceUpdated(const CUFD& device, unsigned code) {
  post(WM_UFD_UPDATED, device, static_cast<LPARAM>(code));
}

void CWMListeningMgr::CHWNDListener::onDeviceEvent4(const CUFD& device) { post(WM_UFD_EVENT4, device, 0); }

void CWMListeningMgr::CHWNDListener::post(UINT message, const CUFD& device, LPARAM lParam) {
  // The filter comes first, so a refused device is given no id on behalf of this window.
  if (m_pFilter && !m_pFilter->accept(device)) return;
  const DWORD id = TSimpleSingleton<CWMListeningMgr, 1>::instance().getCUFDId(device);
  if (!IsWindow(m_window)) return;
  PostMessageW(m_window, message, id, lParam);
}

CWMListeningMgr::CWMListeningMgr() = default;

CWMListeningMgr::~CWMListeningMgr() {
  ListenerList listeners;
  {
    CMutexLock lock(m_lock);
    // The listeners are moved to the local list, which is destroyed after the inner scope has
    // released m_lock.
    listeners.swap(m_listeners);
  }
}

CWMListeningMgr::ListenerList::iterator CWMListeningMgr::findListener(HWND window) {
  for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it)
    if ((*it)->window() == window) return it;
  return m_listeners.end();
}

void CWMListeningMgr::addHWNDListener(HWND window, const IDeviceFilter* filter) {
  VORN_LOG(LOG_TRACE, "CWMListeningMgr::addHWNDListener - enter");
  {
    CMutexLock adding(m_addLock);
    bool registered = false;
    {
      CMutexLock lock(m_lock);
      // m_addLock is still held, so no other addition can make this answer stale once m_lock is
      // released. A repeated add keeps the first listener and its filter.
      registered = findListener(window) != m_listeners.end();
    }
    if (!registered) {
      auto listener = std::make_unique<CHWNDListener>(window, filter);
      CMutexLock lock(m_lock);
      m_listeners.push_back(std::move(listener));
    }
  }
  VORN_LOG(LOG_TRACE, "CWMListeningMgr::addHWNDListener - leave");
}

void CWMListeningMgr::removeHWNDListener(HWND window) {
  VORN_LOG(LOG_TRACE, "CWMListeningMgr::removeHWNDListener - enter");
  std::unique_ptr<CHWNDListener> removed;
  {
    CMutexLock lock(m_lock);
    if (const auto found = findListener(window); found != m_listeners.end()) {
      removed = std::move(*found);
      m_listeners.erase(found);
    }
  }
  removed.reset();
  VORN_LOG(LOG_TRACE, "CWMListeningMgr::removeHWNDListener - leave");
}

bool CWMListeningMgr::getCUFD(DWORD id, CUFD& device) const {
  VORN_LOG(LOG_TRACE, "CWMListeningMgr::getCUFD - enter");
  CMutexLock lock(m_lock);
  const auto found = m_ids.find(id);
  if (found == m_ids.end() || !found->second.getImpl()) return false;
  device = found->second;
  return true;
}

DWORD CWMListeningMgr::getCUFDId(const CUFD& device) {
  VORN_LOG(LOG_TRACE, "CWMListeningMgr::getCUFDId - enter");
  CMutexLock lock(m_lock);
  for (const auto& [id, known] : m_ids)
    if (known.getImpl() && known == device) return id;
  // Entries are never erased, so size() + 1 is always unused: with ids 1 to 3 present, forgotten
  // or not, the next is 4.
  const DWORD id = static_cast<DWORD>(m_ids.size()) + 1;
  m_ids.emplace(id, device);
  return id;
}

void CWMListeningMgr::forgetDevices() {
  CMutexLock lock(m_lock);
  for (auto& [id, device] : m_ids) device = CUFD();
}

namespace WMListening {

void addListener(HWND window, const IDeviceFilter* filter) {
  TSimpleSingleton<CWMListeningMgr, 1>::instance().addHWNDListener(window, filter);
}

void removeListener(HWND window) { TSimpleSingleton<CWMListeningMgr, 1>::instance().removeHWNDListener(window); }

bool getCUFD(DWORD id, CUFD& device) { return TSimpleSingleton<CWMListeningMgr, 1>::instance().getCUFD(id, device); }

}  // namespace WMListening

}  // namespace vorn
