// The platform family's hidden-area commands (HA). Pages are 512 bytes; the
// passwords of protected pages are 7 bytes, wiped with the commands.
#pragma once

#include <windows.h>

#include "commands/Q5Commands.h"

namespace vorn {

inline constexpr DWORD Q5_HA_PAGE_SIZE = 512;
inline constexpr DWORD Q5_HA_PASSWORD_SIZE = 7;

// 0x60: writes page `page`; the content is copied in. Parameters: bytes 0-1
// the page.
class CQ5HAWritePageCmd : public TQ5Command<0x60, Q5_HA_PAGE_SIZE, DIRECTION_OUT> {
 public:
  CQ5HAWritePageCmd(WORD page, const BYTE* pPageContent);
};

// 0x61: reads page `page` into the caller's 512-byte buffer (borrowed; a
// null buffer leaves the command without data phase, so it fails).
// Parameters: bytes 0-1 the page, 2-5 the page type.
class CQ5HAReadPageCmd : public CQ5PrivateCommand {
 public:
  static constexpr WORD CODE = 0x61;

  CQ5HAReadPageCmd(WORD page, DWORD pageType, BYTE* buffer);
};

// 0x62: writes a protected page; the content is copied in. Parameters:
// bytes 0-1 the page, 2-8 the password.
class CQ5HAWriteProtectedPageCmd : public TWipedCommand<TQ5Command<0x62, Q5_HA_PAGE_SIZE, DIRECTION_OUT>> {
 public:
  CQ5HAWriteProtectedPageCmd(WORD page, const BYTE* pPassword, const BYTE* pPageContent);
};

// 0x63: reads a protected page, 512 bytes in. Parameters: bytes 0-1 the
// page, 2-8 the password.
class CQ5HAReadProtectedPageCmd : public TWipedCommand<TQ5Command<0x63, Q5_HA_PAGE_SIZE, DIRECTION_IN>> {
 public:
  CQ5HAReadProtectedPageCmd(WORD page, const BYTE* pPassword);

  // The page; null without a whole reply.
  const BYTE* getPage() const { return ReplyBytes(*this, 0, Q5_HA_PAGE_SIZE); }
};

// 0x64: sets the write password. Parameters: bytes 0-1 `value`, 2-8 the
// password.
class CQ5HASetWritePasswordCmd : public TWipedCommand<TQ5Command<0x64, 0, DIRECTION_NONE>> {
 public:
  CQ5HASetWritePasswordCmd(WORD value, const BYTE* pPassword);
};

// 0x65: sets the read password; a null password sends zeros. Parameters:
// bytes 0-1 `value`, 2-8 the password.
class CQ5HASetReadPasswordCmd : public TWipedCommand<TQ5Command<0x65, 0, DIRECTION_NONE>> {
 public:
  CQ5HASetReadPasswordCmd(WORD value, const BYTE* password);
};

}  // namespace vorn
