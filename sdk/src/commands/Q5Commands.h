// Shapes shared by the platform family's command classes. Every class is a
// CQ5PrivateCommand with an owned, zeroed data phase unless it says it
// borrows the caller's buffer, the LUN byte NO_LUN and the transport's
// default time-out unless it names one. Commands are built, run once with
// ExecutePrivateCommand (or inside a secure session) and read while they
// live; they are not thread-safe. Reply accessors read only what the data
// phase holds: a field the reply does not reach reads as the accessor says
// (0, -1, empty or none).
#pragma once

#include <windows.h>

#include "commands/CommandFields.h"
#include "commands/PrivateCommand.h"

namespace vorn {

// An RSA number of the session and CD-owner commands, least significant byte first.
inline constexpr DWORD Q5_RSA_BLOCK_SIZE = 64;

// A command of a fixed shape without parameters.
template <WORD Code, DWORD Length, BYTE Direction>
class TQ5Command : public CQ5PrivateCommand {
 public:
  static constexpr WORD CODE = Code;
  static constexpr DWORD DATA_LENGTH = Length;

  TQ5Command() : CQ5PrivateCommand(Length, Code, Direction, NO_LUN, 0) {}
};

// A command of a fixed shape whose only parameter is the LUN (byte 0).
template <WORD Code, DWORD Length, BYTE Direction>
class TQ5LunCommand : public TQ5Command<Code, Length, Direction> {
 public:
  explicit TQ5LunCommand(BYTE lun) { SetParam8(*this, 0, lun); }
};

// A command that sends `Length` bytes copied from the caller (or zeros when
// none are given), with the LUN in parameter byte 0.
template <WORD Code, DWORD Length>
class TQ5LunBlockCommand : public TQ5LunCommand<Code, Length, DIRECTION_OUT> {
 public:
  TQ5LunBlockCommand(BYTE lun, const BYTE* block) : TQ5LunCommand<Code, Length, DIRECTION_OUT>(lun) {
    PutData(*this, 0, block, Length);
  }
};

}  // namespace vorn
