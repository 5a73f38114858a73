// The SDK's device list: the device objects of the drives seen in this
// process, connected and pooled.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <windows.h>

#include "core/ThreadMutex.h"
#include "discovery/KAVEvent.h"
#include "vorn/UFD.h"

namespace vorn {

class CDeviceParams;
class CUFDImpl;
template <class Base, class Arg, class Event>
class TObserver;

// Lives inside the event subject singleton (EventSubject.h), so only the
// subject constructs it. A drive that leaves goes to the pool and gets its
// device object back when it returns, so CUFD handles stay valid and equal;
// device objects are deleted only by clear(). Thread-safe: the poll thread
// connects and disconnects, reconnect threads drop drives, applications look
// them up. The list lock is taken last: under it only the records'
// mount-point locks and the logger's are taken, never the reconnections
// manager's, the HID handle manager's or the subject's; traits register a
// new drive's services outside it.
class CKAVSDK {
 public:
  using event_t = CKAVEvent::event_t;
  using observer_type = TObserver<CKAVSDK, CUFD, event_t>;

  // A confirmed connection (`firstTick`: the event's first notification).
  // The event to announce: 1 connected, 3 updated (another volume of a
  // connected drive, or what a transparent reconnect answers), 0 nothing (no
  // serial number, one the traits reject, a drive the connected list holds
  // as gone). A transparent reconnect that takes the event may give `params`
  // the serial number of the device it belongs to.
  event_t DeviceConnected(CDeviceParams& params, DWORD firstTick);
  // A confirmed disconnection: 2 the drive went to the pool, 3 only one of
  // its volumes left, 0 an unknown drive or one that a transparent reconnect
  // absorbs (which may change `params` as above).
  event_t DeviceDisconnected(CDeviceParams& params);

  // The known device of `params`, by serial number in the connected list,
  // then in the pool; for a record without serial number by the same-drive
  // test (CUFDImpl::isSameDevice), in the same order.
  bool findDevice(const CDeviceParams& params, CUFD& device) const;
  // The connected device whose serial number has checksum `crc`
  // (CalcStringCrc), or null; the pool is not searched.
  CUFDImpl* findDeviceBySerialCrc(DWORD crc) const;
  // Calls `observer` with event 1 for every connected device, in serial
  // number order, outside the list lock.
  void replayDevices(observer_type& observer);
  // Has the subject announce `type` for `device` to its observers.
  void notifyEvent(CUFDImpl* device, event_t type);
  // Deletes every device object, connected and pooled (last SDK::fini).
  void clear();

 protected:
  CKAVSDK();
  ~CKAVSDK();
  CKAVSDK(const CKAVSDK&) = delete;
  CKAVSDK& operator=(const CKAVSDK&) = delete;

 private:
  using DeviceMap = std::map<std::wstring, std::unique_ptr<CUFDImpl>>;

  event_t connectDevice(const CDeviceParams& params);
  event_t disconnectDevice(const CDeviceParams& params);
  // Under the lock: the connected device of `params`, by serial number, else
  // by the same-drive test.
  CUFDImpl* findConnected(const CDeviceParams& params) const;
  // Under the lock: a drive letter belongs to the drive that came with it
  // last, so `owner`'s letters leave every other connected device.
  void takeLetters(const CUFDImpl& owner);

  mutable CThreadMutex m_lock;
  DeviceMap m_devices;
  DeviceMap m_pool;
};

}  // namespace vorn
