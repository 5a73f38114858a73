// The platform family's on-device crypto service (service id 19): the
// drive's random numbers, its RSA public key and a challenge it answers with
// its private key (version 1), and 3DES of caller data by the drive (every
// other version).
#pragma once

#include <memory>
#include <windows.h>

#include "core/NamedMutex.h"
#include "core/ServiceImpl.h"

namespace vorn::q5 {

// Statuses: 100 null argument, zero length, or a length that is not a
// multiple of 8 for algorithms 1 and 2; 104 an answer that does not match;
// 200 no handle or a failed command; 210 service fields that are not 8
// bytes; 501 not offered by this version, or an algorithm the drive lacks.
//
// Thread-safe. Clones share the drive's crypto mutex and the host key pair,
// which is made on the first challenge. Each command blocks for its run;
// processData holds the crypto mutex (named, across processes) for all its
// chunks; generateRandomChallenge holds the drive's secure-session lock for
// its exchange. Lock order: the named lock, then the drive's HID mutex.
class CCryptoImplS1 : public CServiceImpl {
 public:
  static constexpr WORD SERVICE_ID = 19;
  static constexpr LPCWSTR MUTEX_PREFIX = L"__R4_KKC_WILSBM_TCFS_TBIG__";
  static constexpr DWORD KEY_SIZE = 24;
  static constexpr DWORD CHUNK_SIZE = 488;
  static constexpr DWORD PUBLIC_KEY_SIZE = 128;
  static constexpr DWORD BLOCK_SIZE = 64;
  // Bytes of a challenge that verifyWithPublicKey compares.
  static constexpr DWORD COMPARED_SIZE = 63;

  CCryptoImplS1(WORD version, CUFDImpl* device);
  ~CCryptoImplS1() override;

  std::unique_ptr<CKAVAPI> clone() const override;

  // The 16-bit fields of the service's record.
  virtual STATUS getCapabilities(WORD& capabilities);
  virtual STATUS getSupportedAlgorithms(WORD& algorithms);
  // Whether every bit of `mask` is set in the algorithm bits; an empty mask
  // is not supported.
  virtual STATUS isAlgorithmSupported(DWORD mask, bool& supported);
  // Whether every bit of `mask` is set in the capability bits.
  virtual STATUS hasCapabilities(DWORD mask, bool& has);
  // `length` bytes of the drive's random numbers, 64 per command.
  virtual STATUS generateRandomNumber(BYTE* buffer, DWORD length);
  // 501 here.
  virtual STATUS encryptData(const BYTE* key, const BYTE* input, BYTE* output, DWORD length, DWORD algorithm);
  virtual STATUS decryptData(const BYTE* key, const BYTE* input, BYTE* output, DWORD length, DWORD algorithm);
  // The drive's modulus (bytes 0-63) and exponent (64-127).
  virtual STATUS getPublicKey(BYTE* publicKey);
  // 0 when `input` raised to the exponent of `publicKey` (modulus 0-63,
  // exponent 64-127) modulo its modulus begins with the 63 `expected` bytes,
  // else 104 (also for a key the RSA code refuses).
  virtual STATUS verifyWithPublicKey(const BYTE* publicKey, const BYTE* expected, const BYTE* input);
  // The drive's answer (64 bytes) to the caller's 64-byte challenge, under
  // the drive's session lock (200 without a command while a session of this
  // process holds it: the exchange would end that session).
  virtual STATUS generateRandomChallenge(const BYTE* challenge, BYTE* answer);

 protected:
  // The drive's crypto mutex.
  CNamedMutex& mutex() const { return *m_mutex; }

 private:
  struct HostKey;

  // The 8 service-specific bytes: algorithm bits, capability bits.
  STATUS readFields(WORD& algorithms, WORD& capabilities) const;
  // Made on first use, shared by the clones; null when it cannot be made.
  const HostKey* hostKey() const;

  std::shared_ptr<CNamedMutex> m_mutex;
  std::shared_ptr<HostKey> m_hostKey;
};

// Every version but 1: data processing, no public key or challenge.
class CCryptoImpl : public CCryptoImplS1 {
 public:
  CCryptoImpl(WORD version, CUFDImpl* device) : CCryptoImplS1(version, device) {}

  std::unique_ptr<CKAVAPI> clone() const override;

  // processData with encrypt or decrypt.
  STATUS encryptData(const BYTE* key, const BYTE* input, BYTE* output, DWORD length, DWORD algorithm) override;
  STATUS decryptData(const BYTE* key, const BYTE* input, BYTE* output, DWORD length, DWORD algorithm) override;
  // 501 here.
  STATUS getPublicKey(BYTE* publicKey) override;
  STATUS verifyWithPublicKey(const BYTE* publicKey, const BYTE* expected, const BYTE* input) override;
  STATUS generateRandomChallenge(const BYTE* challenge, BYTE* answer) override;

  // 100 for a null pointer or zero length, or a length that is not a
  // multiple of 8 for algorithms 1 and 2; 501 for an algorithm the drive
  // lacks; a failed read of the fields is returned.
  virtual STATUS checkEncryptDecryptLegal(const BYTE* key, const BYTE* input, const BYTE* output, DWORD length,
                                          DWORD algorithm);
  // The data through the drive's 3DES (24-byte key) in chunks of at most
  // CHUNK_SIZE bytes, two commands each, under the crypto mutex; after a
  // failed chunk the output holds the chunks before it.
  virtual STATUS processData(const BYTE* key, const BYTE* input, BYTE* output, DWORD length, DWORD algorithm,
                             bool decrypt);
};

}  // namespace vorn::q5
