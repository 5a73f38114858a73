// What the older family's command classes share. Every class is a
// CKAVPrivateCommand (7 parameter bytes, the transport's default time-out,
// LUN byte NO_LUN) with an owned, zeroed data phase unless it says it borrows
// the caller's buffer; a command without data is "out" with length 0.
// Commands are built, run once with ExecutePrivateCommand (or inside a
// secure session) and read while they live; they are not thread-safe.
#pragma once

#include <windows.h>

#include "commands/CommandFields.h"
#include "commands/PrivateCommand.h"

namespace vorn {

// Reply words: word n is the 32-bit little-endian value at reply byte 4n; a
// word the reply does not hold reads 0.
class CKAVCommand : public CKAVPrivateCommand {
 public:
  using CKAVPrivateCommand::CKAVPrivateCommand;

  // The data buffer (the reply of "in" commands).
  BYTE* getReplyData() const { return getData(); }

  DWORD getWord0() const { return word(0); }
  DWORD getWord1() const { return word(1); }
  DWORD getWord2() const { return word(2); }
  DWORD getWord3() const { return word(3); }
  DWORD getWord4() const { return word(4); }
  DWORD getWord5() const { return word(5); }
  DWORD getWord6() const { return word(6); }
  DWORD getWord7() const { return word(7); }

 protected:
  DWORD word(DWORD n) const { return ReplyDword(*this, 4 * n); }
};

// A command of a fixed shape without parameters.
template <WORD Code, DWORD Length, BYTE Direction>
class TKAVCommand : public CKAVCommand {
 public:
  static constexpr WORD CODE = Code;
  static constexpr DWORD DATA_LENGTH = Length;

  TKAVCommand() : CKAVCommand(Length, Code, Direction, NO_LUN) {}
};

// A command without data.
template <WORD Code>
using TKAVNoDataCommand = TKAVCommand<Code, 0, DIRECTION_OUT>;

// A command that sends a `Length`-byte block of which the first `Copied`
// bytes come from the caller (zeros when none is given).
template <WORD Code, DWORD Length, DWORD Copied = Length>
class TKAVBlockCommand : public TKAVCommand<Code, Length, DIRECTION_OUT> {
 public:
  static_assert(Copied <= Length);

  explicit TKAVBlockCommand(const BYTE* block) { PutData(*this, 0, block, Copied); }
};

}  // namespace vorn
