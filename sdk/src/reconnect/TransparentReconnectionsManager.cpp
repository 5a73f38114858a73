/*
 * Runs reconnect strategies and feeds them their drive's disconnect and connect events through a
 * map of serial numbers. A registration enters the map and counts a run; then go() forces the
 * reconnect, or wait() only waits for one, and the finished run takes its keys out. The event
 * methods use a strategy under the recursive manager lock, and a run needs that lock to remove its
 * keys before it deletes the strategy. Where both locks are held, the manager lock is taken before
 * the run mutex. endAll() cancels the runs and waits for them.
 */
#include "reconnect/TransparentReconnectionsManager.h"

#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/DeviceParams.h"
#include "core/MutexLock.h"
#include "core/SimpleSingleton.h"
#include "core/UFDImpl.h"
#include "discovery/DevicePoll.h"
#include "discovery/EventSubject.h"
#include "logger/Log.h"
#include "reconnect/TransparentReconnect.h"
#include "reconnect/WindowCloser.h"
#include "vorn/FunctionCall.h"
#include "vorn/SDKUtils.h"
#include "vorn/StatusCallback.h"

namespace vorn {
namespace {

constexpr LPCSTR NOT_RECONNECTED_TEXT = "Device didn't reconnect after detaching";
constexpr LPCSTR NOT_STARTED_TEXT = "Device reconnect could not be started";

}  // namespace

// The runs under way, counted from their registration to their last use of
// the strategy and the device; the threads of ended runs are joined later.
struct CTransparentReconnectionsManager::CRuns {
  std::mutex mutex;
  std::condition_variable ended;
  // Raised by insertNew() before a thread exists and lowered by end(), so endAll() also waits for
  // a run that is registered but not yet started, and for blocking runs, which have no handle in
  // `threads`.
  int running = 0;
  bool ending = false;
  std::vector<HANDLE> threads;

  void end() {
    // Notifying under the mutex keeps endAll() from returning, and the destructor from freeing
    // `ended`, before notify_all() is done.
    std::lock_guard lock(mutex);
    --running;
    ended.notify_all();
  }
  // Closes the handles of threads that have ended; under `mutex`.
  void closeEnded() {
    std::erase_if(threads, [](HANDLE thread) {
      if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) return false;
      CloseHandle(thread);
      return true;
    });
  }
};

namespace {

// Ends the run of the scope it lives in.
class CRunEnd {
 public:
  // Locals are destroyed in reverse order, so an object declared before the strategy's unique_ptr
  // calls `end` after the strategy is gone, whichever return is taken.
  explicit CRunEnd(std::function<void()> end) : m_end(std::move(end)) {}
  ~CRunEnd() { m_end(); }
  CRunEnd(const CRunEnd&) = delete;
  CRunEnd& operator=(const CRunEnd&) = delete;

 private:
  std::function<void()> m_end;
};

}  // namespace

CTransparentReconnectionsManager::CTransparentReconnectionsManager() : m_pRuns(std::make_unique<CRuns>()) {}

// Runs use this object and its map from their own threads, so they must be over before the members
// are destroyed.
CTransparentReconnectionsManager::~CTransparentReconnectionsManager() { endAll(); }

