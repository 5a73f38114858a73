// The transparent reconnects registered per drive.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>
#include <windows.h>

#include "core/ThreadMutex.h"
#include "discovery/KAVEvent.h"

namespace vorn {

class CDeviceParams;
class CTransparentReconnect;

// The process's one instance is TSimpleSingleton<CTransparentReconnectionsManager, 1>.
// Keeps at most one running strategy per serial number (the swap to disk
// may add its volume serial as a second key) and absorbs the drive's
// removals and arrivals while it runs; the application then hears one event
// of the strategy's type.
//
// Thread-safe. The manager lock (recursive) guards the serial map and is
// held while a strategy takes an event on the poll thread; it is taken
// inside the poll's pending-event lock and never around the subject's, the
// listening manager's or the device list's locks. A failed run is reported
// to the strategy's callback with onError: 300 when the drive did not come
// back, 200 when the reconnect never ran (serial already registered, notice
// not sent, thread not started, a blocking run on the poll thread).
class CTransparentReconnectionsManager {
 public:
  CTransparentReconnectionsManager();
  ~CTransparentReconnectionsManager();
  CTransparentReconnectionsManager(const CTransparentReconnectionsManager&) = delete;
  CTransparentReconnectionsManager& operator=(const CTransparentReconnectionsManager&) = delete;

  // Runs `strategy` for the drive of `serialNumber`: tells the other
  // processes, forces the reconnect and waits for it. `block`: on the
  // caller's thread (never the poll thread, whose events end it), true when
  // the drive came back; otherwise on a thread of its own, true once that
  // runs. False when rejected.
  bool Register(std::unique_ptr<CTransparentReconnect> strategy, const std::wstring& serialNumber, bool block);
  // The passive form for another process's reconnect: waits on a thread of
  // its own for the drive to leave and come back, without forcing it or
  // telling anyone. True once that runs.
  bool Register(std::unique_ptr<CTransparentReconnect> strategy, const std::wstring& serialNumber);

  bool find(const std::wstring& serialNumber) const;
  // Maps `serialNumber` to `strategy` (not owned), replacing an entry.
  void insert(const std::wstring& serialNumber, CTransparentReconnect* strategy);
  // Maps it only when no entry has that key (another drive's reconnect may
  // run under it); true when mapped.
  bool insertAlias(const std::wstring& serialNumber, CTransparentReconnect* strategy);
  void remove(const std::wstring& serialNumber);

  // Offered every confirmed disconnection of a known drive; true when a
  // registered reconnect took it. Poll thread; may block a second or more
  // closing the system's pop-ups.
  bool DeviceDisconnected(const std::wstring& serialNumber, CDeviceParams& params);
  // Offered every confirmed connection of a drive with a serial number
  // (`firstTick`: the event's first notification). True when a registered
  // reconnect took it; `type` is then the event to announce, 0 for none,
  // and `params` may carry the device's serial number in place of the one
  // the drive gave. Poll thread.
  bool DeviceConnected(CDeviceParams& params, CKAVEvent::event_t& type, DWORD firstTick);

  // The last SDK::fini: ends every running reconnect (300) and waits until
  // every run is over and its thread has ended. Registrations meanwhile
  // are rejected. Not on a reconnect's thread.
  void endAll();

 private:
  struct CRuns;

  // Inserts unless the serial is registered already; under the lock.
  bool insertNew(const std::wstring& serialNumber, CTransparentReconnect& strategy);
  // Runs `call` on a new thread counted as a run; false when it could not start.
  bool startRun(std::unique_ptr<class CFunctionCallWrapper> call);
  // The rejection of a strategy that never ran: onError (200) and deleted.
  static void reject(std::unique_ptr<CTransparentReconnect> strategy);
  // Removes every key that maps to `strategy`; true when the drive's
  // disconnection was seen.
  bool removeStrategy(const CTransparentReconnect& strategy);
  // The end of a run that failed: the drive leaves the device list when the
  // strategy says so and, for a passive one, only when it saw it leave.
  static void forget(const CTransparentReconnect& strategy, bool sawDisconnection, bool passive);
  bool go(std::wstring serialNumber, CTransparentReconnect* strategy);
  bool wait(std::wstring serialNumber, CTransparentReconnect* strategy);

  mutable CThreadMutex m_lock;
  std::map<std::wstring, CTransparentReconnect*> m_serials;
  std::unique_ptr<CRuns> m_pRuns;
};

}  // namespace vorn
