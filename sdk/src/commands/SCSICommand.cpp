/*
 * Keeps the command block, the data buffer and the transfer count that derived commands and the
 * transport share. Derived classes write parameters behind the operation code, the transport
 * reports the bytes moved through setTransferred, and replies are read only up to that count.
 */
#include "commands/SCSICommand.h"

#include <algorithm>

#include "logger/Log.h"

namespace vorn {
namespace {

constexpr DWORD PARAMS_OFFSET = 3;

}  // namespace

CSCSICommand::CSCSICommand(DWORD dataLength, DWORD cdbSize, BYTE operationCode, BYTE direction, BYTE lun,
                           DWORD timeoutMs)
    : CSCSICommand(nullptr, dataLength, cdbSize, operationCode, direction, lun, timeoutMs) {
  // The delegated constructor ran with a null buffer, so the owned one is attached here; a zero
  // length leaves it null.
  m_ownedData.assign(dataLength, 0);
  m_pData = m_ownedData.empty() ? nullptr : m_ownedData.data();
}

CSCSICommand::CSCSICommand(void* data, DWORD dataLength, DWORD cdbSize, BYTE operationCode, BYTE direction,
                           BYTE lun, DWORD timeoutMs)
    : m_nCdbSize(cdbSize),
      m_cdb(cdbSize, 0),
      m_dataLength(dataLength),
      m_pData(static_cast<BYTE*>(data)),
      m_direction(direction),
      m_lun(lun),
      m_timeoutMs(timeoutMs),
      m_minimumReply(dataLength) {
  kav_assert(m_nCdbSize>0);
  if (!m_cdb.empty()) m_cdb[0] = operationCode;
}

CSCSICommand::~CSCSICommand() = default;

void CSCSICommand::setParams(const BYTE* pParams, DWORD nSize) {
  kav_assert(pParams && nSize>0 && nSize<=m_nCdbSize - PARAMS_OFFSET);
  copyParams(pParams, nSize, m_nCdbSize - PARAMS_OFFSET);
}

void CSCSICommand::copyParams(const BYTE* params, DWORD size, DWORD room) {
  // A block under 3 bytes must leave here, because the unsigned subtraction below would wrap.
  if (!params || m_nCdbSize < PARAMS_OFFSET) return;
  // The smallest limit wins: 9 bytes offered with a room of 7 in a 14-byte block copy 7.
  std::copy_n(params, std::min({size, room, m_nCdbSize - PARAMS_OFFSET}), m_cdb.begin() + PARAMS_OFFSET);
}

void CSCSICommand::setMinimumReply(DWORD bytes) { m_minimumReply = std::min(bytes, m_dataLength); }

std::string CSCSICommand::replyText(DWORD offset, DWORD length) const {
  if (offset >= m_transferred) return {};
  const BYTE* begin = m_pData + offset;
  const BYTE* end = begin + std::min(length, m_transferred - offset);
  return std::string(begin, std::find(begin, end, BYTE{0}));
}

// The cap keeps replyByte and replyText inside the buffer, since both check offsets against this
// count alone.
void CSCSICommand::setTransferred(DWORD bytes) { m_transferred = std::min(bytes, m_dataLength); }

}  // namespace vorn
