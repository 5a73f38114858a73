// A private command as the HID transport sends it: the 25-byte command block.
#pragma once

#include <windows.h>

namespace vorn {

class CPrivateCommand;

// Block layout (multi-byte fields little-endian): code (2), data length (4),
// report count (4, set by the protocol), "TORM", 1 when the data goes from
// device to host (1), 0 (1), the parameter block (9 bytes; the older
// family's 7 are followed by two zero bytes). Not thread-safe.
class CHIDCommand {
 public:
  static constexpr DWORD BLOCK_SIZE = 25;
  static constexpr DWORD CODE_OFFSET = 0;
  static constexpr DWORD LENGTH_OFFSET = 2;
  static constexpr DWORD REPORT_COUNT_OFFSET = 6;
  static constexpr DWORD TAG_OFFSET = 10;
  static constexpr DWORD DIRECTION_OFFSET = 14;
  static constexpr DWORD RESERVED_OFFSET = 15;
  static constexpr DWORD PARAMS_OFFSET = 16;
  static constexpr DWORD PARAMS_SIZE = 9;

  // Builds the block from `command`, which must outlive this object.
  explicit CHIDCommand(CPrivateCommand& command);
  ~CHIDCommand();
  CHIDCommand(const CHIDCommand&) = delete;
  CHIDCommand& operator=(const CHIDCommand&) = delete;

  const BYTE* block() const { return m_block; }
  BYTE* block() { return m_block; }
  CPrivateCommand& command() const { return *m_pCommand; }

  void setReportCount(DWORD count);

 private:
  void put32(DWORD offset, DWORD value);

  BYTE m_block[BLOCK_SIZE];
  CPrivateCommand* m_pCommand;
};

}  // namespace vorn
