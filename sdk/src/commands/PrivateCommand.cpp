/*
 * Holds what the transport needs for one private command: code, parameters, direction, LUN,
 * time-out and a data phase. The data is either an owned, zeroed buffer or memory borrowed from
 * the caller, and m_pData points at whichever is in use. m_dataLength is the current length and
 * m_dataCapacity the limit it may be set to. Copying and assigning both go through adoptData,
 * which keeps these members in step.
 */
#include "commands/PrivateCommand.h"

#include <algorithm>

#include "logger/Log.h"

namespace vorn {

CPrivateCommand::CPrivateCommand(DWORD paramsSize, DWORD dataLength, WORD code, BYTE direction, BYTE lun,
                                 DWORD timeoutMs)
    : m_code(code),
      m_dataLength(dataLength),
      m_dataCapacity(dataLength),
      m_direction(direction),
      m_params(paramsSize, 0),
      m_ownsData(true),
      m_lun(lun),
      m_paramsSize(paramsSize),
      m_timeoutMs(timeoutMs),
      m_ownedData(dataLength, 0) {
  if (dataLength > 0) m_pData = m_ownedData.data();
}

CPrivateCommand::CPrivateCommand(DWORD paramsSize, void* data, DWORD dataLength, WORD code, BYTE direction,
                                 BYTE lun, DWORD timeoutMs)
    : m_code(code),
      m_pData(static_cast<BYTE*>(data)),
      m_dataLength(dataLength),
      m_dataCapacity(dataLength),
      m_direction(direction),
      m_params(paramsSize, 0),
      m_ownsData(false),
      m_lun(lun),
      m_paramsSize(paramsSize),
      m_timeoutMs(timeoutMs) {}

CPrivateCommand::CPrivateCommand(const CPrivateCommand& other)
    : m_code(other.m_code),
      m_direction(other.m_direction),
      m_params(other.m_params),
      m_noStatus(other.m_noStatus),
      m_lun(other.m_lun),
      m_paramsSize(other.m_paramsSize),
      m_singleReply(other.m_singleReply),
      m_timeoutMs(other.m_timeoutMs) {
  // Allocates only the current length: a 32-byte command shortened to 20 is copied with capacity
  // 20 and cannot be lengthened again.
  adoptData(other, other.m_dataLength);
}

CPrivateCommand& CPrivateCommand::operator=(const CPrivateCommand& other) {
  if (this == &other) return *this;
  m_code = other.m_code;
  m_direction = other.m_direction;
  m_params = other.m_params;
  m_noStatus = other.m_noStatus;
  m_lun = other.m_lun;
  m_paramsSize = other.m_paramsSize;
  m_singleReply = other.m_singleReply;
  m_timeoutMs = other.m_timeoutMs;
  // Assignment keeps the source's full capacity, so the same shortened command can still go back
  // to 32 bytes.
  adoptData(other, other.m_dataCapacity);
  return *this;
}

CPrivateCommand::~CPrivateCommand() = default;

// Takes the source's data phase: an owned buffer is copied into `allocated`
// bytes (at least its length), a borrowed one is shared.
void CPrivateCommand::adoptData(const CPrivateCommand& other, DWORD allocated) {
  m_dataLength = other.m_dataLength;
  m_ownsData = other.m_ownsData;
  // Both commands now point at the caller's memory, which must outlive their use of it; a buffer
  // this object owned before is released.
  if (!other.m_ownsData) {
    m_ownedData.clear();
    m_ownedData.shrink_to_fit();
    m_pData = other.m_pData;
    m_dataCapacity = other.m_dataCapacity;
    return;
  }
  std::vector<BYTE> copy(allocated, 0);
  // Only the current length is copied, so bytes between it and the capacity are zero in the copy,
  // whatever the source holds there.
  std::copy_n(other.m_ownedData.begin(), other.m_dataLength, copy.begin());
  m_ownedData.swap(copy);
  m_dataCapacity = allocated;
  // The swap replaced the storage, so the pointer has to be taken anew.
  m_pData = m_ownedData.empty() ? nullptr : m_ownedData.data();
}

void CPrivateCommand::setParams(const BYTE* pParams, DWORD nSize) {
  kav_assert(pParams && nSize>0 && nSize<=m_paramsSize);
  if (!pParams) return;
  // An oversized block is cut to the parameter size: 9 bytes given to a 7-byte command store 7. A
  // shorter block leaves the remaining parameters unchanged.
  std::copy_n(pParams, std::min(nSize, m_paramsSize), m_params.begin());
}

bool CPrivateCommand::setDataSize(DWORD length) {
  // The test is against the capacity, not the current length, so a shortened command can grow
  // back. The data bytes are not touched.
  if (length > m_dataCapacity) return false;
  m_dataLength = length;
  return true;
}

void CPrivateCommand::setDataBuffer(void* data, DWORD length) {
  // Frees any owned buffer, so pointers taken from it earlier become invalid. From here on the
  // caller's memory is used and must stay valid.
  m_ownedData.clear();
  m_ownedData.shrink_to_fit();
  m_ownsData = false;
  m_pData = static_cast<BYTE*>(data);
  m_dataLength = length;
  m_dataCapacity = length;
}

CQ5PrivateCommand::CQ5PrivateCommand(DWORD dataLength, WORD code, BYTE direction, BYTE lun, DWORD timeoutMs)
    : CPrivateCommand(Q5_PARAMS_SIZE, dataLength, code, direction, lun, timeoutMs) {}

CQ5PrivateCommand::CQ5PrivateCommand(void* data, DWORD dataLength, WORD code, BYTE direction, BYTE lun,
                                     DWORD timeoutMs)
    : CPrivateCommand(Q5_PARAMS_SIZE, data, dataLength, code, direction, lun, timeoutMs) {}

CKAVPrivateCommand::CKAVPrivateCommand(DWORD dataLength, WORD code, BYTE direction, BYTE lun)
    : CPrivateCommand(KAV_PARAMS_SIZE, dataLength, code, direction, lun, 0) {}

CKAVPrivateCommand::CKAVPrivateCommand(void* data, DWORD dataLength, WORD code, BYTE direction, BYTE lun)
    : CPrivateCommand(KAV_PARAMS_SIZE, data, dataLength, code, direction, lun, 0) {}

}  // namespace vorn
