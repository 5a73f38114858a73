// Bounded access to the fields of a private command's parameter block and
// data phase, for the command classes of both families. Offsets are the
// layouts' own; a field that does not lie wholly inside its block is never
// touched. Replies come from the drive: every reader checks the data length.
#pragma once

#include <string>
#include <windows.h>

#include "commands/PrivateCommand.h"

namespace vorn {

// The data length of a phase borrowed from `buffer`: none for a null buffer,
// so that nothing is ever moved through it.
constexpr DWORD BorrowedLength(const void* buffer, DWORD length) { return buffer ? length : 0; }

// Parameter fields (little-endian unless named big-endian). A field beyond
// the block fails the consistency check and is not written. `SetParamBytes`
// with null bytes leaves the field zero.
void SetParam8(CPrivateCommand& command, DWORD offset, BYTE value);
void SetParam16(CPrivateCommand& command, DWORD offset, WORD value);
void SetParam32(CPrivateCommand& command, DWORD offset, DWORD value);
void SetParamBigEndian32(CPrivateCommand& command, DWORD offset, DWORD value);
void SetParamBytes(CPrivateCommand& command, DWORD offset, const BYTE* bytes, DWORD length);

// Fields of the data phase to send: written only when they lie inside the
// data length; null bytes leave the field as it is.
void PutData(CPrivateCommand& command, DWORD offset, const void* bytes, DWORD length);
void PutData32(CPrivateCommand& command, DWORD offset, DWORD value);

// The reply's `length` bytes at `offset`, or null when the data phase does
// not hold them.
const BYTE* ReplyBytes(const CPrivateCommand& command, DWORD offset, DWORD length);
// A reply byte, or `missing` when the reply does not hold it.
BYTE ReplyByte(const CPrivateCommand& command, DWORD offset, BYTE missing = 0);
// A 16-bit or 32-bit reply field; `missing` when the reply does not hold it.
LONG ReplyWord(const CPrivateCommand& command, DWORD offset, LONG missing = -1);
DWORD ReplyDword(const CPrivateCommand& command, DWORD offset, DWORD missing = 0);
// The zero-terminated text at `offset`, at most `maxLength` bytes and never
// past the reply; empty when the reply does not reach `offset`.
std::string ReplyText(const CPrivateCommand& command, DWORD offset, DWORD maxLength);

// A drive's text as wide text, one character per byte (drives send ASCII).
std::wstring WidenDriveText(const std::string& text);

// Wipes the parameter block and an owned data phase.
void WipeCommand(CPrivateCommand& command);

// A command that carries passwords, digests, keys or session secrets: its
// parameters and owned data are wiped when it goes.
template <class Command>
class TWipedCommand : public Command {
 public:
  using Command::Command;
  TWipedCommand(const TWipedCommand&) = default;
  TWipedCommand& operator=(const TWipedCommand&) = default;
  ~TWipedCommand() override { WipeCommand(*this); }
};

}  // namespace vorn