bool CTransparentReconnectionsManager::Register(std::unique_ptr<CTransparentReconnect> strategy,
                                                const std::wstring& serialNumber, bool block) {
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::Register(+bool bBlock) - enter");
  if (!strategy) {
    KavAssertFailed("pTR", __FILE__, __LINE__);
    return false;
  }
  // Only the poll thread delivers the events that would end the wait.
  if (block && CDevicePoll::isPollThread()) {
    KavAssertFailed("!CDevicePoll::isPollThread()", __FILE__, __LINE__);
    reject(std::move(strategy));
    return false;
  }
  // Once this succeeds, the poll thread can call into the strategy and endAll() waits for the run,
  // so each later path must take the entry out and lower the count. go() does both itself.
  if (!insertNew(serialNumber, *strategy)) {
    VORN_LOG(LOG_DEBUG,
             "CTransparentReconnectionsManager::Register - registration rejected (transparent reconnection request "
             "is registered for this device)");
    VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::Register(+bool bBlock) - exit");
    reject(std::move(strategy));
    return false;
  }
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::Register - device %s is registered for transparent reconnection",
           serialNumber.c_str());
  bool result;
  if (block) {
    result = go(serialNumber, strategy.release());
  } else {
    using CCall = MethodFunctor2<CTransparentReconnectionsManager*,
                                 bool (CTransparentReconnectionsManager::*)(std::wstring, CTransparentReconnect*),
                                 std::wstring, CTransparentReconnect*>;
    // Once the thread starts, go() owns the strategy and may already have deleted it. The raw
    // pointer is therefore used again only when no thread was started.
    CTransparentReconnect* running = strategy.release();
    result = startRun(std::make_unique<CCall>(this, &CTransparentReconnectionsManager::go, serialNumber, running));
    if (!result) {
      strategy.reset(running);
      removeStrategy(*strategy);
      reject(std::move(strategy));
      m_pRuns->end();
    }
  }
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::Register(+bool bBlock) - exit");
  return result;
}

bool CTransparentReconnectionsManager::Register(std::unique_ptr<CTransparentReconnect> strategy,
                                                const std::wstring& serialNumber) {
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::Register(-bool bBlock) - enter");
  if (!strategy) {
    KavAssertFailed("pTR", __FILE__, __LINE__);
    return false;
  }
  // Connections count from here: the other process forces the reconnect
  // once its notice went out.
  strategy->markStart();
  // The start is marked before this because an event may arrive as soon as the entry is in the
  // map. A strategy refused here is simply deleted, without onError().
  if (!insertNew(serialNumber, *strategy)) {
    VORN_LOG(LOG_DEBUG,
             "CTransparentReconnectionsManager::Register - registration rejected (transparent reconnection request "
             "is registered for this device)");
    VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::Register(-bool bBlock) - exit");
    return false;
  }
  strategy->device().setFipsStatus(CUFDImpl::FIPS_POST);
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::Register() - cached FIPS status changed to FIPS_POST");
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::Register - device %s is registered for transparent reconnection",
           serialNumber.c_str());
  using CCall = MethodFunctor2<CTransparentReconnectionsManager*,
                               bool (CTransparentReconnectionsManager::*)(std::wstring, CTransparentReconnect*),
                               std::wstring, CTransparentReconnect*>;
  CTransparentReconnect* running = strategy.release();
  const bool result =
      startRun(std::make_unique<CCall>(this, &CTransparentReconnectionsManager::wait, serialNumber, running));
  if (!result) {
    strategy.reset(running);
    removeStrategy(*strategy);
    m_pRuns->end();
  }
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::Register(-bool bBlock) - exit");
  return result;
}

bool CTransparentReconnectionsManager::insertNew(const std::wstring& serialNumber, CTransparentReconnect& strategy) {
  CMutexLock lock(m_lock);
  {
    // Check, count and insertion share one hold of the manager lock, so two registrations of one
    // serial cannot both pass. endAll() sets `ending` before it takes that lock, so it either
    // finds the new entry to cancel or makes this call fail.
    std::lock_guard runs(m_pRuns->mutex);
    if (m_pRuns->ending || m_serials.count(serialNumber) != 0) return false;
    ++m_pRuns->running;
  }
  insert(serialNumber, &strategy);
  return true;
}

bool CTransparentReconnectionsManager::startRun(std::unique_ptr<CFunctionCallWrapper> call) {
  // Held until the handle is in `threads`: a run that finishes at once blocks on this mutex in
  // end(), so endAll() cannot see zero runs while a handle is still to be added.
  std::lock_guard lock(m_pRuns->mutex);
  m_pRuns->closeEnded();
  const HANDLE thread = StartFunctionCallThread(call.release());
  if (!thread) return false;
  m_pRuns->threads.push_back(thread);
  return true;
}

void CTransparentReconnectionsManager::reject(std::unique_ptr<CTransparentReconnect> strategy) {
  // Callers that wait on the callback would otherwise wait for ever.
  CStatusCallbackSafeProxy(strategy->statusCallback()).onError(STATUS_COMMUNICATION_FAILURE, NOT_STARTED_TEXT);
}

