// wnaspi32.dll: host adapters over the plugged drives, and SC_EXEC_SCSI_CMD
// with event notification run on the ASPI thread.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "storage/StorageExports.h"
#include "kernel/WorkQueue.h"
#include "platform/Machine.h"
#include "platform/PlugAndPlay.h"
#include "win/ScsiPassThrough.h"
#include "win/Synch.h"

namespace platform::exports {
namespace {

// execute() builds its view of CDBByte from the caller's length, so that length must be checked
// against this first.
constexpr std::size_t kMaxCdb = 16;
constexpr std::uint32_t kAspiTimeoutMs = 0;  // the target's default

// Runs the event-notified requests in arrival order. Function-local, so it is
// made after the machine and joined before the machine goes.
WorkQueue& aspiThread() {
  static WorkQueue queue;
  return queue;
}

// Fetched anew on each call; adapter N stands for entry N - 1, as adapter 0 is not in the list.
std::vector<std::shared_ptr<PluggableDevice>> adapters() { return Machine::instance().plugAndPlay().presentDevices(); }

// The status a checked request ends with, the command run.
BYTE execute(SRB_ExecSCSICmd& srb, PluggableDevice& device) {
  ScsiRequest request;
  request.lun = srb.SRB_Lun;
  request.cdb = {srb.CDBByte, srb.SRB_CDBLen};
  // An empty buffer means no transfer, whatever the flags say. With data, SendASPI32Command has
  // ensured exactly one direction flag, so not In means Out.
  request.direction = srb.SRB_BufLen == 0            ? ScsiDirection::None
                      : (srb.SRB_Flags & SRB_DIR_IN) ? ScsiDirection::In
                                                     : ScsiDirection::Out;
  request.data = {srb.SRB_BufPointer, srb.SRB_BufLen};
  request.timeoutMs = kAspiTimeoutMs;
  const ScsiResult result = device.scsi().execute(request);
  switch (result.transportError) {
    case ScsiTransportError::None:
      break;
    case ScsiTransportError::Timeout:
      srb.SRB_HaStat = HASTAT_COMMAND_TIMEOUT;
      return SS_ERR;
    case ScsiTransportError::NoDevice:
    case ScsiTransportError::BadRequest:
      // A missing device and a refused request both look like a target that did not answer
      // selection.
      srb.SRB_HaStat = HASTAT_SEL_TO;
      return SS_ERR;
  }
  srb.SRB_HaStat = HASTAT_OK;
  srb.SRB_TargStat = result.status;
  if (result.status == kScsiStatusGood) return SS_COMP;
  if (result.status == kScsiStatusCheckCondition) {
    // Bounded by the caller's wish, the SRB's field, the bytes returned and the array holding
    // them: a caller asking for 14 gets 14 even if the drive returned 18.
    const std::size_t length =
        std::min<std::size_t>({srb.SRB_SenseLen, sizeof srb.SenseArea, result.senseLength, result.sense.size()});
    std::memcpy(srb.SenseArea, result.sense.data(), length);
  }
  return SS_ERR;
}

void finish(SRB_ExecSCSICmd& srb, BYTE status) {
  // The release order makes the other results visible to a thread that polls the status with
  // acquire order.
  std::atomic_ref<BYTE>(srb.SRB_Status).store(status, std::memory_order_release);
}

}  // namespace

DWORD WINAPI GetASPI32SupportInfo() {
  // Adapter 0 is the machine's own.
  const std::size_t count = std::min<std::size_t>(adapters().size() + 1, 0xFF);
  // Status in the second byte, adapter count in the lowest: two drives give a count of 3.
  return static_cast<DWORD>(SS_COMP) << 8 | static_cast<DWORD>(count);
}

DWORD WINAPI SendASPI32Command(LPSRB request) {
  if (!request) return SS_INVALID_SRB;
  // Only the common header is touched until the command is known to be the one with the larger
  // layout.
  auto& header = *static_cast<SRB_Header*>(request);
  if (header.SRB_Cmd != SC_EXEC_SCSI_CMD) {
    header.SRB_Status = SS_INVALID_CMD;
    return SS_INVALID_CMD;
  }
  auto& srb = *static_cast<SRB_ExecSCSICmd*>(request);
  const auto all = adapters();
  // Equality is valid because adapter 0 comes on top of the list: two drives give adapters 0 to 2.
  if (srb.SRB_HaId > all.size()) {
    srb.SRB_Status = SS_INVALID_HA;
    return SS_INVALID_HA;
  }
  const BYTE direction = srb.SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT);
  const bool notify = srb.SRB_Flags & SRB_EVENT_NOTIFY;
  // Posting callbacks are refused, data needs a buffer and exactly one direction, and event
  // notification needs its handle in SRB_PostProc.
  if (srb.SRB_CDBLen == 0 || srb.SRB_CDBLen > kMaxCdb || (srb.SRB_Flags & SRB_POSTING) ||
      (srb.SRB_BufLen && (!srb.SRB_BufPointer || (direction != SRB_DIR_IN && direction != SRB_DIR_OUT))) ||
      (notify && !srb.SRB_PostProc)) {
    srb.SRB_Status = SS_INVALID_SRB;
    return SS_INVALID_SRB;
  }
  if (srb.SRB_BufLen > kMaxScsiTransfer) {
    srb.SRB_Status = SS_BUFFER_TO_BIG;
    return SS_BUFFER_TO_BIG;
  }
  srb.SRB_HaStat = HASTAT_OK;
  srb.SRB_TargStat = 0;
  // Adapter 0 has no targets of ours, the drives' adapters one each.
  std::shared_ptr<PluggableDevice> device = srb.SRB_HaId > 0 && srb.SRB_Target == 0 ? all[srb.SRB_HaId - 1] : nullptr;
  // The device is captured by value to keep it alive until the queue runs the request. The SRB is
  // captured by reference, so the caller must keep it until completion.
  auto run = [&srb, device] {
    if (device) return execute(srb, *device);
    srb.SRB_HaStat = HASTAT_SEL_TO;
    return BYTE{SS_ERR};
  };
  if (!notify) {
    srb.SRB_Status = run();
    return srb.SRB_Status;
  }
  // Stored before posting, or it could overwrite the final status of a request that finished
  // quickly.
  finish(srb, SS_PENDING);
  // Copied out now, since a polling caller may reuse the SRB once the final status appears, before
  // the event is set.
  HANDLE event = srb.SRB_PostProc;
  aspiThread().post(WorkQueue::Clock::now(), 0, [&srb, run, event] {
    finish(srb, run());
    SetEvent(event);
  });
  // A constant, not the SRB's status, which the queue may have changed already.
  return SS_PENDING;
}

}  // namespace platform::exports
