/*
 * Connects a listener to the device poll and the event subject. Starting queues an inner observer
 * with the poll; each update it receives is checked, filtered and passed to the owner as one of
 * four calls. Stopping undoes both the queueing and the attachment.
 */
#include "discovery/DeviceListener.h"

#include <new>

#include "core/SimpleSingleton.h"
#include "discovery/DevicePoll.h"
#include "logger/Log.h"

namespace vorn {

void CDeviceListenerImpl::update(CKAVSDK&, const CUFD& device, const CKAVEvent::event_t* event) {
  if (!event || !CKAVEvent::isValid(*event)) {
    kav_assert(false);
    return;
  }
  if (!m_pOwner->accept(device)) return;
  switch (*event) {
    case CKAVEvent::CONNECTED: m_pOwner->onDeviceConnected(device); break;
    case CKAVEvent::DISCONNECTED: m_pOwner->onDeviceDisconnected(device); break;
    case CKAVEvent::EVENT4: m_pOwner->onDeviceEvent4(device); break;
    default: m_pOwner->onDeviceUpdated(device, CKAVEvent::updateCode(*event)); break;
  }
}

CDeviceListener::CDeviceListener(const IDeviceFilter* filter)
    : m_pImpl(new (std::nothrow) CDeviceListenerImpl(*this)), m_pFilter(filter ? filter->clone() : nullptr) {
  kav_assert(m_pImpl);
}

CDeviceListener::~CDeviceListener() { stopListening(); }

void CDeviceListener::onDeviceEvent4(const CUFD&) {}

void CDeviceListener::startListening() {
  kav_assert(m_pImpl);
  if (!m_pImpl) return;
  CDevicePoll& poll = TSimpleSingleton<CDevicePoll, 1>::instance();
  poll.StartPolling();
  poll.AddListener(m_pImpl.get());
}

void CDeviceListener::stopListening() {
  kav_assert(m_pImpl);
  if (!m_pImpl) return;
  // The queue comes first: a listener still waiting there could otherwise be attached after the
  // detach.
  TSimpleSingleton<CDevicePoll, 1>::instance().RemoveListener(m_pImpl.get());
  CEventSubjectSingleton::instance().detach(m_pImpl.get());
}

bool CDeviceListener::accept(const CUFD& device) { return !m_pFilter || m_pFilter->accept(device); }

}  // namespace vorn
