/*
 * Gives callers the drive's crypto functions, plus RSA arithmetic done on the host. The drive
 * operations open a handle, run one or more private commands and copy the reply out only after it
 * has been checked. Firmware 4.3 is the dividing line: it selects the command that reports the
 * crypto state, the public exponent of new key pairs and whether gated random numbers are offered.
 * That state in turn decides whether token processing runs and which lengths it accepts. Sequences
 * of commands that belong together run under a named mutex.
 */
#include "kav/CryptoImpl.h"

#include <algorithm>
#include <string>

#include "commands/KAVDeviceCommands.h"
#include "commands/KAVSecureSessionCommands.h"
#include "commands/KAVTokenCommands.h"
#include "commands/KAVTwinCommands.h"
#include "core/NamedMutexLock.h"
#include "core/UFDImpl.h"
#include "crypto/Montgomery.h"
#include "crypto/Rsa.h"
#include "kav/DriveFirmware.h"
#include "logger/Log.h"
#include "session/KAVSecureSession.h"
#include "session/SecureSession.h"
#include "traits/DriveHandle.h"
#include "transport/ByteOrder.h"
#include "transport/PrivateExec.h"
#include "vorn/SecureBuffer.h"

namespace vorn::kav {

namespace {

constexpr double CONFIGURATION_FIRMWARE = 4.3;
constexpr DWORD CRYPTO_STATE_WORD = 2;
// Bytes of the exponent-3 result that are compared.
constexpr DWORD COMPARED_SIZE = 63;
constexpr DWORD TOKEN_CHUNK = KAV_TOKEN_CHUNK_SIZE;
constexpr DWORD STATE_0_ALIGNMENT = 512;
constexpr DWORD ALIGNMENT = 8;

std::wstring serialOf(const CUFDImpl* device) { return device ? device->serialNumber() : std::wstring(); }

// Folds unknown values into the unavailable state: 2 stays 2, while 7 becomes 3.
DWORD reportedState(DWORD value) { return value <= 2 ? value : CCryptoImpl::CRYPTO_STATE_UNAVAILABLE; }

using Words = TSecureArray<DWORD, RSA_WORD_COUNT>;

// Word 0 is the least significant, matching the byte order of the big numbers: the bytes 01 02 00
// 00 at the start give word 0 the value 0x201.
Words wordsOf(const BYTE* bytes) {
  Words words{};
  for (DWORD i = 0; i < RSA_WORD_COUNT; ++i) words[i] = LoadLittleEndian32(bytes + 4 * i);
  return words;
}

}  // namespace

// The serial is read once, here, so the lock's name stays fixed for this object and its clones.
// Without a device the serial is empty, and such objects all use the bare prefix as the name.
CCryptoImpl::CCryptoImpl(CUFDImpl* device)
    : CKAVAPI(NAME, device), m_lock(std::make_shared<CNamedMutex>((LOCK_PREFIX + serialOf(device)).c_str())) {}

std::unique_ptr<CKAVAPI> CCryptoImpl::clone() const { return std::make_unique<CCryptoImpl>(*this); }

STATUS CCryptoImpl::getHwConfig(DWORD& state) {
  if (!getDevice()) return STATUS_COMMUNICATION_FAILURE;
  CDriveHandle handle(*getDevice());
  if (!handle.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  if (DriveFirmware(getDevice()) >= CVersion(CONFIGURATION_FIRMWARE))
    return getConfigurationCryptoState(state, handle);
  CKAVGetHwConfigCommand command;
  if (!ExecutePrivateCommand(handle, command)) return STATUS_COMMUNICATION_FAILURE;
  state = reportedState(command.getWord0());
  return STATUS_OK;
}

STATUS CCryptoImpl::getConfigurationCryptoState(DWORD& state, CDeviceHandle& handle) {
  CKAVGetConfigurationCommand command;
  if (!ExecutePrivateCommand(handle, command)) return STATUS_COMMUNICATION_FAILURE;
  // Word 2 of the reply starts at byte 8, four bytes to a word.
  state = reportedState(ReplyDword(command, 4 * CRYPTO_STATE_WORD));
  return STATUS_OK;
}

STATUS CCryptoImpl::checkCryptoAvailable() {
  DWORD state = 0;
  const STATUS status = getHwConfig(state);
  if (status != STATUS_OK) return status;
  return state == CRYPTO_STATE_UNAVAILABLE ? STATUS_NOT_SUPPORTED : STATUS_OK;
}

STATUS CCryptoImpl::getPublicKey(BYTE* publicKey) {
  if (!publicKey) return STATUS_WRONG_PARAMETERS;
  if (!getDevice()) return STATUS_COMMUNICATION_FAILURE;
  CDriveHandle handle(*getDevice());
  CKAVGetPublicKeyCommand command;
  // A handle that did not open, a failed command and a reply without the full modulus all end as
  // null here, so the caller's buffer is written only on success.
  const BYTE* modulus =
      handle.isOpen() && ExecutePrivateCommand(handle, command) ? ReplyBytes(command, 0, BLOCK_SIZE) : nullptr;
  if (!modulus) return STATUS_COMMUNICATION_FAILURE;
  std::copy_n(modulus, BLOCK_SIZE, publicKey);
  return STATUS_OK;
}

STATUS CCryptoImpl::getChallenge(const BYTE* challenge, BYTE* answer) {
  if (!challenge || !answer) return STATUS_WRONG_PARAMETERS;
  if (!getDevice()) return STATUS_COMMUNICATION_FAILURE;
  const CNamedMutexLock lock(*m_lock);
  // The closing 0x109 would end a session that another thread or process has open.
  CNamedMutex sessionMutex((CKAVSecureSession::LOCK_PREFIX + getDevice()->serialNumber()).c_str());
  // Both locks are held until the return, which keeps the three commands below together as one
  // exchange.
  const CNamedMutexLock sessionLock(sessionMutex);
  if (!lock.isLocked() || !sessionLock.isLocked()) return STATUS_COMMUNICATION_FAILURE;
  CDriveHandle handle(*getDevice());
  if (!handle.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  CKAVSetRandomChallengeCommand send(challenge);
  CKAVGetWebRandomChallengeCommand reply;
  CKAVTerminateEncSessionCommand end;
  // The order matters: the challenge is sent, the answer fetched, and only then the session state
  // ended. The first failure stops the chain. The answer stays in the reply object, so it can be
  // read after the session has ended.
  if (!ExecutePrivateCommand(handle, send) || !ExecutePrivateCommand(handle, reply) ||
      !ExecutePrivateCommand(handle, end))
    return STATUS_COMMUNICATION_FAILURE;
  const BYTE* bytes = ReplyBytes(reply, 0, BLOCK_SIZE);
  if (!bytes) return STATUS_COMMUNICATION_FAILURE;
  std::copy_n(bytes, BLOCK_SIZE, answer);
  return STATUS_OK;
}

STATUS CCryptoImpl::verifyExp3(const BYTE* value, const BYTE* expected, const BYTE* modulus) {
  if (!value || !expected || !modulus) return STATUS_WRONG_PARAMETERS;
  const CNamedMutexLock lock(*m_lock);
  if (!lock.isLocked()) return STATUS_COMMUNICATION_FAILURE;
  // The check runs entirely on the host: the numbers become words for the arithmetic, and the
  // result is turned back into bytes to be compared in the caller's order.
  const Words x = wordsOf(value);
  const Words n = wordsOf(modulus);
  Words result{};
  if (!RsaPublicEncryptExp3(x.data(), n.data(), result.data())) return STATUS_WRONG_PARAMETERS;
  TSecureArray<BYTE, BLOCK_SIZE> bytes{};
  for (DWORD i = 0; i < RSA_WORD_COUNT; ++i) StoreLittleEndian32(bytes.data() + 4 * i, result[i]);
  // With the least significant byte first, the byte left out is the most significant one, so the
  // last byte of the expected value has no effect.
  return std::equal(bytes.begin(), bytes.begin() + COMPARED_SIZE, expected) ? STATUS_OK : STATUS_ERROR;
}

STATUS CCryptoImpl::generateKeyPair(BYTE* modulus, BYTE* privateKey) {
  if (!modulus || !privateKey) return STATUS_WRONG_PARAMETERS;
  SeedRandomForThread();
  // The firmware picks the exponent, so a pair made for a drive below 4.3 has a different public
  // exponent from one made for a newer drive.
  const bool small = DriveFirmware(getDevice()) >= CVersion(CONFIGURATION_FIRMWARE);
  static constexpr BYTE EXPONENT_3[] = {0x03};
  static constexpr BYTE EXPONENT_65537[] = {0x01, 0x00, 0x01};
  const bool made = small ? RsaGenerateKeyPair(modulus, privateKey, EXPONENT_3, sizeof EXPONENT_3, false)
                          : RsaGenerateKeyPair(modulus, privateKey, EXPONENT_65537, sizeof EXPONENT_65537, true);
  if (made) return STATUS_OK;
  // Both outputs are cleared so that no part of a key is left behind for a caller who ignores the
  // status.
  std::fill_n(modulus, BLOCK_SIZE, BYTE{0});
  std::fill_n(privateKey, PRIVATE_KEY_SIZE, BYTE{0});
  VORN_LOG(LOG_ERROR, "CCryptoImpl::generateKeyPair - the key pair was not made");
  return STATUS_COMMUNICATION_FAILURE;
}

STATUS CCryptoImpl::getRandom(BYTE* buffer, LONG length) {
  if (!buffer || length <= 0) return STATUS_WRONG_PARAMETERS;
  if (!getDevice()) return STATUS_COMMUNICATION_FAILURE;
  CDriveHandle handle(*getDevice());
  if (!handle.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  const auto total = static_cast<DWORD>(length);
  // Each round asks the drive for a fresh block and keeps only what is still needed: a length of
  // 100 takes two commands, using 64 bytes of the first and 36 of the second. If a later round
  // fails, the bytes already copied stay in the buffer.
  for (DWORD done = 0; done < total;) {
    CKAVGenRandomNumberCommand command;
    const BYTE* random = ExecutePrivateCommand(handle, command) ? ReplyBytes(command, 0, BLOCK_SIZE) : nullptr;
    if (!random) return STATUS_COMMUNICATION_FAILURE;
    const DWORD taken = std::min(BLOCK_SIZE, total - done);
    std::copy_n(random, taken, buffer + done);
    done += taken;
  }
  return STATUS_OK;
}

STATUS CCryptoImpl::getRandomGated(BYTE* buffer, LONG length) {
  if (!buffer || length <= 0) return STATUS_WRONG_PARAMETERS;
  // The arguments are checked first, so a null buffer is reported as a wrong parameter even on
  // older firmware.
  if (DriveFirmware(getDevice()) < CVersion(CONFIGURATION_FIRMWARE)) return STATUS_NOT_SUPPORTED;
  return getRandom(buffer, length);
}

STATUS CCryptoImpl::runTokenOperation1(const BYTE* key, const BYTE* input, BYTE* output, LONG length) {
  return processEncryptionToken(1, key, input, output, length);
}

STATUS CCryptoImpl::runTokenOperation0(const BYTE* key, const BYTE* input, BYTE* output, LONG length) {
  return processEncryptionToken(0, key, input, output, length);
}

STATUS CCryptoImpl::processEncryptionToken(WORD operation, const BYTE* key, const BYTE* input, BYTE* output,
                                           LONG length) {
  // The state is read before the crypto lock is taken, through a handle of its own that is closed
  // again by the time the processing handle opens.
  DWORD state = 0;
  if (const STATUS status = getHwConfig(state); status != STATUS_OK) return status;
  if (state == CRYPTO_STATE_UNAVAILABLE) return STATUS_NOT_SUPPORTED;
  if (length <= 0 || !key || !input || !output) return STATUS_WRONG_PARAMETERS;
  const auto total = static_cast<DWORD>(length);
  // A length of 520 leaves 8 over 512 and is refused in state 0, but is a multiple of 8 and passes
  // in states 1 and 2, where it runs as rounds of 512 and 8 bytes.
  if (total % (state == 0 ? STATE_0_ALIGNMENT : ALIGNMENT) != 0) return STATUS_WRONG_PARAMETERS;
  const CNamedMutexLock lock(*m_lock);
  if (!lock.isLocked() || !getDevice()) return STATUS_COMMUNICATION_FAILURE;
  CDriveHandle handle(*getDevice());
  if (!handle.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  for (DWORD offset = 0; offset < total;) {
    const auto chunk = static_cast<WORD>(std::min(TOKEN_CHUNK, total - offset));
    // The key, operation and chunk length go with every round. The result is fetched by a second
    // command, so the lock must cover the pair, or another caller's chunk could come between them.
    CKAVEncryptionTokenCommand send(operation, chunk, key);
    send.setData(input + offset, chunk);
    CKAVReadEncryptionTokenCommand result(chunk);
    const BYTE* processed = nullptr;
    if (result.setDataSize(chunk) && ExecutePrivateCommand(handle, send) && ExecutePrivateCommand(handle, result))
      processed = ReplyBytes(result, 0, chunk);
    if (!processed) return STATUS_COMMUNICATION_FAILURE;
    // A chunk is written out only after its input has been sent, so output may be the same buffer
    // as input.
    std::copy_n(processed, chunk, output + offset);
    offset += chunk;
  }
  return STATUS_OK;
}

}  // namespace vorn::kav