// A strategy can have two keys, its serial and one from insertAlias(), so the map is searched by
// pointer. sawDisconnection() is read under the same lock, after the keys are gone, so no further
// event from this manager can change the answer.
bool CTransparentReconnectionsManager::removeStrategy(const CTransparentReconnect& strategy) {
  CMutexLock lock(m_lock);
  // A key left behind would point to the deleted strategy.
  std::erase_if(m_serials, [&](const auto& entry) { return entry.second == &strategy; });
  return strategy.sawDisconnection();
}

// With forgetOnFailure() true and no disconnection seen, a passive run leaves the device alone,
// while an active one still reports it as disconnected.
void CTransparentReconnectionsManager::forget(const CTransparentReconnect& strategy, bool sawDisconnection,
                                              bool passive) {
  // Any program can broadcast a notice with a drive's checksum: a passive
  // run forgets only a drive it saw leave.
  if (!strategy.forgetOnFailure() || (passive && !sawDisconnection)) return;
  CDeviceParams record(strategy.device());
  CEventSubjectSingleton::instance().DeviceDisconnected(record);
}

bool CTransparentReconnectionsManager::go(std::wstring serialNumber, CTransparentReconnect* pStrategy) {
  // The run ends after the strategy is deleted.
  const CRunEnd runEnd([this] { m_pRuns->end(); });
  std::unique_ptr<CTransparentReconnect> strategy(pStrategy);
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::go - enter");
  // Sent before exec() so that other processes can register their passive waits before the drive
  // leaves. If it fails, the reconnect is not forced at all.
  if (!CSDKUtils::notifyTransparentReconnect(serialNumber.c_str(), strategy->getType(), strategy->parameterWord())) {
    VORN_LOG(LOG_ERROR,
             "CTransparentReconnectionsManager::Register - Failed to Notify the transparent reconnect to other "
             "processes.");
    VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::go - exit");
    removeStrategy(*strategy);
    reject(std::move(strategy));
    return false;
  }
  strategy->device().setFipsStatus(CUFDImpl::FIPS_POST);
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::Register(bBlock) - cached FIPS status changed to FIPS_POST");
  const STATUS result = strategy->exec();
  // The keys go before the callback runs, so a callback that registers the same serial again is
  // not refused as a duplicate. The manager lock is also free again before forget() calls the
  // event subject, which must not happen under it.
  const bool sawDisconnection = removeStrategy(*strategy);
  if (result != STATUS_OK) forget(*strategy, sawDisconnection, false);
  VORN_LOG(LOG_INFO, "CTransparentReconnectionsManager::go - transparentReconnect wait returned with status %s\n",
           StatusToString(result));
  if (CStatusCallback* callback = strategy->statusCallback()) {
    CStatusCallbackSafeProxy proxy(callback);
    if (result != STATUS_OK) {
      VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::go - calling onError callback");
      // The callback gets this status whatever exec() returned; the actual one appears only in the
      // log above.
      proxy.onError(STATUS_DEVICE_NOT_CONNECTED, NOT_RECONNECTED_TEXT);
    } else {
      VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::go - calling onDone callback");
      proxy.onDone(STATUS_OK);
    }
  } else {
    VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::go - no callback given");
  }
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::go - exit");
  return result == STATUS_OK;
}

bool CTransparentReconnectionsManager::wait(std::wstring /*serialNumber*/, CTransparentReconnect* pStrategy) {
  // The run ends after the strategy is deleted.
  const CRunEnd runEnd([this] { m_pRuns->end(); });
  std::unique_ptr<CTransparentReconnect> strategy(pStrategy);
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::wait - enter");
  // Nothing is sent or forced here, since another process does that, and the outcome goes to no
  // status callback.
  const STATUS result = strategy->wait();
  const bool sawDisconnection = removeStrategy(*strategy);
  if (result != STATUS_OK) forget(*strategy, sawDisconnection, true);
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::wait - exit");
  return result == STATUS_OK;
}

