/*
 * Runs one reconnect as two cooperating halves. exec or wait blocks on a pair of events, while
 * status receives the drive's removals and arrivals and moves through two stages. Disconnections
 * are counted first; when enough have come, the record is invalidated, and from then on
 * connections are counted and merged into it. Once signal finds the count complete, the
 * reconnected event wakes the blocked thread. The start tick has to be marked before the wait, so
 * that older connections are left out.
 */
#include "reconnect/TransparentReconnect.h"

#include <algorithm>
#include <bit>

#include "core/SimpleSingleton.h"
#include "core/UFDImpl.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "reconnect/WindowCloser.h"
#include "transport/DeviceHandle.h"

namespace vorn {

// The reconnected event resets itself once a wait has consumed it. The cancelled event is
// manual-reset and stays set, so a cancel that comes before exec has started is still seen there.
CTransparentReconnect::CTransparentReconnect(std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device,
                                             LONG timeoutSeconds, bool commandFlag, bool forgetOnFailure,
                                             CStatusCallback* callback, const ParameterBlock* parameters)
    : m_device(device),
      m_reconnected(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_cancelled(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_timeoutSeconds(timeoutSeconds),
      m_pHandle(std::move(handle)),
      m_commandFlag(commandFlag),
      m_forgetOnFailure(forgetOnFailure),
      m_pCallback(callback) {
  if (parameters) m_parameters = *parameters;
}

CTransparentReconnect::~CTransparentReconnect() {
  // exec closes the handle only after a successful execImpl; after a failure or an early cancel it
  // is closed here.
  if (m_pHandle) m_pHandle->close();
  if (m_reconnected) CloseHandle(m_reconnected);
  if (m_cancelled) CloseHandle(m_cancelled);
}

// The letters are counted as the set bits of the drive mask: 0x30 gives 2. The configuration stays
// empty, so a strategy that depends on it has to fill it in.
CTransparentReconnect::CountFacts CTransparentReconnect::factsOf(const CUFDImpl& device) {
  const CPlatformFactory& factory = TSimpleSingleton<CPlatformFactory, 1>::instance();
  return {factory.getPlatformCode(), factory.getPrivilege(PRIVILEGE_O),
          static_cast<LONG>(std::popcount(device.getDriveLetters())), device.interfaceTypes(), std::nullopt};
}

void CTransparentReconnect::setExpectedCounts(const Counts& counts) {
  m_expectedDisconnections = counts.disconnections;
  // The count has to fit one byte: 300 becomes 255 and -1 becomes 0. A bare cast would turn 256
  // into 0, which stands for a count not yet known.
  m_parameters[1] = static_cast<BYTE>(std::clamp<LONG>(counts.connections, 0, 0xFF));
}

void CTransparentReconnect::reconnectedCallback(CDeviceParams&) {
  VORN_LOG(LOG_DEBUG, "CTransparentReconnect::reconnectedCallback(const CDeviceParams &params) - start+finish");
}

void CTransparentReconnect::takePaths(const CDeviceParams& params) {
  // The first arrival after the disconnection gives the default path: a
  // later one may be a volume that the next change removes, or one that a
  // process without administrator rights cannot open.
  const std::wstring defaultPath = params.getStoredPath(PATH_DEFAULT);
  if (!defaultPath.empty() && m_device.getStoredPath(PATH_DEFAULT).empty())
    m_device.setPath(defaultPath.c_str(), PATH_DEFAULT);
  // Unlike the default path, this one is replaced at each arrival, so the latest arrival with the
  // same types wins.
  const DWORD types = params.interfaceTypes();
  const std::wstring typePath = types ? params.getStoredPath(types) : std::wstring();
  if (!typePath.empty()) m_device.setPath(typePath.c_str(), types);
}

// The connection at hand is already counted when this runs, so an expected count of 0 or 1 is met
// by the first one.
bool CTransparentReconnect::signal(CUFDImpl&) {
  VORN_LOG(LOG_DEBUG, "CTransparentReconnect::signal - device reconnected (%d out of %d)", m_connections,
           expectedConnections());
  return m_connections >= expectedConnections();
}

// With a start tick of 0xFFFFFFF0, a connection at 0x10 differs by 32 and counts, while one at
// 0xFFFFFFE0 differs by -16 and is ignored. Connections before the last awaited disconnection and
// disconnections after it are ignored as well.
bool CTransparentReconnect::status(EventKind kind, CDeviceParams& params, DWORD tick) {
  VORN_LOG(LOG_DEBUG, "CTransparentReconnect::status - enter");
  bool result = false;
  // By signed difference, so that a reconnect across the tick count's wrap
  // still counts.
  const bool afterStart = static_cast<LONG>(tick - m_startTick.load()) >= 0;
  if (kind == KIND_DISCONNECTION && !m_disconnectedStage) {
    onDisconnection(params);
  } else if (kind == KIND_CONNECTION && m_disconnectedStage && afterStart) {
    result = onConnection(params);
  } else {
    VORN_LOG(LOG_DEBUG, "CTransparentReconnect::status - igonring extra event caught by the events mechanism");
  }
  VORN_LOG(LOG_DEBUG, "CTransparentReconnect::status - exit -- bResult = %d", result);
  return result;
}

void CTransparentReconnect::onDisconnection(const CDeviceParams& params) {
  ++m_disconnections;
  VORN_LOG(LOG_DEBUG, "CTransparentReconnect::status - device disconnected (%d out of %d)", m_disconnections,
           m_expectedDisconnections);
  // Only the letters of this event go, so a drive that leaves volume by volume loses them step by
  // step.
  m_device.setDriveLetters(m_device.getDriveLetters() & ~params.getDriveLetters());
  if (m_disconnections < m_expectedDisconnections) return;
  // Read before invalidate, because they may have to be put back after it.
  const DWORD letters = m_device.getDriveLetters();
  m_device.invalidate();
  // Windows 98 and Me give the drive its letters back without telling.
  if (TSimpleSingleton<CPlatformFactory, 1>::instance().getPlatformCode() <= PLATFORM_WIN98SE)
    m_device.setDriveLetters(letters);
  // From here on status takes connections and ignores further disconnections.
  m_disconnectedStage = true;
}

bool CTransparentReconnect::onConnection(CDeviceParams& params) {
  ++m_connections;
  VORN_LOG(LOG_DEBUG, "CTransparentReconnect::status - device connected, m_nCurrentConnectionEventsCount = %d",
           m_connections);
  m_device.setDriveLetters(m_device.getDriveLetters() | params.getDriveLetters());
  m_device.setInterfaceTypes(m_device.interfaceTypes() | params.interfaceTypes());
  // Has to come before signal: a strategy may query the drive there, through the paths that this
  // call stores in the record.
  reconnectedCallback(params);
  // One reconnect, one announcement: later connections are only merged.
  if (m_signalled || !signal(m_device)) return false;
  m_signalled = true;
  m_device.composite(params.isComposite());
  // Set last, so that the thread it wakes finds the record already complete.
  SetEvent(m_reconnected);
  return true;
}

STATUS CTransparentReconnect::exec() {
  VORN_LOG(LOG_TRACE, "CTransparentReconnect::exec - enter");
  // Marked before execImpl, so that an arrival during the command itself is not taken for an old
  // one.
  markStart();
  STATUS result = STATUS_DEVICE_NOT_CONNECTED;
  // A time-out of 0 only looks at the event and does not block.
  if (WaitForSingleObject(m_cancelled, 0) == WAIT_OBJECT_0) {
    VORN_LOG(LOG_DEBUG, "CTransparentReconnect::exec - ended before it started");
  } else if (!execImpl()) {
    VORN_LOG(LOG_DEBUG, "CTransparentReconnect::exec - execImpl failed");
    result = STATUS_COMMUNICATION_FAILURE;
  } else {
    VORN_LOG(LOG_DEBUG, "CTransparentReconnect::exec - closing handle to device before transparent reconnect");
    // execImpl needs the handle for its command, so it can be closed only now, before the drive
    // leaves.
    if (m_pHandle) m_pHandle->close();
    VORN_LOG(LOG_DEBUG, "CTransparentReconnect::exec - execImpl did ok, waiting...");
    VORN_LOG(LOG_DEBUG, "CTransparentReconnect::exec to ask closeWindow");
    TSimpleSingleton<CWindowCloser, 1>::instance().closeWindow();
    const bool back = waitReconnected();
    VORN_LOG(LOG_DEBUG, "CTransparentReconnect::exec - waiting done, status %s", back ? L"ok" : L"not connected");
    result = back ? STATUS_OK : STATUS_DEVICE_NOT_CONNECTED;
  }
  VORN_LOG(LOG_TRACE, "CTransparentReconnect::exec - leave");
  return result;
}

// Does not mark the start itself. If markStart had not run, the start tick would still be 0, and
// connections at ticks from 0x80000000 up would be ignored.
STATUS CTransparentReconnect::wait() {
  VORN_LOG(LOG_DEBUG, "CTransparentReconnect::wait - enter");
  const bool back = waitReconnected();
  VORN_LOG(LOG_DEBUG, "CTransparentReconnect::wait - waiting done, status %s", back ? L"ok" : L"not connected");
  VORN_LOG(LOG_DEBUG, "CTransparentReconnect::wait - leave");
  return back ? STATUS_OK : STATUS_DEVICE_NOT_CONNECTED;
}

bool CTransparentReconnect::waitReconnected() {
  // A zero or negative time-out turns into a single look at the events.
  const DWORD timeoutMs = m_timeoutSeconds > 0 ? static_cast<DWORD>(m_timeoutSeconds) * 1000 : 0;
  const HANDLE events[2] = {m_reconnected, m_cancelled};
  // If both events are set, the lower index is reported, so a finished reconnect wins over a
  // cancel. A time-out, a cancel and a failed wait all give false.
  return WaitForMultipleObjects(2, events, FALSE, timeoutMs) == WAIT_OBJECT_0;
}

void CTransparentReconnect::cancel() { SetEvent(m_cancelled); }

void CTransparentReconnect::markStart() { m_startTick.store(GetTickCount()); }

// The block {12, 3, 1, 0} gives 0x0001030C. The bytes are widened before the shift, so that a high
// bit in byte 3 does not reach a sign bit.
DWORD CTransparentReconnect::parameterWord() const {
  return static_cast<DWORD>(m_parameters[0]) | static_cast<DWORD>(m_parameters[1]) << 8 |
         static_cast<DWORD>(m_parameters[2]) << 16 | static_cast<DWORD>(m_parameters[3]) << 24;
}

}  // namespace vorn
