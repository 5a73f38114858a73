/*
 * Asks the drive which services it offers and keeps the answer as an immutable list behind a
 * shared pointer. Readers go through discoveredList, which runs performServiceDiscovery while the
 * list is empty; install then swaps the new list in under the mutex. Since a published list does
 * not change, a reader can use its own pointer without the lock. getServices hands out bare
 * iterators instead, so m_handedOut and m_superseded keep their list alive.
 */
#include "q5/ServiceDiscoveryImpl.h"

#include <algorithm>
#include <utility>

#include "commands/Q5ServiceCommands.h"
#include "core/MutexLock.h"
#include "core/SimpleSingleton.h"
#include "core/UFDImpl.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "traits/DriveHandle.h"
#include "transport/ByteOrder.h"
#include "transport/PrivateExec.h"
#include "vorn/Version.h"

namespace vorn::q5 {
namespace {

constexpr DWORD VERSION_QUERY_LENGTH = 6;
constexpr DWORD LISTING_QUERY_LENGTH = 10;
constexpr DWORD DEVICE_RECORD_LENGTH = 39;
// Byte layout of the record: flags at 10, value1 at 11 and 12, value2 at 13 and 14, the id from
// 15, value3 at 35 to 38, which ends the 39 bytes.
constexpr DWORD FLAGS_OFFSET = 10;
constexpr DWORD VALUE1_OFFSET = 11;
constexpr DWORD VALUE2_OFFSET = 13;
constexpr DWORD ID_OFFSET = 15;
constexpr DWORD VALUE3_OFFSET = 35;
constexpr DWORD VERSION_TEXT_LENGTH = 32;
constexpr Q5ServiceRecord FIPS_SERVICE{26, 1};

// The records of a listing reply, from the first.
Q5ServiceList walk(CQ5_SD_QueryService_Cmd& listing) {
  Q5ServiceList services;
  listing.firstRecord();
  do {
    const LONG id = listing.getServiceId();
    const LONG version = listing.getServiceVersion();
    // Held as LONG so that a negative answer stays apart from the WORD range, where 65535 is a
    // valid number. The first record is tested here too, as the result of firstRecord() is not
    // looked at; records gathered so far are kept.
    if (id < 0 || version < 0) break;
    services.push_back({static_cast<WORD>(id), static_cast<WORD>(version)});
  } while (listing.nextRecord());
  return services;
}

bool isFipsFirmware(const CVersion& version) { return version >= CVersion(L"6.6") && version < CVersion(L"6.7"); }

}  // namespace

// m_list starts as an empty list, not null, so the readers can dereference it unchecked.
CServiceDiscoveryImpl::CServiceDiscoveryImpl(WORD version, CUFDImpl* device)
    : CServiceImpl(SERVICE_ID, version, device), m_list(std::make_shared<const Q5ServiceList>()) {}

// The copy gets a list object of its own and starts with nothing handed out: iterators taken from
// the source stay tied to the source's lifetime. The source's mutex is held because install() may
// be replacing its pointer.
CServiceDiscoveryImpl::CServiceDiscoveryImpl(const CServiceDiscoveryImpl& other) : CServiceImpl(other) {
  const CMutexLock lock(other.m_mutex);
  m_list = std::make_shared<const Q5ServiceList>(*other.m_list);
}

CServiceDiscoveryImpl::~CServiceDiscoveryImpl() = default;

std::unique_ptr<CKAVAPI> CServiceDiscoveryImpl::clone() const {
  return std::make_unique<CServiceDiscoveryImpl>(*this);
}

STATUS CServiceDiscoveryImpl::getServiceDiscoveryVersion(WORD& version, CUFDImpl& device) {
  CDriveHandle handle(device);
  if (!handle.isOpen()) {
    VORN_LOG(LOG_ERROR, "CServiceDiscoveryImpl::getServiceDiscoveryVersion(): Cannot open handle to device");
    return STATUS_COMMUNICATION_FAILURE;
  }
  if (TSimpleSingleton<CPlatformFactory, 1>::instance().getPlatformCode() == PLATFORM_WIN2K_SP4) {
    CQ5_SD_QueryService_Cmd first(SERVICE_ID, VERSION_QUERY_LENGTH, false);
    first.setSingleReply(true);
    if (!ExecutePrivateCommand(handle, first)) return STATUS_COMMUNICATION_FAILURE;
  }
  CQ5_SD_QueryService_Cmd query(SERVICE_ID, VERSION_QUERY_LENGTH, false);
  if (!ExecutePrivateCommand(handle, query)) return STATUS_COMMUNICATION_FAILURE;
  const LONG root = query.getRootVersion();
  if (root < 0) return STATUS_COMMUNICATION_FAILURE;
  version = static_cast<WORD>(root);
  return STATUS_OK;
}

STATUS CServiceDiscoveryImpl::performServiceDiscovery() {
  if (!getDevice()) return STATUS_COMMUNICATION_FAILURE;
  CDriveHandle handle(*getDevice());
  if (!handle.isOpen()) {
    VORN_LOG(LOG_ERROR, "CServiceDiscoveryImpl::performServiceDiscovery(): Cannot open handle to device");
    return STATUS_COMMUNICATION_FAILURE;
  }
  CQ5_SD_QueryService_Cmd probe(SERVICE_ID, LISTING_QUERY_LENGTH, true);
  if (!ExecutePrivateCommand(handle, probe)) {
    VORN_LOG(LOG_ERROR, "CServiceDiscoveryImpl::performServiceDiscovery(): Execution of query command failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  const LONGLONG length = probe.getRecordLength();
  // Checked before the cast to DWORD, which then cannot lose bits: 1024 passes, 0 and 1025 are
  // refused.
  if (length <= 0 || length > MAX_LISTING_LENGTH) {
    // Clamped so the value fits %d: a length of -7 is logged as -1, 5000000000 as 1025.
    VORN_LOG(LOG_ERROR, "CServiceDiscoveryImpl::performServiceDiscovery(): got illegal length: %d",
             static_cast<int>(std::clamp<LONGLONG>(length, -1, MAX_LISTING_LENGTH + 1)));
    return STATUS_WRONG_RECORD_LENGTH;
  }
  CQ5_SD_QueryService_Cmd listing(SERVICE_ID, static_cast<DWORD>(length), true);
  if (!ExecutePrivateCommand(handle, listing)) {
    VORN_LOG(LOG_ERROR, "CServiceDiscoveryImpl::performServiceDiscovery(): Execution of query command failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  auto services = std::make_shared<Q5ServiceList>(walk(listing));
  WCHAR text[VERSION_TEXT_LENGTH] = {};
  DWORD textLength = VERSION_TEXT_LENGTH;
  const STATUS firmware = getDevice()->getVersion(text, textLength);
  if (firmware == STATUS_OK && isFipsFirmware(CVersion(text))) services->push_back(FIPS_SERVICE);
  // Taken before the move, after which the services pointer is null.
  const auto count = static_cast<int>(services->size());
  // Installed before the firmware status is returned, so the drive's own records are available
  // even when the version could not be read; the FIPS record is then not added.
  install(std::move(services));
  if (firmware != STATUS_OK) return firmware;
  VORN_LOG(LOG_INFO, "CServiceDiscoveryImpl::performServiceDiscovery(): %d services were discovered", count);
  return STATUS_OK;
}

void CServiceDiscoveryImpl::install(ListPtr list) {
  const CMutexLock lock(m_mutex);
  // Bare iterators do not keep a list alive, so one that was handed out moves to m_superseded;
  // otherwise the old list goes with its last ListPtr.
  if (m_handedOut) m_superseded.push_back(std::move(m_list));
  m_list = std::move(list);
  m_handedOut = false;
}

STATUS CServiceDiscoveryImpl::discoveredList(ListPtr& list) {
  {
    const CMutexLock lock(m_mutex);
    list = m_list;
  }
  if (!list->empty()) return STATUS_OK;
  // Called with the mutex free, since it runs drive commands and install() takes the lock itself.
  // A discovery that finds no services succeeds and leaves the list empty, so the next reader asks
  // the drive again.
  const STATUS status = performServiceDiscovery();
  if (status != STATUS_OK) return status;
  const CMutexLock lock(m_mutex);
  list = m_list;
  return STATUS_OK;
}

STATUS CServiceDiscoveryImpl::getServicesCount(DWORD& count) {
  ListPtr list;
  const STATUS status = discoveredList(list);
  if (status == STATUS_OK) count = static_cast<DWORD>(list->size());
  return status;
}

STATUS CServiceDiscoveryImpl::getServices(Q5ServiceList::const_iterator& first, Q5ServiceList::const_iterator& end) {
  ListPtr list;
  const STATUS status = discoveredList(list);
  if (status != STATUS_OK) return status;
  // Flag and iterators belong in one hold: an install() between them would clear the flag and
  // leave the iterators on a list that is not kept.
  const CMutexLock lock(m_mutex);
  // The list may have been replaced since it was read: hand out the current one.
  m_handedOut = true;
  first = m_list->begin();
  end = m_list->end();
  return STATUS_OK;
}

STATUS CServiceDiscoveryImpl::copyServices(Q5ServiceList& services) {
  ListPtr list;
  const STATUS status = discoveredList(list);
  if (status == STATUS_OK) services.insert(services.end(), list->begin(), list->end());
  return status;
}

STATUS CServiceDiscoveryImpl::getDeviceInfo(CDeviceInfo& info) {
  BYTE record[DEVICE_RECORD_LENGTH] = {};
  DWORD length = 0;
  const STATUS status = getServiceDescriptor(SERVICE_ID, record, DEVICE_RECORD_LENGTH, length, false);
  if (status != STATUS_OK) return status;
  // Offsets up to 38 are read below, so a shorter record must stop here.
  if (length != DEVICE_RECORD_LENGTH) return STATUS_WRONG_RECORD_LENGTH;
  // A flags byte of 0x05 gives flagA and flagC true, flagB false.
  info.flagA = (record[FLAGS_OFFSET] & 0x01) != 0;
  info.flagB = (record[FLAGS_OFFSET] & 0x02) != 0;
  info.flagC = (record[FLAGS_OFFSET] & 0x04) != 0;
  info.value1 = LoadLittleEndian16(record + VALUE1_OFFSET);
  info.value2 = LoadLittleEndian16(record + VALUE2_OFFSET);
  info.value3 = LoadLittleEndian32(record + VALUE3_OFFSET);
  // A descriptor was read: the device is known.
  CUniqueIDRetriever().GetUnique(*getDevice(), record + ID_OFFSET, info.uniqueId);
  return STATUS_OK;
}

}  // namespace vorn::q5
