/*
 * Runs a drive's crypto service: random numbers, the public key and a challenge in CCryptoImplS1,
 * and chunked 3DES in CCryptoImpl, which turns the key and challenge calls off. Calls that send
 * commands check their arguments, open a drive handle of their own and end with
 * STATUS_COMMUNICATION_FAILURE if the handle or a command fails. Algorithm and capability queries
 * go through readFields instead, and data processing consults the algorithm bits before it sends
 * anything. Copies of an object share one crypto mutex and one host key pair, and the challenge
 * also takes the lock named for the drive's secure session.
 */
#include "q5/CryptoImpl.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "commands/Q5CryptoCommands.h"
#include "commands/Q5SecureSessionCommands.h"
#include "core/NamedMutexLock.h"
#include "core/UFDImpl.h"
#include "crypto/Rsa.h"
#include "logger/Log.h"
#include "session/Q5SecureSession.h"
#include "session/SessionLock.h"
#include "traits/DriveHandle.h"
#include "transport/ByteOrder.h"
#include "transport/PrivateExec.h"
#include "vorn/SecureBuffer.h"

namespace vorn::q5 {
namespace {

constexpr DWORD FIELDS_SIZE = 8;
constexpr DWORD ALGORITHMS_OFFSET = 0;
constexpr DWORD CAPABILITIES_OFFSET = 2;
constexpr DWORD ALIGNMENT = 8;
constexpr DWORD PRIVATE_KEY_SIZE = 160;

std::wstring serialOf(const CUFDImpl* device) { return device ? device->serialNumber() : std::wstring(); }

bool needsAlignment(DWORD algorithm) { return algorithm == 1 || algorithm == 2; }

// The key and one chunk to the drive.
template <class Command>
bool sendChunk(CDeviceHandle& handle, WORD length, const BYTE* key, const BYTE* chunk) {
  Command command(length, key, chunk);
  return ExecutePrivateCommand(handle, command);
}

}  // namespace

// The host key pair of the challenge: the secure session's host exponent
// (0x01 in every byte) and a key made for it on first use.
struct CCryptoImplS1::HostKey {
  std::mutex lock;
  bool made = false;
  TSecureArray<BYTE, RSA_NUMBER_SIZE> modulus{};
  TSecureArray<BYTE, PRIVATE_KEY_SIZE> privateKey{};
  TSecureArray<BYTE, RSA_NUMBER_SIZE> exponent{};
};

CCryptoImplS1::CCryptoImplS1(WORD version, CUFDImpl* device)
    : CServiceImpl(SERVICE_ID, version, device),
      m_mutex(std::make_shared<CNamedMutex>((MUTEX_PREFIX + serialOf(device)).c_str())),
      m_hostKey(std::make_shared<HostKey>()) {
  m_hostKey->exponent.fill(0x01);
}

CCryptoImplS1::~CCryptoImplS1() = default;

std::unique_ptr<CKAVAPI> CCryptoImplS1::clone() const { return std::make_unique<CCryptoImplS1>(*this); }

// Generates the pair under the lock, so two clones asking at once make one key. A failed
// generation leaves made false, and the next call tries again. Callers read the returned pointer
// without the lock; that works because the arrays are not written after a success, and the pointer
// lasts as long as some object shares m_hostKey.
const CCryptoImplS1::HostKey* CCryptoImplS1::hostKey() const {
  const std::lock_guard lock(m_hostKey->lock);
  if (!m_hostKey->made)
    m_hostKey->made = RsaGenerateKeyPair(m_hostKey->modulus.data(), m_hostKey->privateKey.data(),
                                         m_hostKey->exponent.data(), RSA_NUMBER_SIZE, true);
  return m_hostKey->made ? m_hostKey.get() : nullptr;
}

// Accepts a record of exactly 8 bytes and leaves both outputs untouched on failure. The words are
// little-endian: bytes 03 00 at offset 0 give algorithms 0x0003.
STATUS CCryptoImplS1::readFields(WORD& algorithms, WORD& capabilities) const {
  BYTE fields[FIELDS_SIZE] = {};
  DWORD length = 0;
  const STATUS status = getServiceRootSpecificFields(SERVICE_ID, fields, FIELDS_SIZE, length);
  if (status != STATUS_OK) return status;
  if (length != FIELDS_SIZE) return STATUS_WRONG_RECORD_LENGTH;
  algorithms = LoadLittleEndian16(fields + ALGORITHMS_OFFSET);
  capabilities = LoadLittleEndian16(fields + CAPABILITIES_OFFSET);
  return STATUS_OK;
}

STATUS CCryptoImplS1::getCapabilities(WORD& capabilities) {
  WORD algorithms = 0;
  return readFields(algorithms, capabilities);
}

STATUS CCryptoImplS1::getSupportedAlgorithms(WORD& algorithms) {
  WORD capabilities = 0;
  return readFields(algorithms, capabilities);
}

// With algorithm bits 0x0005, mask 0x0004 is supported, while 0x0006 is not, because bit 0x0002 is
// missing. A failed read leaves supported unchanged.
STATUS CCryptoImplS1::isAlgorithmSupported(DWORD mask, bool& supported) {
  WORD algorithms = 0;
  const STATUS status = getSupportedAlgorithms(algorithms);
  // Every bit of an empty mask is set, but no algorithm is none.
  if (status == STATUS_OK) supported = mask != 0 && (algorithms & mask) == mask;
  return status;
}

// Unlike in isAlgorithmSupported, an empty mask counts as present here: (capabilities & 0) == 0.
STATUS CCryptoImplS1::hasCapabilities(DWORD mask, bool& has) {
  WORD capabilities = 0;
  const STATUS status = getCapabilities(capabilities);
  if (status == STATUS_OK) has = (capabilities & mask) == mask;
  return status;
}

// Fetches a new block per command and cuts the last one to fit: with 64-byte blocks, length 150
// takes 64, 64 and 22 bytes. A failure midway returns an error with the earlier blocks already in
// buffer, so its contents count only on STATUS_OK.
STATUS CCryptoImplS1::generateRandomNumber(BYTE* buffer, DWORD length) {
  if (!buffer || length == 0) return STATUS_WRONG_PARAMETERS;
  if (!getDevice()) return STATUS_COMMUNICATION_FAILURE;
  CDriveHandle handle(*getDevice());
  if (!handle.isOpen()) {
    VORN_LOG(LOG_ERROR, "Q5: CCryptoImpl::generateRandomNumber(): opening handle to device failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  for (DWORD done = 0; done < length;) {
    CQ5_CE_GenerateRandomNumber_Cmd command;
    const BYTE* random = ExecutePrivateCommand(handle, command) ? command.getRandomNumber() : nullptr;
    if (!random) {
      VORN_LOG(LOG_ERROR, "Q5: CCryptoImpl::generateRandomNumber(): Execution GenerateRandomNumber command failure");
      return STATUS_COMMUNICATION_FAILURE;
    }
    const DWORD taken = std::min(Q5_CE_RANDOM_NUMBER_SIZE, length - done);
    std::copy_n(random, taken, buffer + done);
    done += taken;
  }
  return STATUS_OK;
}

STATUS CCryptoImplS1::encryptData(const BYTE*, const BYTE*, BYTE*, DWORD, DWORD) { return STATUS_NOT_SUPPORTED; }

STATUS CCryptoImplS1::decryptData(const BYTE*, const BYTE*, BYTE*, DWORD, DWORD) { return STATUS_NOT_SUPPORTED; }

// The buffer must hold 128 bytes. Both parts are checked before the first copy, so a failure
// leaves it untouched.
STATUS CCryptoImplS1::getPublicKey(BYTE* publicKey) {
  if (!publicKey) return STATUS_WRONG_PARAMETERS;
  if (!getDevice()) return STATUS_COMMUNICATION_FAILURE;
  CDriveHandle handle(*getDevice());
  if (!handle.isOpen()) {
    VORN_LOG(LOG_ERROR, "Q5: CCryptoImpl::getPublicKey(): opening handle to device failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  CQ5PSSRSAGetDevicePublicKeyCmd command;
  if (!ExecutePrivateCommand(handle, command) || !command.getModulus() || !command.getExponent())
    return STATUS_COMMUNICATION_FAILURE;
  std::copy_n(command.getModulus(), RSA_NUMBER_SIZE, publicKey);
  std::copy_n(command.getExponent(), RSA_NUMBER_SIZE, publicKey + RSA_NUMBER_SIZE);
  return STATUS_OK;
}

// Works on the host alone, without a device. Expects 128 bytes of key, 64 of input and 63 of
// expected; the 64th recovered byte is not compared.
STATUS CCryptoImplS1::verifyWithPublicKey(const BYTE* publicKey, const BYTE* expected, const BYTE* input) {
  if (!publicKey || !expected || !input) return STATUS_WRONG_PARAMETERS;
  TSecureArray<BYTE, RSA_NUMBER_SIZE> recovered{};
  if (!RsaPublicVerify(input, publicKey, publicKey + RSA_NUMBER_SIZE, RSA_NUMBER_SIZE, recovered.data()))
    return STATUS_ERROR;
  return std::equal(recovered.begin(), recovered.begin() + COMPARED_SIZE, expected) ? STATUS_OK : STATUS_ERROR;
}

// Runs four commands in order: read the device key, set the host key, send the challenge, then the
// verify command, whose block is the answer. A failure at one step stops the exchange, and answer
// is written only at the end.
STATUS CCryptoImplS1::generateRandomChallenge(const BYTE* challenge, BYTE* answer) {
  if (!challenge || !answer) return STATUS_WRONG_PARAMETERS;
  if (!getDevice()) return STATUS_COMMUNICATION_FAILURE;
  const std::wstring lockName = CQ5SecureSession::LOCK_PREFIX + getDevice()->serialNumber();
  // Tested before a handle is opened or the lock is requested, so a call made while this process
  // has a session open fails at once instead of contending with its own process for the lock.
  if (CSessionLock::isHeldInProcess(lockName)) {
    VORN_LOG(LOG_ERROR, "Q5: CCryptoImpl::generateRandomChallenge(): a secure session is open on the device");
    return STATUS_COMMUNICATION_FAILURE;
  }
  CDriveHandle handle(*getDevice());
  if (!handle.isOpen()) {
    VORN_LOG(LOG_ERROR, "Q5: CCryptoImpl::generateRandomChallenge(): opening handle to device failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  // Done before the session lock is taken, so a slow first key generation does not hold up other
  // users of that lock.
  const HostKey* key = hostKey();
  if (!key) return STATUS_COMMUNICATION_FAILURE;
  // The exchange replaces the drive's host key: no handshake may run meanwhile.
  CNamedMutex sessionMutex(lockName.c_str());
  const CNamedMutexLock sessionLock(sessionMutex);
  if (!sessionLock.isLocked()) return STATUS_COMMUNICATION_FAILURE;
  CQ5PSSRSAGetDevicePublicKeyCmd deviceKey;
  CQ5PSSRSASetHostPublicKeyCmd hostKeyCommand(key->modulus.data(), key->exponent.data());
  if (!ExecutePrivateCommand(handle, deviceKey) || !ExecutePrivateCommand(handle, hostKeyCommand))
    return STATUS_COMMUNICATION_FAILURE;
  CQ5PSSRSASetHostRandomChallengeCmd setChallenge(challenge);
  if (!ExecutePrivateCommand(handle, setChallenge)) {
    VORN_LOG(LOG_ERROR, "Q5: CCryptoImpl::generateRandomChallenge(): Execution cmdSetRandomChallenge command failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  CQ5PSSRSAVerifyDevicePublicKeyCmd verify;
  const BYTE* block = ExecutePrivateCommand(handle, verify) ? verify.getBlock() : nullptr;
  if (!block) {
    VORN_LOG(LOG_ERROR,
             "Q5: CCryptoImpl::generateRandomChallenge(): Execution cmdVerifyDevicePublicKey command failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  std::copy_n(block, BLOCK_SIZE, answer);
  return STATUS_OK;
}

std::unique_ptr<CKAVAPI> CCryptoImpl::clone() const { return std::make_unique<CCryptoImpl>(*this); }

STATUS CCryptoImpl::encryptData(const BYTE* key, const BYTE* input, BYTE* output, DWORD length, DWORD algorithm) {
  return processData(key, input, output, length, algorithm, false);
}

STATUS CCryptoImpl::decryptData(const BYTE* key, const BYTE* input, BYTE* output, DWORD length, DWORD algorithm) {
  return processData(key, input, output, length, algorithm, true);
}

STATUS CCryptoImpl::getPublicKey(BYTE*) { return STATUS_NOT_SUPPORTED; }

STATUS CCryptoImpl::verifyWithPublicKey(const BYTE*, const BYTE*, const BYTE*) { return STATUS_NOT_SUPPORTED; }

STATUS CCryptoImpl::generateRandomChallenge(const BYTE*, BYTE*) { return STATUS_NOT_SUPPORTED; }

// The plain argument checks come first, so a bad call costs no read of the service fields.
// Algorithms 1 and 2 need whole 8-byte blocks: length 24 passes, 20 fails since 20 % 8 is 4.
// Algorithm 0 ends in STATUS_NOT_SUPPORTED, because an empty mask is not supported.
STATUS CCryptoImpl::checkEncryptDecryptLegal(const BYTE* key, const BYTE* input, const BYTE* output, DWORD length,
                                             DWORD algorithm) {
  if (!key || !input || !output || length == 0) {
    VORN_LOG(LOG_ERROR, "Q5: CCryptoImpl::checkEncryptDecryptLegal(): Null pointer parameter");
    return STATUS_WRONG_PARAMETERS;
  }
  if (needsAlignment(algorithm) && length % ALIGNMENT != 0) {
    VORN_LOG(LOG_ERROR, "Q5: CCryptoImpl::checkEncryptDecryptLegal(): Buffer not aligned to 8");
    return STATUS_WRONG_PARAMETERS;
  }
  bool supported = false;
  const STATUS status = isAlgorithmSupported(algorithm, supported);
  if (status != STATUS_OK) return status;
  if (!supported) {
    VORN_LOG(LOG_ERROR, "Q5: CCryptoImpl::checkEncryptDecryptLegal(): Encryption algorithm (%d) not supported",
             static_cast<int>(algorithm));
    return STATUS_NOT_SUPPORTED;
  }
  return STATUS_OK;
}

STATUS CCryptoImpl::processData(const BYTE* key, const BYTE* input, BYTE* output, DWORD length, DWORD algorithm,
                                bool decrypt) {
  const STATUS legal = checkEncryptDecryptLegal(key, input, output, length, algorithm);
  if (legal != STATUS_OK) return legal;
  // The drive holds a chunk's result between the send and the fetch, so another caller's chunk in
  // between could change what is fetched. The lock spans the whole loop to keep out callers that
  // use the same mutex name.
  const CNamedMutexLock lock(mutex());
  if (!lock.isLocked() || !getDevice()) return STATUS_COMMUNICATION_FAILURE;
  CDriveHandle handle(*getDevice());
  if (!handle.isOpen()) {
    VORN_LOG(LOG_ERROR, "Q5: CCryptoImpl::processData(): Opening handle to device failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  // For length 1000 the chunks are 488, 488 and 24 bytes at offsets 0, 488 and 976. As 488 is 61
  // times 8, a length that is a multiple of 8 is cut only into whole 8-byte blocks.
  for (DWORD offset = 0; offset < length; offset += CHUNK_SIZE) {
    const auto chunk = static_cast<WORD>(std::min(CHUNK_SIZE, length - offset));
    // The key travels with every chunk and counts in the length: a full chunk gives 488 + 24 =
    // 512, which fits a WORD.
    const auto sent = static_cast<WORD>(chunk + KEY_SIZE);
    const bool done = decrypt ? sendChunk<CQ5_CE_3DESDecryptData_Cmd>(handle, sent, key, input + offset)
                              : sendChunk<CQ5_CE_3DESEncryptData_Cmd>(handle, sent, key, input + offset);
    if (!done) {
      VORN_LOG(LOG_ERROR, decrypt ? "Q5: CCryptoImpl::processData(): Execution Decrypt private command failure"
                                  : "Q5: CCryptoImpl::processData(): Execution Encrypt private command failure");
      return STATUS_COMMUNICATION_FAILURE;
    }
    CQ5_CE_3DES_GetEncrypedDecryptedData_Cmd result(chunk);
    const BYTE* processed = ExecutePrivateCommand(handle, result) ? result.getProcessedData() : nullptr;
    if (!processed) {
      VORN_LOG(LOG_ERROR, "Q5: CCryptoImpl: processData(): Execution GetData private command failure");
      return STATUS_COMMUNICATION_FAILURE;
    }
    // Written only after this chunk's input was sent, so output may be the same pointer as input.
    std::copy_n(processed, chunk, output + offset);
  }
  return STATUS_OK;
}

}  // namespace vorn::q5
