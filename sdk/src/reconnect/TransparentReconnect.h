// One way of making Windows enumerate a drive again, and the bookkeeping of
// the drive's removals and arrivals while it happens.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <windows.h>

#include "discovery/KAVEvent.h"
#include "vorn/Status.h"

namespace vorn {

class CDeviceHandle;
class CDeviceParams;
class CStatusCallback;
class CUFDImpl;

// The base of the strategies. The reconnections manager owns a strategy from
// its registration on. status (and so reconnectedCallback and signal) runs on
// the poll thread under the manager's lock; exec or wait runs once, on the
// reconnect's thread, and blocks until the drive is back, the time-out ran
// out or cancel was called; cancel may come from any thread. The device
// object outlives the strategy.
class CTransparentReconnect {
 public:
  // Byte 0: the event type in notices; byte 1: the expected connections;
  // byte 2: the write-protection flag; byte 3: unused.
  using ParameterBlock = std::array<BYTE, 4>;
  enum EventKind : int { KIND_CONNECTION = 0, KIND_DISCONNECTION = 1 };

  // The disconnections and connections a strategy waits for; a connection
  // count of 0 lets the strategy tell at its first connection.
  struct Counts {
    LONG disconnections;
    LONG connections;
    bool operator==(const Counts&) const = default;
  };
  // What the counts of the strategies depend on.
  struct CountFacts {
    DWORD platformCode;
    bool administrator;     // privilege O
    LONG letters;           // drive letters of the device's record
    DWORD interfaceTypes;   // of the device's record
    // The older family's configuration flags, when they were read.
    std::optional<DWORD> configuration;
  };
  // The facts of this process and `device`, without configuration flags.
  static CountFacts factsOf(const CUFDImpl& device);

  // `handle` (may be null, handed over) is closed before the drive leaves;
  // `parameters` (may be null) replaces the default block {0, 1, 0, 0}.
  CTransparentReconnect(std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device, LONG timeoutSeconds,
                        bool commandFlag, bool forgetOnFailure, CStatusCallback* callback,
                        const ParameterBlock* parameters);
  virtual ~CTransparentReconnect();
  CTransparentReconnect(const CTransparentReconnect&) = delete;
  CTransparentReconnect& operator=(const CTransparentReconnect&) = delete;

  // The event announced once the drive is back, 9 to 17.
  virtual CKAVEvent::event_t getType() const = 0;
  // Fixes the device's record after a counted connection. `params` is the
  // event's record, which the device list then announces: a strategy may
  // give it the device's serial number.
  virtual void reconnectedCallback(CDeviceParams& params);
  // True when the counted connections complete the reconnect.
  virtual bool signal(CUFDImpl& device);

  // Takes one confirmed event of the drive (`tick`: a connection's first
  // notification). True only for the connection that completes the
  // reconnect; connections after it are merged into the record unannounced.
  bool status(EventKind kind, CDeviceParams& params, DWORD tick);
  // The active run: forces the reconnect and waits for it. 0 back in time,
  // 200 the reconnect could not be forced, 300 not back in time or ended.
  STATUS exec();
  // The passive run: waits for a reconnect that another process forces.
  // 0 back in time, 300 not back in time or ended.
  STATUS wait();
  // Ends a running or coming exec or wait with 300.
  void cancel();
  // The tick from which connections count; exec sets it, a passive
  // registration before its wait.
  void markStart();

  CUFDImpl& device() const { return m_device; }
  CStatusCallback* statusCallback() const { return m_pCallback; }
  bool forgetOnFailure() const { return m_forgetOnFailure; }
  const ParameterBlock& parameters() const { return m_parameters; }
  // The parameter block as one little-endian word.
  DWORD parameterWord() const;
  // Some disconnection of the drive was counted. Under the manager's lock.
  bool sawDisconnection() const { return m_disconnections > 0; }
  Counts expectedCounts() const { return {m_expectedDisconnections, m_parameters[1]}; }

 protected:
  // Forces the drive off the bus and back; true when that was started.
  virtual bool execImpl() = 0;

  // The paths of a reconnected drive: the event's default path when the
  // record has none since the disconnection, and the path of the event's
  // interface types.
  void takePaths(const CDeviceParams& params);

  CDeviceHandle* deviceHandle() const { return m_pHandle.get(); }
  bool commandFlag() const { return m_commandFlag; }
  LONG expectedConnections() const { return m_parameters[1]; }
  LONG connections() const { return m_connections; }
  // The connections travel in the parameter block (byte 1).
  void setExpectedCounts(const Counts& counts);
  void setExpectedConnections(LONG count) { setExpectedCounts({m_expectedDisconnections, count}); }

 private:
  // Waits for the reconnected event or cancel, up to the time-out; true when
  // the drive is back.
  bool waitReconnected();
  void onDisconnection(const CDeviceParams& params);
  bool onConnection(CDeviceParams& params);

  CUFDImpl& m_device;
  HANDLE m_reconnected;
  HANDLE m_cancelled;
  LONG m_timeoutSeconds;
  std::unique_ptr<CDeviceHandle> m_pHandle;
  bool m_disconnectedStage = false;
  bool m_signalled = false;
  bool m_commandFlag;
  bool m_forgetOnFailure;
  // Set on the reconnect's thread, read on the poll thread.
  std::atomic<DWORD> m_startTick{0};
  CStatusCallback* m_pCallback;
  ParameterBlock m_parameters{0, 1, 0, 0};
  LONG m_expectedDisconnections = 1;
  LONG m_disconnections = 0;
  LONG m_connections = 0;
};

}  // namespace vorn
