// The older family's RSA secure-session commands: every block is 64 bytes.
// The secrets of both sides are wiped with their commands.
#pragma once

#include <windows.h>

#include "commands/KAVCommands.h"

namespace vorn {

inline constexpr DWORD KAV_RSA_BLOCK_SIZE = 64;

// 0x101: the drive's public modulus in.
using CKAVGetPublicKeyCommand = TKAVCommand<0x101, KAV_RSA_BLOCK_SIZE, DIRECTION_IN>;
// 0x102: the web public key out.
using CKAVVerifyWebPublicKeyCommand = TKAVBlockCommand<0x102, KAV_RSA_BLOCK_SIZE>;
// 0x103: the host's challenge out; 63 bytes from the caller, byte 63 stays 0.
using CKAVSetRandomChallengeCommand = TKAVBlockCommand<0x103, KAV_RSA_BLOCK_SIZE, KAV_RSA_BLOCK_SIZE - 1>;
// 0x104: the web challenge in.
using CKAVGetWebRandomChallengeCommand = TKAVCommand<0x104, KAV_RSA_BLOCK_SIZE, DIRECTION_IN>;
// 0x105: the drive's challenge in.
using CKAVGenRandomChallengeCommand = TKAVCommand<0x105, KAV_RSA_BLOCK_SIZE, DIRECTION_IN>;
// 0x106: the signed challenge out.
using CKAVVerifyRandomChallengeCommand = TKAVBlockCommand<0x106, KAV_RSA_BLOCK_SIZE>;
// 0x107: the host's secret out.
using CKAVSetRandomNumberCommand = TWipedCommand<TKAVBlockCommand<0x107, KAV_RSA_BLOCK_SIZE>>;
// 0x108: the drive's secret in.
using CKAVGetKavRandomNumberCommand = TWipedCommand<TKAVCommand<0x108, KAV_RSA_BLOCK_SIZE, DIRECTION_IN>>;
// 0x109: ends the secure session.
using CKAVTerminateEncSessionCommand = TKAVNoDataCommand<0x109>;
// The kind of the open session, sent once it opens: vendor (0xBB8),
// encryption token (0x110), random twins (0x352).
using CKAVInitVendorSecSessionCommand = TKAVNoDataCommand<0xBB8>;
using CKAVInitSecSessionEncTokCommand = TKAVNoDataCommand<0x110>;
using CKAVInitRndTwinsSecSessionCommand = TKAVNoDataCommand<0x352>;

}  // namespace vorn
