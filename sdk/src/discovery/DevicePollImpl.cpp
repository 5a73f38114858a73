/*
 * Keeps the pending device events and turns the ready ones into notifications. RegisterEvent adds
 * or merges an event, Process tests it once per pass, and a firing event calls back into
 * DeviceConnected or DeviceDisconnected, which ask the subject what to announce. One lock guards
 * both lists and the pass flag.
 */
#include "discovery/DevicePollImpl.h"

#include <exception>

#include "core/MutexLock.h"
#include "core/UFDImpl.h"
#include "discovery/DeviceEvent.h"
#include "discovery/EventSubject.h"
#include "logger/Log.h"

namespace vorn {
namespace {

// An observer's failure does not stop the poll thread.
void announce(CKAVEvent::event_t type, const CUFD& device) {
  try {
    CEventSubjectSingleton::instance().notify(type, device);
  } catch (...) {
  }
}

}  // namespace

CDevicePollImpl::CDevicePollImpl() = default;

CDevicePollImpl::~CDevicePollImpl() = default;

void CDevicePollImpl::ClearEvents() {
  // Declared before the lock, so they are destroyed after it is released and the events are
  // deleted outside it.
  EventList events;
  EventList arrived;
  CMutexLock lock(m_lock);
  events.swap(m_events);
  arrived.swap(m_arrivedDuringPass);
}

std::size_t CDevicePollImpl::pendingCount() const {
  CMutexLock lock(m_lock);
  return m_events.size() + m_arrivedDuringPass.size();
}

void CDevicePollImpl::RegisterEvent(const CDeviceEvent& event) {
  CMutexLock lock(m_lock);
  VORN_LOG(LOG_DEBUG, "CDevicePollImpl::RegisterEvent - event registered");
  VORN_LOG(LOG_DEBUG, "CDevicePollImpl::RegisterEvent - isTRSign = %s", event.getTRSign() ? L"TRUE" : L"FALSE");
  VORN_LOG(LOG_DEBUG, "CDevicePollImpl::RegisterEvent - event type = %d", event.getKind());
  // The flag changes only under m_lock, so seeing it set means that this call came from inside the
  // pass, on the same thread. Adding to m_events now would disturb the list being walked.
  if (m_inPass) {
    m_arrivedDuringPass.push_back(event.clone());
    return;
  }
  merge(event);
}

void CDevicePollImpl::merge(const CDeviceEvent& event) {
  for (const auto& pending : m_events) {
    if (!pending->isSame(event)) continue;
    const DWORD types = event.getParams().interfaceTypes();
    // Interface types accumulate: pending 1 and new 2 give 3. A new value of 0 leaves the pending
    // types alone.
    if (types != 0) pending->getParams().setInterfaceTypes(pending->getParams().interfaceTypes() | types);
    pending->onEventAgain(event);
    return;
  }
  m_events.push_back(event.clone());
}

void CDevicePollImpl::Process() {
  CMutexLock lock(m_lock);
  m_inPass = true;
  for (auto it = m_events.begin(); it != m_events.end();) {
    CDeviceEvent& event = **it;
    const bool ready = event.TestReady();
    // Counted before IsValid is asked, so the answer includes this try. A ready event is removed
    // whatever its count.
    event.addTry();
    bool remove = true;
    if (ready) {
      event.Fire(*this);
      VORN_LOG(LOG_DEBUG, "CDevicePoll::Process --- device ready, type %d", event.getParams().interfaceTypes());
    } else {
      remove = !event.IsValid();
    }
    if (remove) {
      it = m_events.erase(it);
      if (it == m_events.end()) VORN_LOG(LOG_DEBUG, "CDevicePollImpl::Process - reached the end of the event list");
      VORN_LOG(LOG_DEBUG, "CDevicePollImpl::Process - event removed, %d events left", static_cast<int>(m_events.size()));
    } else {
      ++it;
    }
    // Served only after the iterator has moved on, so no reference to an erased event is in use.
    serveSentMessages();
  }
  // Cleared first, so registration goes to the main list again. The waiting events get their first
  // test in the next pass.
  m_inPass = false;
  EventList arrived;
  arrived.swap(m_arrivedDuringPass);
  for (const auto& event : arrived) merge(*event);
}

void CDevicePollImpl::DeviceConnected(CDeviceParams& record, DWORD firstTick) {
  VORN_LOG(LOG_DEBUG, "CDevicePollImpl::DeviceConnected - processing connection event for %s",
           record.serialNumber().c_str());
  CEventSubject& subject = CEventSubjectSingleton::instance();
  const CKAVEvent::event_t type = subject.DeviceConnected(record, firstTick);
  if (type == CKAVEvent::NONE) return;
  CUFD device;
  subject.findDevice(record, device);
  VORN_LOG(LOG_INFO, "CDevicePollImpl::DeviceConnected - calling listener's callback with device %s",
           record.serialNumber().c_str());
  announce(type, device);
}

void CDevicePollImpl::DeviceDisconnected(CDeviceParams& record) {
  VORN_LOG(LOG_DEBUG, "CDevicePollImpl::DeviceDisconnected - processing disconnection event for %s",
           record.serialNumber().c_str());
  CEventSubject& subject = CEventSubjectSingleton::instance();
  CUFD device;
  // Looked up before DeviceDisconnected changes the list, so the announcement can still describe
  // the drive.
  subject.findDevice(record, device);
  const CKAVEvent::event_t type = subject.DeviceDisconnected(record);
  if (type == CKAVEvent::NONE) return;
  VORN_LOG(LOG_INFO, "CDevicePollImpl::DeviceDisconnected - calling listener's callback with device %s",
           record.serialNumber().c_str());
  announce(type, device);
}

}  // namespace vorn
