/*
 * Lays out a private command as a fixed block, with its numbers stored low byte first. The
 * constructor copies what it needs from the command, and setReportCount() fills in the report
 * count separately.
 */
#include "transport/HIDCommand.h"

#include <algorithm>
#include <cstring>

#include "commands/PrivateCommand.h"

namespace vorn {

namespace {
constexpr BYTE TAG[] = {'T', 'O', 'R', 'M'};
}

CHIDCommand::CHIDCommand(CPrivateCommand& command) : m_pCommand(&command) {
  std::memset(m_block, 0, sizeof(m_block));
  const WORD code = command.getCode();
  m_block[CODE_OFFSET] = LOBYTE(code);
  m_block[CODE_OFFSET + 1] = HIBYTE(code);
  put32(LENGTH_OFFSET, command.getDataSize());
  std::memcpy(m_block + TAG_OFFSET, TAG, sizeof(TAG));
  m_block[DIRECTION_OFFSET] = command.getDirection() == DIRECTION_IN ? 1 : 0;
  // Longer parameters are cut at PARAMS_SIZE, which keeps the copy inside its field.
  std::memcpy(m_block + PARAMS_OFFSET, command.getParams(), std::min(command.getParamsSize(), PARAMS_SIZE));
}

CHIDCommand::~CHIDCommand() = default;

void CHIDCommand::setReportCount(DWORD count) { put32(REPORT_COUNT_OFFSET, count); }

void CHIDCommand::put32(DWORD offset, DWORD value) {
  // 0x12345678 is stored as 78 56 34 12, whatever the machine's byte order.
  for (DWORD i = 0; i < 4; ++i) m_block[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

}  // namespace vorn
