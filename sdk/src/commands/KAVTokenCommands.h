// The older family's vendor and encryption-token sessions and the token
// transfer. Keys are wiped with their commands.
#pragma once

#include <windows.h>

#include "commands/KAVCommands.h"

namespace vorn {

inline constexpr DWORD KAV_VENDOR_KEY_BLOCK_SIZE = 64;
inline constexpr DWORD KAV_TOKEN_KEY_SIZE = 24;
inline constexpr DWORD KAV_TOKEN_CHUNK_SIZE = 512;

// 0xBB8: opens the vendor secure session.
using CKAVInitVendorSecSessionCommand = TKAVNoDataCommand<0xBB8>;
// 0x350: the caller's vendor key block out.
using CKAVSetVendorKeyCommand = TWipedCommand<TKAVBlockCommand<0x350, KAV_VENDOR_KEY_BLOCK_SIZE>>;
// 0x351: clears the vendor key.
using CKAVClearVendorKeyCommand = TKAVNoDataCommand<0x351>;
// 0x110: opens the encryption-token session.
using CKAVInitSecSessionEncTokCommand = TKAVNoDataCommand<0x110>;

namespace kav {

// 0x116: a chunk to process under a 3DES key; 536 bytes out: bytes 0-23 the
// key, then the chunk. Parameters: bytes 0-1 the operation, 2-3 the chunk
// length.
class CKAVEncryptionTokenCommand
    : public TWipedCommand<TKAVCommand<0x116, KAV_TOKEN_KEY_SIZE + KAV_TOKEN_CHUNK_SIZE, DIRECTION_OUT>> {
 public:
  CKAVEncryptionTokenCommand(WORD operation, WORD length, const BYTE* key);

  // Rewrites the 4 parameter bytes.
  void setChunkParams(WORD operation, WORD length);
  // Copies the chunk after the key; the data length becomes length + 24. A
  // chunk above 512 bytes fails the consistency check and changes nothing.
  void setData(const BYTE* chunk, DWORD length);
};

// 0x117: the processed chunk, 512 bytes in. Parameters: bytes 0-1 the
// length to read back.
class CKAVReadEncryptionTokenCommand
    : public TWipedCommand<TKAVCommand<0x117, KAV_TOKEN_CHUNK_SIZE, DIRECTION_IN>> {
 public:
  explicit CKAVReadEncryptionTokenCommand(WORD length) { setLength(length); }

  void setLength(WORD length) { SetParam16(*this, 0, length); }
};

}  // namespace kav

}  // namespace vorn