bool CTransparentReconnectionsManager::find(const std::wstring& serialNumber) const {
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::find - enter");
  CMutexLock lock(m_lock);
  const bool found = m_serials.count(serialNumber) != 0;
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::find - exit");
  return found;
}

// Takes the lock although insertNew() and insertAlias() already hold it, which works only because
// it is recursive. A strategy whose entry is replaced is not deleted; this key just no longer
// reaches it.
void CTransparentReconnectionsManager::insert(const std::wstring& serialNumber, CTransparentReconnect* strategy) {
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::insert - enter");
  CMutexLock lock(m_lock);
  m_serials[serialNumber] = strategy;
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::insert - exit");
}

bool CTransparentReconnectionsManager::insertAlias(const std::wstring& serialNumber,
                                                   CTransparentReconnect* strategy) {
  CMutexLock lock(m_lock);
  if (m_serials.count(serialNumber) != 0) return false;
  insert(serialNumber, strategy);
  return true;
}

// Drops only the key: the run goes on, and a second key would still bring the strategy events.
void CTransparentReconnectionsManager::remove(const std::wstring& serialNumber) {
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::remove - enter");
  CMutexLock lock(m_lock);
  const bool found = m_serials.erase(serialNumber) != 0;
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::remove - %s %s", serialNumber.c_str(),
           found ? L"found" : L"not found");
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::remove - exit");
}

bool CTransparentReconnectionsManager::DeviceDisconnected(const std::wstring& serialNumber,
                                                          CDeviceParams& params) {
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::DeviceDisconnected - enter");
  // Held across closeWindow() and status(): the run needs this lock in removeStrategy() before it
  // deletes the strategy, so `found` stays valid. Registrations and lookups on other threads wait
  // meanwhile.
  CMutexLock lock(m_lock);
  const auto found = m_serials.find(serialNumber);
  if (found == m_serials.end()) {
    VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::DeviceDisconnected - exit with false");
    return false;
  }
  TSimpleSingleton<CWindowCloser, 1>::instance().closeWindow();
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::DeviceDisconnected - device %s disconnected",
           serialNumber.c_str());
  found->second->status(CTransparentReconnect::KIND_DISCONNECTION, params, 0);
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::DeviceDisconnected - exit");
  return true;
}

bool CTransparentReconnectionsManager::DeviceConnected(CDeviceParams& params, CKAVEvent::event_t& type,
                                                       DWORD firstTick) {
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::DeviceConnected - enter");
  CMutexLock lock(m_lock);
  const auto found = m_serials.find(params.serialNumber());
  if (found == m_serials.end()) {
    VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::DeviceConnected - exit with false");
    return false;
  }
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::DeviceConnected - device %s connected",
           params.serialNumber().c_str());
  CTransparentReconnect& strategy = *found->second;
  // When status() returns false, `type` keeps the value the caller put in, yet the event still
  // counts as taken.
  if (strategy.status(CTransparentReconnect::KIND_CONNECTION, params, firstTick)) {
    type = strategy.getType();
    VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::DeviceConnected - deviceEvent = %d", type);
  }
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectionsManager::DeviceConnected - exit");
  return true;
}

void CTransparentReconnectionsManager::endAll() {
  {
    std::lock_guard lock(m_pRuns->mutex);
    m_pRuns->ending = true;
  }
  {
    CMutexLock lock(m_lock);
    // A strategy with an alias key is met twice here, so cancel() has to bear a second call.
    for (const auto& [serial, strategy] : m_serials) strategy->cancel();
  }
  std::vector<HANDLE> threads;
  {
    // The manager lock is already released at this point, because the runs need it in
    // removeStrategy() before they can end.
    std::unique_lock lock(m_pRuns->mutex);
    m_pRuns->ended.wait(lock, [this] { return m_pRuns->running == 0; });
    threads.swap(m_pRuns->threads);
  }
  for (HANDLE thread : threads) {
    // A run lowers the count shortly before its thread exits, so zero runs does not yet mean that
    // no thread is executing; waiting on the handles closes that gap.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  std::lock_guard lock(m_pRuns->mutex);
  m_pRuns->ending = false;
}

}  // namespace vorn
