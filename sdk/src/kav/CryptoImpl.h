// The older family's crypto service ("Crypto API"): the drive's RSA public
// key and its answer to a challenge, a host key pair, the drive's random
// numbers, the drive's encryption-token engine, and an exponent-3 check by
// the SDK's own arithmetic.
#pragma once

#include <memory>
#include <windows.h>

#include "core/KAVAPI.h"
#include "core/NamedMutex.h"
#include "vorn/Status.h"

namespace vorn {

class CDeviceHandle;

namespace kav {

// Big numbers are 64 bytes, least significant byte first. Every operation
// that talks to the drive opens its own handle on the drive's default path
// and closes it before returning: 200 when it does not open or a command
// fails; 100 for a null argument. Crypto states: 0, 1 or 2, and 3 for any
// other value the drive reports (no crypto functions).
//
// Thread-safe. Clones share the crypto lock, a named mutex ("LOCK_PREFIX" +
// serial) shared by every SDK process, that serialises the challenge, the
// exponent-3 check and the token processing per drive; it is waited for
// without a time limit of its own (the mutex's bound applies), an abandoned
// one counts as taken. getChallenge also holds the drive's secure-session
// lock, so it waits for an open session to end. Lock order: the crypto lock,
// then the secure-session lock.
class CCryptoImpl : public CKAVAPI {
 public:
  static constexpr const char* NAME = "Crypto API";
  static constexpr LPCWSTR LOCK_PREFIX = L"__KAV_SDK_CRYPTO_IMPL_LOCK__";
  static constexpr DWORD BLOCK_SIZE = 64;
  static constexpr DWORD PRIVATE_KEY_SIZE = 160;
  static constexpr DWORD TOKEN_KEY_SIZE = 24;
  static constexpr DWORD CRYPTO_STATE_UNAVAILABLE = 3;

  explicit CCryptoImpl(CUFDImpl* device = nullptr);

  std::unique_ptr<CKAVAPI> clone() const override;

  // The crypto state: 0x114 word 0 below firmware "4.3", else
  // getConfigurationCryptoState.
  virtual STATUS getHwConfig(DWORD& state);
  // processEncryptionToken with operation 1 (enciphers) and 0 (deciphers).
  virtual STATUS runTokenOperation1(const BYTE* key, const BYTE* input, BYTE* output, LONG length);
  virtual STATUS runTokenOperation0(const BYTE* key, const BYTE* input, BYTE* output, LONG length);
  // The drive's 64-byte modulus.
  virtual STATUS getPublicKey(BYTE* publicKey);
  // The drive's 64-byte answer c^d mod n to the first 63 bytes of
  // `challenge` (the 64th goes as 0), under both locks; the drive's session
  // state is ended after it.
  virtual STATUS getChallenge(const BYTE* challenge, BYTE* answer);
  // 0 when value^3 mod modulus equals `expected` in its first 63 bytes, else
  // 104; 100 for a modulus the arithmetic refuses (zero or even).
  virtual STATUS verifyExp3(const BYTE* value, const BYTE* expected, const BYTE* modulus);
  // getRandom from firmware "4.3": 100 for a null buffer or a length not
  // above 0, 501 below "4.3", in both cases without a command.
  virtual STATUS getRandomGated(BYTE* buffer, LONG length);
  // A host key pair, public exponent 3 from firmware "4.3", else 65537: the
  // 64-byte modulus and the 160-byte private key. 200 with both outputs
  // zeroed when no key could be made.
  virtual STATUS generateKeyPair(BYTE* modulus, BYTE* privateKey);
  // The crypto state from 0x360 word 2 on `handle`.
  virtual STATUS getConfigurationCryptoState(DWORD& state, CDeviceHandle& handle);
  // `length` bytes of the drive's random numbers, 64 per command; 100 for a
  // null buffer or a length not above 0.
  virtual STATUS getRandom(BYTE* buffer, LONG length);
  // `length` bytes through the drive's token engine under the 24-byte key,
  // 512 per round (two commands each), under the crypto lock. 501 in state
  // 3; 100 for a null pointer, a length not above 0, or one that is not a
  // multiple of 512 in state 0 or of 8 in states 1 and 2. After a failed
  // round the output holds the rounds before it.
  virtual STATUS processEncryptionToken(WORD operation, const BYTE* key, const BYTE* input, BYTE* output,
                                        LONG length);
  // 501 in crypto state 3, else 0; a failure to read the state is returned.
  virtual STATUS checkCryptoAvailable();

 private:
  std::shared_ptr<CNamedMutex> m_lock;
};

}  // namespace kav
}  // namespace vorn
