/*
 * Writes images into the drive's CD domain, locks and unlocks that domain, and reports its size
 * and record. The path and memory overloads of burnImage wrap their source in a stream and meet in
 * the stream overload, which checks privilege, sizes and lock state before writeImage sends
 * blocks. Domain data comes from the configuration service, which must be present on the same
 * device. For a locked domain, unlocking and writing go through the CD-owners session, which has
 * to be open beforehand.
 */
#include "q5/CDServiceImpl.h"

#include <algorithm>

#include "commands/MemoryStreamBuf.h"
#include "commands/Q5CDCommands.h"
#include "commands/Q5SecureSessionCommands.h"
#include "core/ServiceOf.h"
#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "q5/ConfigServiceImpl.h"
#include "q5/OwnHandle.h"
#include "q5/SecureSessionExec.h"
#include "q5/ServiceDiscoveryImpl.h"
#include "transport/ByteOrder.h"
#include "transport/DeviceHandleGuard.h"
#include "transport/PrivateExec.h"
#include "vorn/FStreamUnicodeSupport.h"

namespace vorn::q5 {

namespace {

constexpr ULONGLONG SECTOR_SIZE = 512;
// The block size is a power of two, so the mask keeps the remainder: 4096 & 2047 is 0, while 5000
// & 2047 is 904 and is refused.
constexpr DWORD MEMORY_IMAGE_UNIT_MASK = Q5_CD_BLOCK_SIZE - 1;

using CCDOwnersExec = TQ5SecureSessionExec<CQ5PSSStartCDOwnersSecureSessionCmd, CQ5PrivateCommand>;

bool userMode() { return !TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(PRIVILEGE_O); }

// The stream's length from its start; false when it cannot be positioned.
bool measure(std::istream& image, ULONGLONG& size) {
  // The end position is the length. The stream is put back to the start because writeImage reads
  // from wherever it stands.
  image.seekg(0, std::ios_base::end);
  const std::streamoff end = image.tellg();
  image.seekg(0, std::ios_base::beg);
  if (end < 0 || !image) return false;
  size = static_cast<ULONGLONG>(end);
  return true;
}

}  // namespace

CCDServiceImpl::CCDServiceImpl(WORD version, CUFDImpl* device) : CServiceImpl(SERVICE_ID, version, device) {}

std::unique_ptr<CKAVAPI> CCDServiceImpl::clone() const { return std::make_unique<CCDServiceImpl>(*this); }

STATUS CCDServiceImpl::getCDInfo(CQ5CDInfo& info) {
  auto* pSDImpl = ServiceOf<CServiceDiscoveryImpl>(getDevice());
  kav_assert(pSDImpl);
  if (!pSDImpl) return STATUS_ERROR;
  BYTE record[CD_RECORD_LENGTH] = {};
  DWORD length = 0;
  if (const STATUS status = getServiceRootSpecificFields(SERVICE_ID, record, CD_RECORD_LENGTH, length);
      status != STATUS_OK)
    return status;
  // A shorter record would leave zeros from the initialiser in the fields, so the length must
  // match exactly.
  if (length != CD_RECORD_LENGTH) return STATUS_WRONG_RECORD_LENGTH;
  // The low byte comes first: bytes 34 12 (hex) load as 0x1234.
  info.value1 = LoadLittleEndian16(record);
  info.value2 = LoadLittleEndian16(record + 2);
  info.value3 = LoadLittleEndian16(record + 4);
  info.byte1 = record[6];
  info.byte2 = record[7];
  std::copy_n(record + 8, sizeof info.bytes, info.bytes);
  return STATUS_OK;
}

STATUS CCDServiceImpl::getCDDomains(CDomainsContainer& domains) {
  auto* pConfigService = ServiceOf<CConfigServiceImpl>(getDevice());
  kav_assert(pConfigService);
  if (!pConfigService) return STATUS_ERROR;
  return pConfigService->getDomainsOfType(DT_CD, domains);
}

STATUS CCDServiceImpl::lockCD(CDomainAddress& address, const BYTE* modulus, const BYTE* exponent) {
  const BYTE index = address.resolveIndex(*getDevice());
  if (const STATUS status = CConfigServiceImpl::ValidateDomain(getDevice(), index, DT_CD); status != STATUS_OK)
    return status;
  if (!modulus || !exponent) return STATUS_WRONG_PARAMETERS;
  COwnHandle handle(getDevice());
  CDeviceHandleGuard guard(handle);
  bool locked = false;
  // A failed flag read is reported as a communication failure, not as unlocked, so no lock command
  // follows an unknown state.
  if (!guard.isOpen() || isCDLocked(address, locked) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  if (locked) {
    VORN_LOG(LOG_ERROR, "CCDServiceImpl::lockCD - the CD domain is locked already");
    return STATUS_WRONG_DEVICE_STATE;
  }
  CQ5CDLockCmd command(index, modulus, exponent);
  return ExecutePrivateCommand(handle, command) ? STATUS_OK : STATUS_COMMUNICATION_FAILURE;
}

STATUS CCDServiceImpl::unlockCD(CDomainAddress& address) {
  const BYTE index = address.resolveIndex(*getDevice());
  if (const STATUS status = CConfigServiceImpl::ValidateDomain(getDevice(), index, DT_CD); status != STATUS_OK)
    return status;
  COwnHandle handle(getDevice());
  CDeviceHandleGuard guard(handle);
  bool locked = false;
  if (!guard.isOpen() || isCDLocked(address, locked) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  if (!locked) {
    VORN_LOG(LOG_ERROR, "CCDServiceImpl::unlockCD - the CD domain is not locked");
    return STATUS_WRONG_DEVICE_STATE;
  }
  CQ5CDUnlockCmd command(index);
  // Unlike the lock command, this one is wrapped in the owners' session, which returns its own
  // status when the session is not there.
  return CCDOwnersExec(getDevice())(address, command, handle);
}

STATUS CCDServiceImpl::getCDDomainSize(CDomainAddress& address, ULONGLONG& size) {
  const BYTE index = address.resolveIndex(*getDevice());
  if (const STATUS status = CConfigServiceImpl::ValidateDomain(getDevice(), index, DT_CD); status != STATUS_OK)
    return status;
  size = 0;
  auto* pConfigService = ServiceOf<CConfigServiceImpl>(getDevice());
  kav_assert(pConfigService);
  if (!pConfigService) return STATUS_ERROR;
  Q5DomainRecord record;
  if (const STATUS status = pConfigService->getDomainCfg(index, record); status != STATUS_OK) return status;
  // Widened before multiplying: 8388608 sectors times 512 is 4294967296 bytes, which no longer
  // fits in 32 bits.
  size = ULONGLONG{record.sectors} * SECTOR_SIZE;
  return STATUS_OK;
}

STATUS CCDServiceImpl::burnImage(CDomainAddress& address, std::istream& image, CProgressCallback* progress) {
  // The other two overloads end here, so this test covers them too, though they check their own
  // arguments first.
  if (userMode()) {
    VORN_LOG(LOG_ERROR, "CCDServiceImpl::burnImage --- this method is not supported in user mode");
    return STATUS_NOT_ADMIN;
  }
  // Sizes are 64-bit: a CD domain of 2 GiB or more takes images of any size
  // up to its own.
  ULONGLONG size = 0;
  // A size of 0 must stop here because writeImage divides by it for the progress value.
  if (!measure(image, size) || size == 0) {
    VORN_LOG(LOG_ERROR, "CCDServiceImpl::burnImage - the image is empty or cannot be read");
    return STATUS_WRONG_PARAMETERS;
  }
  const BYTE index = address.resolveIndex(*getDevice());
  if (const STATUS status = CConfigServiceImpl::ValidateDomain(getDevice(), index, DT_CD); status != STATUS_OK)
    return status;
  auto* pConfigService = ServiceOf<CConfigServiceImpl>(getDevice());
  kav_assert(pConfigService);
  if (!pConfigService) {
    VORN_LOG(LOG_ERROR, "CCDServiceImpl::burnImage - failed to get config service implementation");
    return STATUS_INTERNAL_ERROR;
  }
  Q5DomainRecord record;
  if (const STATUS status = pConfigService->getDomainCfg(index, record); status != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "CCDServiceImpl::burnImage - failed to get domain configuration");
    return status;
  }
  const ULONGLONG domainBytes = ULONGLONG{record.sectors} * SECTOR_SIZE;
  // Checked before the first write, so an image that is too large leaves the domain's contents
  // untouched.
  if (domainBytes < size) {
    VORN_LOG(LOG_ERROR, "CCDServiceImpl::burnImage - domain configuration size %I64d is smaller then image size %I64d",
             static_cast<LONGLONG>(domainBytes), static_cast<LONGLONG>(size));
    return STATUS_WRONG_PARAMETERS;
  }
  COwnHandle handle(getDevice());
  // An address given by index alone has no letter: the drive's default path.
  if (!handle.isOpen() && address.getMountPoint()[0]) handle.openByLetter(address.getMountPoint());
  CDeviceHandleGuard guard(handle);
  // The lock state is read once and decides how the blocks of this image are sent.
  bool locked = false;
  if (!guard.isOpen() || isCDLocked(address, locked) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  CProgressCallbackSafeProxy safeProgress(progress);
  // A null callback stays null instead of becoming a proxy around nothing, so writeImage can skip
  // progress with one test.
  return writeImage(address, index, handle, image, locked, size, progress ? &safeProgress : nullptr);
}

STATUS CCDServiceImpl::burnImage(CDomainAddress& address, LPCWSTR imagePath, CProgressCallback* progress) {
  if (!imagePath || !imagePath[0]) {
    VORN_LOG(LOG_ERROR, "CCDServiceImpl::burnImage - image file path is empty");
    return STATUS_WRONG_PARAMETERS;
  }
  // Binary mode matters: text mode would translate line ends and stop at a Ctrl-Z byte inside the
  // image.
  ifstream_unicode file(imagePath, std::ios_base::in | std::ios_base::binary);
  if (!file.is_open() || file.peek() == std::istream::traits_type::eof()) {
    VORN_LOG(LOG_ERROR, "CCDServiceImpl::burnImage - failed to open image file %s", imagePath);
    return STATUS_WRONG_PARAMETERS;
  }
  return burnImage(address, static_cast<std::istream&>(file), progress);
}

STATUS CCDServiceImpl::burnImage(CDomainAddress& address, const BYTE* image, DWORD length,
                                 CProgressCallback* progress) {
  if (!image || (length & MEMORY_IMAGE_UNIT_MASK) != 0) return STATUS_WRONG_PARAMETERS;
  // The buffer and the stream live on this stack frame, which is enough because burnImage returns
  // only after the last block.
  CMemoryStreamBuf buffer(image, length);
  std::istream stream(&buffer);
  return burnImage(address, stream, progress);
}

STATUS CCDServiceImpl::isCDLocked(CDomainAddress& address, bool& locked) {
  // The result is false on failure as well, so callers must look at the status before they trust
  // it.
  locked = false;
  auto* pConfigService = ServiceOf<CConfigServiceImpl>(getDevice());
  kav_assert(pConfigService);
  if (!pConfigService) return STATUS_INTERNAL_ERROR;
  WORD flags = 0;
  const STATUS status = pConfigService->getDomainFlags(address, flags);
  if (status == STATUS_OK) locked = (flags & DOMAIN_CD_LOCKED) != 0;
  return status;
}

// Reads the stream chunk by chunk into one reused command and sends it, plainly or in the session.
// A failure midway returns at once and leaves the earlier blocks on the drive.
STATUS CCDServiceImpl::writeImage(CDomainAddress& address, BYTE index, CDeviceHandle& handle, std::istream& image,
                                  bool locked, ULONGLONG size, CProgressCallback* progress) {
  CQ5CDWriteBuffer command(index, 0, m_blocksPerCommand);
  // The bytes per block are derived from the command's own buffer, so they follow the command if
  // its block size changes.
  const DWORD block = command.getDataSize() / m_blocksPerCommand;
  CCDOwnersExec inSession(getDevice());
  ULONGLONG written = 0;
  DWORD lba = 0;
  // peek finds the end before a read is tried, so the loop body has at least one byte to handle.
  while (image.peek() != std::istream::traits_type::eof()) {
    image.read(reinterpret_cast<char*>(command.getData()), command.getDataSize());
    const auto n = static_cast<DWORD>(image.gcount());
    written += n;
    // The length is tested per chunk, not up front. With one block per command, a 5000-byte stream
    // sends two blocks of 2048 and is refused at the remaining 904 bytes.
    if (n % block != 0) {
      VORN_LOG(LOG_ERROR, "CCDServiceImpl::burnImage - the image does not end on a whole block");
      return STATUS_WRONG_PARAMETERS;
    }
    // Only the last chunk is shorter, and only with more than one block per
    // command.
    std::unique_ptr<CQ5CDWriteBuffer> shorter;
    CQ5CDWriteBuffer* current = &command;
    if (n < command.getDataSize()) {
      // A command's block count is fixed when it is built. With 4 blocks per command and an image
      // of 6, the second read returns 2 blocks and needs a new command for 2 blocks at address 4.
      shorter = std::make_unique<CQ5CDWriteBuffer>(index, lba, n / block);
      std::copy_n(command.getData(), n, shorter->getData());
      current = shorter.get();
    }
    // The reused command was built with address 0, so it needs the current address before each
    // send.
    current->setLBA(lba);
    if (!locked) {
      if (!ExecutePrivateCommand(handle, *current)) return STATUS_COMMUNICATION_FAILURE;
    } else if (const STATUS status = inSession(address, *current, handle); status != STATUS_OK) {
      VORN_LOG(LOG_ERROR, "CCDServiceImpl::burnImage - failed to send transfer encrypted");
      return status;
    }
    // Truncated, so that 100 comes with the last block only.
    if (progress) progress->onProgress(static_cast<WORD>(written * 100 / size));
    // The address counts blocks, not bytes, and advances by what was sent.
    lba += n / block;
  }
  VORN_LOG(LOG_INFO, "CCDServiceImpl::burnImage - The total number of burning bytes is: %I64d",
           static_cast<LONGLONG>(written));
  return STATUS_OK;
}

}  // namespace vorn::q5
