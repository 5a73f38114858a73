/*
 * Drives one private command through its whole exchange: the command block goes out in one report,
 * the data follows in 62-byte pieces either way, and the status report, where one is due, decides
 * success. The order and number of reports are settled here, while the virtual primitives of the
 * derived class move them. Both locks are held until endCommand has returned, and every return
 * from runProtocol leads to it, so failure paths need no clean-up of their own.
 */
#include "transport/HIDExec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "commands/PrivateCommand.h"
#include "core/MutexLock.h"
#include "core/NamedMutexLock.h"
#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "transport/DeviceHandle.h"
#include "transport/DeviceRecord.h"
#include "transport/HIDCommand.h"
#include "transport/HIDHandleMgr.h"

namespace vorn {

CHIDExec::~CHIDExec() = default;

// The size test comes first because the later reads assume a full report; an empty one is refused
// there. Only bytes 3-4 and 7-12 may be non-zero.
bool CHIDExec::isStatusReportOf(const BYTE* report, DWORD size, WORD code) {
  if (size != REPORT_SIZE || wordAt(report, STATUS_CODE_OFFSET) != code) return false;
  for (DWORD at = 0; at < REPORT_SIZE; ++at) {
    const bool field = (at >= STATUS_CODE_OFFSET && at < STATUS_CODE_OFFSET + 2) ||
                       (at >= STATUS_WORD_OFFSET && at < STATUS_TRANSFERRED_OFFSET + 4);
    if (!field && report[at] != 0) return false;
  }
  return true;
}

bool CHIDExec::execute(CDeviceHandle& handle, CPrivateCommand& command) {
  CHIDCommand hidCommand(command);
  return (*this)(handle, hidCommand);
}

bool CHIDExec::operator()(CDeviceHandle& handle, CHIDCommand& command) {
  // Lock order: the drive's named mutex, then the process's command lock.
  std::shared_ptr<CNamedMutex> driveMutex;
  if (IDeviceRecord* record = handle.params())
    driveMutex = TSimpleSingleton<CHIDHandleMgr, 1>::instance().getHIDMutex(record->serialNumber().c_str());
  // Locals are destroyed in reverse order, so the command lock goes first, then the drive lock,
  // and the mutex object outlives the lock on it.
  std::optional<CNamedMutexLock> driveLock;
  if (driveMutex) driveLock.emplace(*driveMutex);
  CMutexLock commandLock(m_commandLock);
  const bool result = runProtocol(handle, command);
  endCommand();
  return result;
}

bool CHIDExec::runProtocol(CDeviceHandle& handle, CHIDCommand& command) {
  CPrivateCommand& privateCommand = command.command();
  const DWORD length = privateCommand.getDataSize();
  // Rounds up without adding to length first, which could overflow: 130 bytes give 2 + 1 = 3
  // reports, 124 give 2 and 0 gives none.
  const DWORD reportCount = length / PAYLOAD_SIZE + (length % PAYLOAD_SIZE ? 1 : 0);
  command.setReportCount(reportCount);
  prepareCommand(command);

  const BYTE direction = privateCommand.getDirection();
  const bool noStatus = privateCommand.isNoStatus();
  const bool statusPhase = !noStatus && !privateCommand.isSingleReply();
  BYTE* const data = privateCommand.getData();
  BYTE report[REPORT_SIZE] = {};
  // The copy must follow setReportCount and prepareCommand, since both may still change the block.
  std::memcpy(report + 1, command.block(), CHIDCommand::BLOCK_SIZE);
  // Exactly the reports read below, so that the reader never waits for a
  // report nobody takes, nor leaves one behind.
  const DWORD replies = (direction == DIRECTION_IN ? reportCount : 0) + (statusPhase ? 1 : 0);
  if (!writeReport(handle, report, command, replies)) {
    VORN_LOG(LOG_ERROR, "CHIDExec::operator() - write hid command failed goto reset");
    return resetAndFail(handle);
  }

  if (direction == DIRECTION_OUT || direction == DIRECTION_NONE) {
    for (DWORD i = 0; i < reportCount; ++i) {
      const DWORD offset = i * PAYLOAD_SIZE;
      std::memset(report, 0, sizeof(report));
      // For 130 bytes the third report starts at offset 124 and carries 6; the memset leaves its
      // tail zero.
      std::memcpy(report + 1, data + offset, std::min(PAYLOAD_SIZE, length - offset));
      // A drive that detaches after the command may be gone already.
      if (!writeReport(handle, report, command, 0) && !noStatus) {
        VORN_LOG(LOG_ERROR, "CHIDExec::operator() -  write hid data failed goto reset");
        return resetAndFail(handle);
      }
    }
  } else if (direction == DIRECTION_IN) {
    for (DWORD i = 0; i < reportCount; ++i) {
      const DWORD offset = i * PAYLOAD_SIZE;
      std::memset(report, 0, sizeof(report));
      // INFINITE relies on the reader, which queues an empty report when the drive stays silent;
      // readReport turns that into a failure.
      if (!readReport(handle.handle(), report, sizeof(report), INFINITE)) {
        VORN_LOG(LOG_ERROR, "CHIDExec::operator() - read hid data failed goto reset");
        return resetAndFail(handle);
      }
      std::memcpy(data + offset, report + 1, std::min(PAYLOAD_SIZE, length - offset));
    }
  }
  if (!statusPhase) return true;

  const DWORD timeout = privateCommand.getTimeout();
  std::memset(report, 0, sizeof(report));
  if (!readReport(handle.handle(), report, sizeof(report), timeout ? timeout : INFINITE)) {
    VORN_LOG(LOG_ERROR, "CHIDExec::operator() - read hid status failed goto reset");
    return resetAndFail(handle);
  }
  const WORD echoed = wordAt(report, STATUS_CODE_OFFSET);
  if (echoed != privateCommand.getCode()) {
    VORN_LOG(LOG_ERROR,
             "CHIDExec::operator() - error on the hid protocol, status private command with word conv %d without "
             "word conv %d,  kav opcode %d",
             echoed, echoed, privateCommand.getCode());
    return resetAndFail(handle);
  }
  // A non-zero status word is the drive's answer to a command that stayed in step, so it fails the
  // command without a reset.
  return wordAt(report, STATUS_WORD_OFFSET) == 0;
}

bool CHIDExec::resetAndFail(CDeviceHandle& handle) {
  if (IDeviceRecord* record = handle.params())
    TSimpleSingleton<CHIDHandleMgr, 1>::instance().resetInterface(record->serialNumber());
  return false;
}

}  // namespace vorn
