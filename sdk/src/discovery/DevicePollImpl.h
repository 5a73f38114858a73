// The poll thread's list of pending device events.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <windows.h>

#include "core/ThreadMutex.h"

namespace vorn {

class CDeviceEvent;
class CDeviceParams;

// Made by CVersionFactory::createPollImpl; used on the poll thread, except
// RegisterEvent and ClearEvents, which may come from any thread. The
// pending-event lock is held while events are tested and fired, so the
// device list, the reconnections manager, the subject and the listening
// manager are entered under it; it is never held with the poll's
// registration-queue lock.
class CDevicePollImpl {
 public:
  virtual ~CDevicePollImpl();
  CDevicePollImpl(const CDevicePollImpl&) = delete;
  CDevicePollImpl& operator=(const CDevicePollImpl&) = delete;

  // On the poll thread, from its start to its end.
  virtual void open() {}
  virtual void close() {}
  // Deletes every pending event.
  virtual void ClearEvents();
  // Lets the notifications of one cycle in.
  virtual void Poll() = 0;

  // Merges `event` into the first pending event of the same drive, or
  // appends a clone; the caller keeps `event`. During a pass (a notification
  // served between two tests) the event waits beside the list and is merged
  // at the end of the pass.
  void RegisterEvent(const CDeviceEvent& event);
  // One readiness pass: fires the ready events, drops those out of tries.
  void Process();
  std::size_t pendingCount() const;

  // From CDeviceEvent::Fire: hand the event's record to the device list
  // (which may change it) and announce what it answers to the subject's
  // observers (an observer's exception is swallowed).
  void DeviceConnected(CDeviceParams& record, DWORD firstTick);
  void DeviceDisconnected(CDeviceParams& record);

 protected:
  CDevicePollImpl();
  // Called between two tests of a pass, on the poll thread, so that a long
  // pass still answers messages sent to the thread.
  virtual void serveSentMessages() {}

 private:
  using EventList = std::list<std::unique_ptr<CDeviceEvent>>;

  // Under m_lock.
  void merge(const CDeviceEvent& event);

  mutable CThreadMutex m_lock;
  EventList m_events;
  // Registered during a pass.
  EventList m_arrivedDuringPass;
  bool m_inPass = false;
};

}  // namespace vorn
