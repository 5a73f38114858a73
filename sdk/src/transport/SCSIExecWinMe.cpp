/*
 * Sends SCSI commands through a library loaded at run time and waits for each completion on an
 * event. init must succeed before Exec can send anything, and fini returns the executor to the
 * unloaded state. Each request owns a copy of the data, because the library may finish it after
 * Exec has given up; such requests move to a list that later Exec calls and the destructor empty.
 * One lock guards the library handle, the function pointers and that list.
 */
#include "transport/SCSIExecWinMe.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/MutexLock.h"
#include "logger/Log.h"

namespace vorn {
namespace {

constexpr DWORD DEFAULT_TIMEOUT_MS = 10000;
constexpr BYTE SENSE_LENGTH = 14;
constexpr BYTE FLAGS_DATA_OUT = SRB_DIR_OUT | SRB_EVENT_NOTIFY;
constexpr BYTE FLAGS_DATA_IN = SRB_DIR_IN | SRB_EVENT_NOTIFY;

// The support word holds the status in its second byte and the adapter count in its lowest: 0x0102
// means status 1, completed, with 2 adapters.
BYTE statusByte(DWORD supportInfo) { return static_cast<BYTE>(supportInfo >> 8); }

// The cast through void (*)() says the change of function type is meant.
template <class Function>
Function bind(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

// One ASPI request with its own copy of the data, so that it may outlive
// the caller's buffer.
struct CSCSIExecWinMe::Request {
  SRB_ExecSCSICmd srb{};
  std::vector<BYTE> data;
  HANDLE event = nullptr;
  DWORD waitMs = 0;

  ~Request() {
    if (event) CloseHandle(event);
  }
  // ASPI completes the request on its own thread: the status is its signal.
  bool pending() const {
    // The acquire load makes the data that ASPI wrote before the final status visible here.
    // atomic_ref needs a non-const object, hence the cast.
    return std::atomic_ref<BYTE>(const_cast<BYTE&>(srb.SRB_Status)).load(std::memory_order_acquire) == SS_PENDING;
  }
};

CSCSIExecWinMe::CSCSIExecWinMe() = default;

CSCSIExecWinMe::~CSCSIExecWinMe() {
  CMutexLock lock(m_lock);
  for (auto& request : m_abandoned) {
    // Each wait is bounded by the request's own limit, so several stuck requests can add up their
    // waits.
    if (request->pending()) WaitForSingleObject(request->event, request->waitMs);
    // ASPI may still write into a request that never completed: it is kept.
    if (request->pending()) static_cast<void>(request.release());
  }
  m_abandoned.clear();
  if (m_hModule) FreeLibrary(m_hModule);
}

bool CSCSIExecWinMe::Exec(HANDLE handle, const BYTE* cdb, DWORD cdbLength, BYTE* data, DWORD dataLength, BYTE*,
                          BYTE direction, BYTE, DWORD timeoutMs, DWORD* transferred) {
  if (transferred) *transferred = 0;
  CMutexLock lock(m_lock);
  if (!handle || handle == INVALID_HANDLE_VALUE) KavAssertFailed("handle != 0 && (int)handle != -1", __FILE__, __LINE__);
  // Frees what has completed since the last call, so the list does not grow with finished
  // requests.
  reapCompleted();
  // Null before a successful init and after fini.
  if (!m_sendCommand) return false;

  auto request = std::make_unique<Request>();
  // Manual reset: once signalled, the event stays so, and the destructor's later wait still sees a
  // completion.
  request->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!request->event) return false;
  // The default is also a minimum: 2000 ms waits 10000 + 5000 = 15000 ms, and 30000 ms waits 35000
  // ms.
  request->waitMs = std::max(timeoutMs, DEFAULT_TIMEOUT_MS) + COMPLETION_GRACE_MS;
  // Copied for reads too, which gives the request a buffer of the right size for the reply.
  if (data) request->data.assign(data, data + dataLength);

  // The handle is not a kernel object here but an address: 0x0302 means adapter 2, target 3.
  const ULONG_PTR address = reinterpret_cast<ULONG_PTR>(handle);
  SRB_ExecSCSICmd& srb = request->srb;
  srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb.SRB_HaId = static_cast<BYTE>(address);
  srb.SRB_Flags = direction == 0 ? FLAGS_DATA_OUT : FLAGS_DATA_IN;
  srb.SRB_Target = static_cast<BYTE>(address >> 8);
  srb.SRB_Lun = 0;
  srb.SRB_BufLen = static_cast<DWORD>(request->data.size());
  srb.SRB_BufPointer = request->data.empty() ? nullptr : request->data.data();
  srb.SRB_SenseLen = SENSE_LENGTH;
  srb.SRB_CDBLen = static_cast<BYTE>(std::min<DWORD>(cdbLength, sizeof(srb.CDBByte)));
  srb.SRB_PostProc = request->event;
  if (cdb) std::copy_n(cdb, srb.SRB_CDBLen, srb.CDBByte);

  try {
    ResetEvent(request->event);
    m_sendCommand(&srb);
    // The status is read before the wait, as the command may already be done, and again after a
    // time-out, so that a completion arriving at the last moment still counts.
    if (request->pending() && WaitForSingleObject(request->event, request->waitMs) != WAIT_OBJECT_0 &&
        request->pending()) {
      VORN_LOG(LOG_ERROR, "CSCSIExecWinMe::Exec - no completion within %d ms", request->waitMs);
      // Moving the pointer leaves the request at its address, so the pointers ASPI holds stay
      // valid.
      m_abandoned.push_back(std::move(request));
      return false;
    }
  } catch (...) {
    VORN_LOG(LOG_ERROR, "CSCSIExecWinMe::Exec - Exception - SCSI execution failed");
    if (request->pending()) m_abandoned.push_back(std::move(request));
    return false;
  }
  if (srb.SRB_Status != SS_COMP) return false;
  // Replies reach the caller's buffer only after a successful completion; a late one can never
  // touch it.
  if (data && direction != 0) std::copy(request->data.begin(), request->data.end(), data);
  if (transferred) *transferred = dataLength;
  return true;
}

void CSCSIExecWinMe::reapCompleted() {
  std::erase_if(m_abandoned, [](const std::unique_ptr<Request>& request) { return !request->pending(); });
}

// Can be called again: a loaded library is kept and its functions are bound anew. On failure
// everything is unloaded and cleared, so Exec then fails without sending.
bool CSCSIExecWinMe::init() {
  CMutexLock lock(m_lock);
  if (!m_hModule) m_hModule = LoadLibraryW(L"wnaspi32.dll");
  if (m_hModule) {
    m_sendCommand = bind<PSENDASPI32COMMAND>(m_hModule, "SendASPI32Command");
    m_getSupportInfo = bind<PGETASPI32SUPPORTINFO>(m_hModule, "GetASPI32SupportInfo");
  }
  if (m_sendCommand && m_getSupportInfo) {
    const BYTE status = statusByte(m_getSupportInfo());
    if (status == SS_COMP || status == SS_NO_ADAPTERS) {
      VORN_LOG(LOG_INFO, "CSCSIExecWinMe::init - wnaspi32.dll loaded");
      return true;
    }
  }
  if (m_hModule) FreeLibrary(m_hModule);
  m_hModule = nullptr;
  m_sendCommand = nullptr;
  m_getSupportInfo = nullptr;
  VORN_LOG(LOG_ERROR, "CSCSIExecWinMe::init - failed to load wnaspi32.dll");
  return false;
}

void CSCSIExecWinMe::fini() {
  CMutexLock lock(m_lock);
  if (!m_hModule) return;
  FreeLibrary(m_hModule);
  m_hModule = nullptr;
  m_sendCommand = nullptr;
  m_getSupportInfo = nullptr;
  VORN_LOG(LOG_INFO, "CSCSIExecWinMe::fini - wnaspi32.dll unloaded\n");
}

DWORD CSCSIExecWinMe::getHostAdapterCount() {
  CMutexLock lock(m_lock);
  if (!m_getSupportInfo) {
    kav_assert(false);
    return 0;
  }
  const DWORD info = m_getSupportInfo();
  return statusByte(info) == SS_COMP ? info & 0xFF : 0;
}

}  // namespace vorn
