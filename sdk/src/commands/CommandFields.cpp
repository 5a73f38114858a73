/*
 * Reads and writes fields of a command by offset, with one bounds test behind them. Parameter
 * setters go through paramField, data writers through PutData and reply readers through
 * ReplyBytes, so a field that does not fit is skipped or read as a fallback.
 */
#include "commands/CommandFields.h"

#include <algorithm>
#include <cstring>

#include "logger/Log.h"
#include "transport/ByteOrder.h"
#include "vorn/SecureBuffer.h"

namespace vorn {

namespace {

// Subtracts instead of adding, so a huge offset or length cannot wrap: with size 16 and offset 12,
// length 4 fits and 5 does not; offset 17 fails before the subtraction.
bool fits(DWORD offset, DWORD length, DWORD size) { return offset <= size && length <= size - offset; }

BYTE* paramField(CPrivateCommand& command, DWORD offset, DWORD length) {
  const bool fieldInBlock = fits(offset, length, command.getParamsSize());
  kav_assert(fieldInBlock);
  return fieldInBlock ? command.getParams() + offset : nullptr;
}

}  // namespace

void SetParam8(CPrivateCommand& command, DWORD offset, BYTE value) {
  if (BYTE* field = paramField(command, offset, 1)) *field = value;
}

void SetParam16(CPrivateCommand& command, DWORD offset, WORD value) {
  if (BYTE* field = paramField(command, offset, 2)) StoreLittleEndian16(field, HostToDevice16(value));
}

void SetParam32(CPrivateCommand& command, DWORD offset, DWORD value) {
  if (BYTE* field = paramField(command, offset, 4)) StoreLittleEndian32(field, HostToDevice32(value));
}

void SetParamBigEndian32(CPrivateCommand& command, DWORD offset, DWORD value) {
  if (BYTE* field = paramField(command, offset, 4)) StoreBigEndian32(field, value);
}

void SetParamBytes(CPrivateCommand& command, DWORD offset, const BYTE* bytes, DWORD length) {
  BYTE* field = paramField(command, offset, length);
  if (field && bytes) std::memcpy(field, bytes, length);
}

void PutData(CPrivateCommand& command, DWORD offset, const void* bytes, DWORD length) {
  // Returns before the assertion, so an empty write is allowed on a command without a data phase.
  if (length == 0) return;
  BYTE* pData = command.getData();
  kav_assert(pData);
  if (!pData || !bytes || !fits(offset, length, command.getDataSize())) return;
  std::memcpy(pData + offset, bytes, length);
}

void PutData32(CPrivateCommand& command, DWORD offset, DWORD value) {
  BYTE field[4];
  StoreLittleEndian32(field, value);
  PutData(command, offset, field, sizeof field);
}

const BYTE* ReplyBytes(const CPrivateCommand& command, DWORD offset, DWORD length) {
  const BYTE* pData = command.getData();
  if (!pData || !fits(offset, length, command.getDataSize())) return nullptr;
  return pData + offset;
}

BYTE ReplyByte(const CPrivateCommand& command, DWORD offset, BYTE missing) {
  const BYTE* field = ReplyBytes(command, offset, 1);
  return field ? *field : missing;
}

LONG ReplyWord(const CPrivateCommand& command, DWORD offset, LONG missing) {
  const BYTE* field = ReplyBytes(command, offset, 2);
  // Low byte first: 0x34, 0x12 give 0x1234. A held field is 0 to 65535, so the default -1 stays
  // distinct.
  return field ? LONG{field[0]} | LONG{field[1]} << 8 : missing;
}

DWORD ReplyDword(const CPrivateCommand& command, DWORD offset, DWORD missing) {
  const BYTE* field = ReplyBytes(command, offset, 4);
  return field ? LoadLittleEndian32(field) : missing;
}

std::string ReplyText(const CPrivateCommand& command, DWORD offset, DWORD maxLength) {
  // Length 0 tests only the offset; one equal to the data size passes and gives empty text, and
  // the subtraction below cannot wrap.
  const BYTE* field = ReplyBytes(command, offset, 0);
  if (!field) return {};
  const DWORD length = std::min(maxLength, command.getDataSize() - offset);
  const BYTE* end = std::find(field, field + length, BYTE{0});
  return std::string(field, end);
}

std::wstring WidenDriveText(const std::string& text) {
  std::wstring wide;
  wide.reserve(text.size());
  // Unsigned, so that bytes from 0x80 up are not sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9.
  for (const unsigned char c : text) wide.push_back(c);
  return wide;
}

void WipeCommand(CPrivateCommand& command) {
  SecureWipe(command.getParams(), command.getParamsSize());
  // A borrowed buffer is left untouched; an owned one is wiped over its capacity, not just its
  // current data length.
  if (command.ownsData() && command.getData()) SecureWipe(command.getData(), command.getDataCapacity());
}

}  // namespace vorn
