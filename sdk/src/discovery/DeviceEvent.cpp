/*
 * Keeps pending arrivals and removals and merges repeated notifications into them. A repeat enters
 * through onEventAgain, which counts it and then calls the virtual touch, where an arrival renews
 * its last tick. An arrival compares signs and can absorb either kind; a removal ignores signs and
 * absorbs only removals. Fire sets the connection status in the record before handing it to the
 * poll implementation.
 */
#include "discovery/DeviceEvent.h"

#include "discovery/DevicePollImpl.h"
#include "logger/Log.h"

namespace vorn {

void CDeviceEvent::onEventAgain(const CDeviceEvent& other) {
  // Counted before touch, because an arrival's touch tests the new count.
  ++m_repeatCount;
  touch(other);
}

bool CDeviceEvent::IsValid() const {
  if (m_tries < MAX_TRIES) return true;
  VORN_LOG(LOG_DEBUG, "CDeviceEvent::IsValid -  number of tries is over MAX TRIES, invalid event type %d", m_kind);
  return false;
}

void CDeviceEvent::setPathText(LPCWSTR path) {
  if (path) m_pathText = path;
}

bool CDeviceEvent::matches(const CDeviceEvent& other, bool compareSigns) const {
  const bool signs = !compareSigns || m_trSign == other.m_trSign;
  // Two empty path texts do not count as equal; such records can match only by their letters.
  const bool samePath = !m_pathText.empty() && m_pathText == other.m_pathText;
  if (samePath && signs) return true;
  const DWORD letters = m_params.getDriveLetters();
  if (letters != 0 && letters == other.m_params.getDriveLetters() && signs) return true;
  // Equal paths get this far only when the signs differ; a HID record then still matches.
  return (m_params.interfaceTypes() & INTERFACE_HID) && samePath;
}

CDeviceEventConnect::CDeviceEventConnect(int waitFactor)
    : CDeviceEvent(KIND_CONNECT), m_firstTick(GetTickCount()), m_lastTick(m_firstTick), m_waitFactor(waitFactor) {}

CDeviceEventConnect::CDeviceEventConnect(const CDeviceEventConnect& other)
    : CDeviceEvent(other),
      m_firstTick(other.m_firstTick),
      m_lastTick(other.m_lastTick),
      m_waitFactor(other.m_waitFactor) {}

void CDeviceEventConnect::onEventAgain(const CDeviceEvent& other) {
  // Connection repeats count only once a removal was merged.
  if (m_repeatCount == 0 && other.getKind() == KIND_CONNECT) return;
  // The drive left meanwhile: what was validated may be gone.
  if (other.getKind() == KIND_DISCONNECT) m_validation = VALIDATION_STATE_CANT_TELL;
  CDeviceEvent::onEventAgain(other);
}

void CDeviceEventConnect::touch(const CDeviceEvent&) {
  m_lastTick = now();
  // The test is for equality, so the factor doubles once: 1 becomes 2 at the second counted repeat
  // and stays 2 at the third.
  if (m_repeatCount == 2) m_waitFactor *= 2;
}

void CDeviceEventConnect::Fire(CDevicePollImpl& poll) {
  getParams().setConnectionStatus(STATUS_OK);
  poll.DeviceConnected(getParams(), m_firstTick);
}

bool CDeviceEventConnect::isSame(const CDeviceEvent& other) const { return matches(other, true); }

void CDeviceEventDisconnect::Fire(CDevicePollImpl& poll) {
  getParams().setConnectionStatus(STATUS_DEVICE_NOT_CONNECTED);
  poll.DeviceDisconnected(getParams());
}

// An arrival is never absorbed: the drive came back after this removal.
bool CDeviceEventDisconnect::isSame(const CDeviceEvent& other) const {
  return other.getKind() == KIND_DISCONNECT && matches(other, false);
}

}  // namespace vorn
