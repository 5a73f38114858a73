// Textbook RSA with a 512-bit modulus and no padding. Numbers are 64 bytes,
// least significant byte first; private keys are the 160-byte CRT blob of
// CRsaKeyComponents. Each function answers false for refused input or a failure
// inside Crypto++ (no exception leaves them) and then leaves its outputs as they
// were; on success every output byte is written. Thread-safe; every
// intermediate value is wiped when freed.
#pragma once

#include <windows.h>

namespace vorn {

inline constexpr DWORD RSA_NUMBER_SIZE = 64;
inline constexpr unsigned RSA_MODULUS_BITS = 512;

// A new key pair for the public exponent `exponent` (`exponentLength` bytes):
// the modulus (64 bytes) and the private key blob (160 bytes). An exponent that
// is even or below 3 is refused, as is a made key whose exponent is not the one
// asked. The CRT flag is accepted and not used: the key is always the blob.
bool RsaGenerateKeyPair(BYTE* modulus, BYTE* privateKey, const BYTE* exponent, DWORD exponentLength, bool crt);

// out = x^e mod n (x, n and out 64 bytes, e `eLength` bytes). A zero n is refused.
bool RsaPublicEncrypt(const BYTE* x, const BYTE* n, const BYTE* e, DWORD eLength, BYTE* out);
// The same operation, to check a signature: the caller compares the result.
bool RsaPublicVerify(const BYTE* x, const BYTE* n, const BYTE* e, DWORD eLength, BYTE* out);

// out = x^d mod n by the Chinese remainder theorem from the private key blob
// (`keyLength` bytes, at least 160). The host modulus and the CRT flag are
// accepted and not used.
bool RsaPrivateOp(const BYTE* x, const BYTE* privateKey, DWORD keyLength, const BYTE* hostModulus, bool crt,
                  BYTE* out);

}  // namespace vorn
