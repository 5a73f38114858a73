// SCSI commands through ASPI (wnaspi32.dll) on Windows Me.
#pragma once

#include <memory>
#include <vector>
#include <win/Aspi.h>
#include <windows.h>

#include "core/ThreadMutex.h"
#include "transport/SCSIExec.h"

namespace vorn {

// The device handle value is the drive's ASPI address: host adapter in the
// low byte, SCSI target in the next. Every ASPI call runs under the
// executor's lock. A request waits for its completion at most its time-out
// (10 s when 0) and a grace period; one that has not completed by then
// fails, and its request block and a copy of its data are kept until ASPI
// is done with them. The sense buffer is not filled.
class CSCSIExecWinMe : public CSCSIExec {
 public:
  // How much longer than the command's time-out a request may take.
  static constexpr DWORD COMPLETION_GRACE_MS = 5000;

  // The library is not loaded yet: init() loads it.
  CSCSIExecWinMe();
  // fini(); requests still pending are waited for at most their bound.
  ~CSCSIExecWinMe() override;

  bool Exec(HANDLE handle, const BYTE* cdb, DWORD cdbLength, BYTE* data, DWORD dataLength, BYTE* sense,
            BYTE direction, BYTE lun, DWORD timeoutMs, DWORD* transferred) override;

  // Loads wnaspi32.dll and binds SendASPI32Command and GetASPI32SupportInfo;
  // true when ASPI answers with adapters or with none yet.
  bool init();
  // Frees the library when it is loaded.
  void fini();
  // The number of host adapters; 0 on any failure.
  DWORD getHostAdapterCount();

 private:
  struct Request;

  void reapCompleted();

  CThreadMutex m_lock;
  HMODULE m_hModule = nullptr;
  PSENDASPI32COMMAND m_sendCommand = nullptr;
  PGETASPI32SUPPORTINFO m_getSupportInfo = nullptr;
  // Requests that outlived their wait, until ASPI completes them.
  std::vector<std::unique_ptr<Request>> m_abandoned;
};

}  // namespace vorn
