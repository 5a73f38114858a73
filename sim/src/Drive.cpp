/*
 * Runs host commands against a simulated drive and keeps its state. A command passes the
 * attachment check and the fault rules, then reaches the vendor table or the SCSI responder, and
 * ends as one journal entry. One mutex covers commands and state changes; detach listeners have
 * their own and are called after the first is released. Saving writes a folder of images plus a
 * text file, and loading builds a fresh drive and lays the saved state over it. Leaving the bus
 * ends the session; attaching again raises unit attention on the LUNs that are not in the
 * not-ready state.
 */
#include "sim/Drive.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "CommandReply.h"
#include "DriveDescriptionFile.h"
#include "FirmwareTables.h"
#include "ScsiResponder.h"
#include "SessionFirmware.h"
#include "VendorFraming.h"
#include "platform/Machine.h"
#include "kav/KavAreas.h"
#include "kav/KavCdWrites.h"
#include "q5/Q5PrivateArea.h"
#include "sim/FileStore.h"
#include "sim/MemoryStore.h"
#include "sim/StateError.h"

namespace sim {

namespace {

// Stands in for a request timeout of 0.
constexpr std::uint32_t kDefaultTimeoutMs = 10000;
constexpr std::size_t kMaxCdbLength = 16;

std::uint64_t machineNowMs() { return platform::Machine::instance().clock().nowMs(); }

// Converts machine time to real time before sleeping. applyFaults calls this with the command lock
// held, so a delayed command holds back the others too.
void waitMachineMs(std::uint32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(platform::Machine::instance().clock().toReal(ms));
}

// Returns one store per LUN in LUN order, because the constructor pairs them by index. Validation
// comes first, as the sizes below are computed from the description.
std::vector<std::unique_ptr<LunStore>> storesFor(const DriveDescription& description) {
  description.validate();
  std::vector<std::unique_ptr<LunStore>> stores;
  for (const auto& lun : description.luns) {
    const std::uint64_t bytes = lun.blocks * blockSizeOf(lun.kind);
    if (lun.file) {
      stores.push_back(std::make_unique<FileStore>(*lun.file, bytes));
    } else {
      stores.push_back(std::make_unique<MemoryStore>(bytes));
    }
  }
  return stores;
}

// A block longer than the entry's array is cut, so an oversized CDB still gets journaled before
// executeLocked refuses it.
void recordBlock(JournalEntry& entry, std::span<const std::uint8_t> block) {
  entry.blockLength = static_cast<std::uint8_t>(std::min(block.size(), entry.blockBytes.size()));
  std::copy_n(block.begin(), entry.blockLength, entry.blockBytes.begin());
}

// The SCSI view of a vendor command's end.
std::optional<Sense> vendorSense(const VendorOutcome& outcome, std::uint32_t lastError) {
  switch (outcome.verdict) {
    case VendorVerdict::UnknownCode:
      return sense::invalidOpcode();
    case VendorVerdict::BadDataPhase:
      return sense::invalidFieldInCdb();
    case VendorVerdict::Done:
      break;
  }
  // This status is nonzero as well, so it has to be tested before the general failure; otherwise
  // the host would get the vendor-specific key instead of 07/27/00.
  if (outcome.status == kStatusDataProtect) return sense::writeProtected();
  if (outcome.status != 0) return sense::firmwareError(lastError);
  return std::nullopt;
}

// The reply is null when the transport failed and there is no SCSI answer; the entry's sense is
// then left as it was.
void finish(JournalEntry& entry, const platform::ScsiResult& result, const CommandReply* reply) {
  switch (result.transportError) {
    case platform::ScsiTransportError::None:
      entry.completion = result.status == platform::kScsiStatusGood ? Completion::Succeeded : Completion::Failed;
      break;
    case platform::ScsiTransportError::Timeout:
      entry.completion = Completion::TimedOut;
      break;
    case platform::ScsiTransportError::NoDevice:
      entry.completion = Completion::NoDevice;
      break;
    case platform::ScsiTransportError::BadRequest:
      entry.completion = Completion::BadRequest;
      break;
  }
  entry.scsiStatus = result.status;
  entry.transferred = result.transferred;
  if (reply && reply->sense) entry.sense = *reply->sense;
}

// Leaves leftBus alone: executeVendor sets it once it knows whether the command took the drive off
// the bus.
VendorReply replyOf(VendorReply::Kind kind, VendorStatus status = 0, std::optional<Sense> sense = {},
                    std::uint32_t transferred = 0) {
  VendorReply reply;
  reply.kind = kind;
  reply.status = status;
  reply.sense = sense;
  reply.transferred = transferred;
  return reply;
}

platform::ScsiResult transportFailure(platform::ScsiTransportError error, std::size_t length) {
  platform::ScsiResult result;
  result.transportError = error;
  // Nothing moved, so the whole buffer counts as residual.
  result.residual = static_cast<std::uint32_t>(length);
  return result;
}

platform::ScsiResult toResult(const CommandReply& reply, std::size_t length) {
  platform::ScsiResult result;
  result.transferred = reply.transferred;
  // Needs transferred to be at most length, or the unsigned difference wraps. A 512-byte buffer
  // with 100 bytes moved leaves 412.
  result.residual = static_cast<std::uint32_t>(length - reply.transferred);
  if (reply.sense) {
    result.status = platform::kScsiStatusCheckCondition;
    result.sense = reply.sense->fixed();
    result.senseLength = static_cast<std::uint8_t>(platform::kFixedSenseLength);
  }
  return result;
}

// The table of a drive whose LUNs are its only domains.
DomainTable tableOf(const std::vector<Lun>& luns) {
  // Entry i describes LUN i. Other code here counts on that when it uses one number as both domain
  // and LUN index.
  DomainTable table;
  for (const Lun& lun : luns) {
    table.push_back({lun.kind() == LunKind::Cd ? kDomainCd : kDomainRemovable,
                     lun.writeProtected() ? kDomainWriteProtected : std::uint16_t{0}, lunSectors(lun), 0});
  }
  return table;
}

// A saved table must give the saved LUNs, in order, before its other
// domains, and fit the flash.
bool tableFits(const DomainTable& table, const std::vector<Lun>& luns, std::uint32_t flash) {
  // Summed in 64 bits so that large sector counts cannot wrap around and slip under the flash
  // size.
  std::uint64_t total = 0;
  std::size_t lun = 0;
  for (const Domain& domain : table) {
    total += domain.sectors;
    if (!hasLun(domain.type)) continue;
    // A LUN's domain must sit at the LUN's own index. With a removable domain, one without a LUN
    // and then a CD, the CD is at position 2 while lun is 1, so the table is refused.
    if (lun >= luns.size() || lun != static_cast<std::size_t>(&domain - table.data())) return false;
    const Lun& l = luns[lun++];
    if ((l.kind() == LunKind::Cd) != (domain.type == kDomainCd) || lunSectors(l) != domain.sectors) return false;
  }
  // Also refuses a table that ran out before each LUN had its domain.
  return lun == luns.size() && total <= flash;
}

constexpr const char* kStateFileName = "drive.txt";
// The older family's areas that the LUNs show, in LUN order.
constexpr const char* kKavLunAreas = "firmware.kav.lunAreas";

// Written by save and compared by load, which refuses a state with another number.
constexpr std::uint64_t kStateFormat = 1;

// readLunState compares against the same words as literals, so a changed name must be changed
// there too.
constexpr std::pair<ReadyState, const char*> kReadyStates[] = {
    {ReadyState::Ready, "ready"}, {ReadyState::NotReady, "notready"}, {ReadyState::UnitAttention, "attention"}};

std::string lunKey(std::size_t index, const char* field) { return "lun." + std::to_string(index) + "." + field; }

void writeLunState(const Lun& lun, std::size_t index, StateFile& file) {
  for (const auto& [state, name] : kReadyStates) {
    if (state == lun.readyState()) file.set(lunKey(index, "state"), name);
  }
  // Only key, code and qualifier are kept, not the INFORMATION field. A power-on attention is
  // written as 06/29/00.
  const Sense& c = lun.condition();
  char text[16];
  std::snprintf(text, sizeof text, "%02x/%02x/%02x", c.key, c.asc, c.ascq);
  file.set(lunKey(index, "condition"), text);
}

void readLunState(Lun& lun, std::size_t index, const StateFile& file) {
  const std::string& stateText = file.text(lunKey(index, "state"));
  const std::string& conditionText = file.text(lunKey(index, "condition"));
  unsigned key = 0, asc = 0, ascq = 0;
  int consumed = 0;
  // The %n is not counted in sscanf's result, so 3 means that all the numbers were read, and 8
  // consumed of 8 leaves no trailing text. 06/29/00 passes, 06/29/0 fails on length, and 16/29/00
  // fails because a sense key has four bits.
  if (conditionText.size() != 8 ||
      std::sscanf(conditionText.c_str(), "%2x/%2x/%2x%n", &key, &asc, &ascq, &consumed) != 3 || consumed != 8 ||
      key > 0x0F) {
    throw StateError("bad value for " + lunKey(index, "condition") + ": " + conditionText);
  }
  const Sense condition{static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(asc), static_cast<std::uint8_t>(ascq)};
  // The condition must parse even for a ready LUN, though it is not applied then.
  if (stateText == "ready") {
    lun.setReady();
  } else if (stateText == "notready") {
    lun.setNotReady(condition);
  } else if (stateText == "attention") {
    lun.raiseUnitAttention(condition);
  } else {
    throw StateError("bad value for " + lunKey(index, "state") + ": " + stateText);
  }
}

}  // namespace

// What applyFaults leaves for its caller to do. The sense belongs to Failed; the transfer limit
// can only come with Proceed, where the command still goes ahead.
struct Drive::FaultVerdict {
  enum class Kind { Proceed, TimedOut, Detached, Failed } kind = Kind::Proceed;
  Sense sense;
  std::optional<std::uint32_t> transferLimit;

  static FaultVerdict of(Kind kind, Sense sense = {}, std::optional<std::uint32_t> limit = {}) {
    FaultVerdict verdict;
    verdict.kind = kind;
    verdict.sense = sense;
    verdict.transferLimit = limit;
    return verdict;
  }
};

Drive::Drive(const DriveDescription& description) : Drive(description, storesFor(description)) {}

// Takes over ready-made stores, one per described LUN and in the same order; load comes here
// directly with the stores it opened from the state folder.
Drive::Drive(const DriveDescription& description, std::vector<std::unique_ptr<LunStore>> stores)
    : m_family(description.family),
      m_identity(description.identity),
      m_services(description.services),
      m_serviceFields(description.serviceFields),
      m_flashSectors(flashSectorsOf(description)),
      m_hiddenPages(description.hiddenPages),
      m_table(vendorTableFor(description.family)) {
  // Widened before the multiplication so that the byte count is computed in 64 bits.
  const std::uint64_t hiddenBytes = std::uint64_t{sim::hiddenPageCount(description)} * kHiddenPageSize;
  if (description.hiddenFile) {
    m_firmware.hiddenPages = std::make_shared<FileStore>(*description.hiddenFile, hiddenBytes);
  } else {
    m_firmware.hiddenPages = std::make_shared<MemoryStore>(hiddenBytes);
  }
  for (std::size_t i = 0; i < description.luns.size(); ++i) {
    const LunDescription& lun = description.luns[i];
    m_luns.emplace_back(lun.kind, lun.blocks, std::move(stores[i]), lun.writeProtected);
  }
  // The table is derived from the finished LUNs, so it has to follow the loop, and the area setup
  // comes last because it receives both the LUNs and the firmware state.
  m_firmware.domains = tableOf(m_luns);
  if (m_family == Family::Kav) setUpKavAreas(m_luns, m_firmware);
}

Drive::~Drive() = default;

// Throws StateError at the first failure and leaves behind what was written so far. The text file
// goes last, so in a folder without an earlier state its presence means that the images were
// written.
void Drive::save(const std::filesystem::path& folder) const {
  std::lock_guard lock(m_mutex);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The error code above is not looked at: what counts is that a directory exists now, whether new
  // or old.
  if (!std::filesystem::is_directory(folder)) throw StateError("cannot create " + folder.string());
  StateFile file;
  file.setNumber("format", kStateFormat);
  // The lock is already held here, so this uses the locked variant; description() would try to
  // take it again.
  writeDescription(descriptionLocked(), file);
  for (std::size_t i = 0; i < m_luns.size(); ++i) {
    const auto path = folder / lunFileName(i);
    if (!m_luns[i].store().saveTo(path)) throw StateError("cannot write " + path.string());
    writeLunState(m_luns[i], i, file);
  }
  file.setNumber("attached", m_attached);
  m_firmware.save(file);
  if (m_family == Family::Kav) {
    std::string lunAreas;
    if (!saveKavAreas(m_luns, m_firmware, folder, lunAreas)) throw StateError("cannot write the areas in " + folder.string());
    file.set(kKavLunAreas, lunAreas);
  }
  const auto hidden = folder / hiddenFileName();
  if (!m_firmware.hiddenPages->saveTo(hidden)) throw StateError("cannot write " + hidden.string());
  file.write(folder / kStateFileName);
}

// Checks the images against the description before building the drive, then replaces the
// constructor's defaults step by step. A StateError on the way discards the half-loaded drive,
// since the caller receives it only at the end.
std::unique_ptr<Drive> Drive::load(const std::filesystem::path& folder) {
  const StateFile file = StateFile::read(folder / kStateFileName);
  if (file.number("format", kStateFormat) != kStateFormat) throw StateError("unknown drive state format");
  const DriveDescription description = readDescription(file, folder);
  std::vector<std::unique_ptr<LunStore>> stores;
  for (std::size_t i = 0; i < description.luns.size(); ++i) {
    const auto path = folder / lunFileName(i);
    const std::uint64_t bytes = description.luns[i].blocks * blockSizeOf(description.luns[i].kind);
    std::error_code ec;
    // The left side runs first and sets ec. When the file is missing, file_size returns the
    // largest value of its type, and the test of ec covers the failure whatever size was expected.
    if (std::filesystem::file_size(path, ec) != bytes || ec) {
      throw StateError(path.string() + " is missing or does not hold the LUN's size");
    }
    // A LUN described with a file gets a store on the image in this folder; the others have its
    // contents read into memory.
    if (description.luns[i].file) {
      stores.push_back(std::make_unique<FileStore>(path, bytes));
    } else if (auto store = MemoryStore::loadFrom(path, bytes)) {
      stores.push_back(std::move(store));
    } else {
      throw StateError("cannot read " + path.string());
    }
  }
  const auto hidden = folder / hiddenFileName();
  const std::uint64_t hiddenBytes = std::uint64_t{sim::hiddenPageCount(description)} * kHiddenPageSize;
  std::error_code ec;
  // Checked before the drive is built, because the constructor itself opens the hidden file when
  // the description names one.
  if (std::filesystem::file_size(hidden, ec) != hiddenBytes || ec)
    throw StateError(hidden.string() + " is missing or does not hold the hidden area's size");
  std::unique_ptr<Drive> drive(new Drive(description, std::move(stores)));
  for (std::size_t i = 0; i < drive->m_luns.size(); ++i) readLunState(drive->m_luns[i], i, file);
  drive->m_attached = file.flag("attached");
  drive->m_firmware.load(file);
  // The older family keeps no domain table of its own: its LUNs are its areas.
  if (drive->m_family == Family::Kav) drive->m_firmware.domains.clear();
  // An empty table is rebuilt from the LUNs, which is the usual way for the KAV family after the
  // clear above. Only a table that was really loaded needs the fit check.
  if (drive->m_firmware.domains.empty()) {
    drive->m_firmware.domains = tableOf(drive->m_luns);
  } else if (!tableFits(drive->m_firmware.domains, drive->m_luns, drive->m_flashSectors)) {
    throw StateError("the domain table does not give the drive's LUNs");
  }
  // Indexing the domains by LUN is valid only after the step above: tableOf gives one domain per
  // LUN, and tableFits demands the LUN domains first.
  for (std::size_t i = 0; i < drive->m_luns.size(); ++i)
    showDomain(drive->m_luns[i], drive->m_firmware.domains[i], false);
  if (drive->m_family == Family::Kav && file.has(kKavLunAreas)) {
    loadKavAreas(drive->m_luns, drive->m_firmware, folder, file.text(kKavLunAreas));
  }
  // A file-backed hidden area was opened by the constructor. One in memory began as a new store
  // there, so the saved pages are loaded and swapped in.
  if (!description.hiddenFile) {
    auto pages = MemoryStore::loadFrom(hidden, hiddenBytes);
    if (!pages) throw StateError("cannot read " + hidden.string());
    drive->m_firmware.hiddenPages = std::move(pages);
  }
  return drive;
}

DriveDescription Drive::description() const {
  std::lock_guard lock(m_mutex);
  return descriptionLocked();
}

// Call with the lock held. LUNs are read from the live objects, so sizes and write protection
// changed since construction are the ones reported and saved.
DriveDescription Drive::descriptionLocked() const {
  DriveDescription description{m_family,      m_identity, {}, m_services, m_hiddenPages, m_firmware.hiddenPages->file(),
                               m_serviceFields, m_flashSectors};
  for (const Lun& lun : m_luns) {
    description.luns.push_back({lun.kind(), lun.blocks(), lun.store().file(), lun.writeProtected()});
  }
  return description;
}

std::uint8_t Drive::lunCount() const {
  std::lock_guard lock(m_mutex);
  return static_cast<std::uint8_t>(m_luns.size());
}

// The inner block ends before the listeners are told, so a listener may call methods that take the
// command lock, such as attach(). The journal entry is recorded by then.
platform::ScsiResult Drive::execute(const platform::ScsiRequest& request) {
  std::optional<DetachEvent> detached;
  platform::ScsiResult result;
  {
    std::lock_guard lock(m_mutex);
    JournalEntry entry;
    entry.timeMs = machineNowMs();
    entry.transport = Transport::Scsi;
    entry.lun = request.lun;
    entry.direction = static_cast<DataDirection>(request.direction);
    entry.dataLength = static_cast<std::uint32_t>(request.data.size());
    recordBlock(entry, request.cdb);
    result = executeLocked(request, entry, detached);
    m_journal.record(entry);
  }
  if (detached) notifyDetached(*detached);
  return result;
}

// Call with the lock held. The order of checks shows from outside: a detached drive or a malformed
// request uses up no fault rule, while faults come before the LUN check, so a rule can hit a
// command for a LUN that does not exist.
platform::ScsiResult Drive::executeLocked(const platform::ScsiRequest& request, JournalEntry& entry,
                                          std::optional<DetachEvent>& detached) {
  // The cast relies on the platform's direction values having the same numbers as DataDirection;
  // values out of range are refused further down.
  const auto direction = static_cast<DataDirection>(request.direction);
  const std::span<std::uint8_t> data = direction == DataDirection::None ? std::span<std::uint8_t>{} : request.data;
  // Taken from the request and not from data, which is empty for direction None. A 512-byte buffer
  // sent without a direction then reports a residual of 512.
  const std::size_t length = request.data.size();
  // The returns of this function go through fail or answer, which complete the journal entry with
  // the same result the host gets.
  auto fail = [&](platform::ScsiTransportError error) {
    const auto result = transportFailure(error, length);
    finish(entry, result, nullptr);
    return result;
  };
  auto answer = [&](const CommandReply& reply) {
    const auto result = toResult(reply, length);
    finish(entry, result, &reply);
    return result;
  };
  if (!m_attached) return fail(platform::ScsiTransportError::NoDevice);
  if (request.direction > platform::ScsiDirection::None || (!request.data.empty() && !request.data.data())) {
    return fail(platform::ScsiTransportError::BadRequest);
  }
  const auto& cdb = request.cdb;
  // An unusable CDB is answered as a SCSI error, not a transport error. This must come before
  // cdb[0] is read below.
  if (cdb.empty() || cdb.size() > kMaxCdbLength) return answer(CommandReply::check(sense::invalidFieldInCdb()));

  const FaultKey key{Transport::Scsi, cdb[0], vendorCodeOf(cdb), request.lun, std::nullopt};
  const std::uint32_t timeoutMs = request.timeoutMs ? request.timeoutMs : kDefaultTimeoutMs;
  const FaultVerdict fault = applyFaults(key, timeoutMs, entry, detached);
  switch (fault.kind) {
    case FaultVerdict::Kind::TimedOut:
      return fail(platform::ScsiTransportError::Timeout);
    case FaultVerdict::Kind::Detached:
      return fail(platform::ScsiTransportError::NoDevice);
    case FaultVerdict::Kind::Failed:
      return answer(CommandReply::check(fault.sense));
    case FaultVerdict::Kind::Proceed:
      break;
  }
  if (request.lun >= m_luns.size()) return answer(CommandReply::check(sense::lunNotSupported()));

  const auto limit = fault.transferLimit;
  // A cut write does not run at all. With a limit of 100 on 512 bytes the host sees 100
  // transferred, a residual of 412 and an aborted command, and the LUN is unchanged.
  if (limit && direction == DataDirection::Out && *limit < data.size()) {
    return answer({sense::dataPhaseError(), *limit});
  }
  // A short read runs on a scratch buffer so that only the first bytes reach the host.
  std::vector<std::uint8_t> scratch;
  std::span<std::uint8_t> target = data;
  if (limit && direction == DataDirection::In && *limit < data.size()) {
    // Filled with the host's bytes, so the command finds the same buffer contents as without a
    // fault.
    scratch.assign(data.begin(), data.end());
    target = scratch;
  }

  CommandReply reply;
  // Without a vendor table the vendor opcode falls through to the branches below like any other.
  if (cdb[0] == kVendorOpcode && m_table) {
    if (auto command = parseVendorBlock(m_family, cdb)) {
      command->direction = direction;
      command->data = target;
      const VendorOutcome outcome = dispatchVendor(*command, entry, detached);
      // lastError is read after the dispatch, because a failing dispatch is what records it.
      const auto failure = vendorSense(outcome, m_firmware.lastError);
      // The count is taken after the run: the handler gets the command by reference, so a handler
      // that shortens its data span also sets the number of bytes reported.
      reply = failure ? CommandReply::check(*failure) : CommandReply::good(static_cast<std::uint32_t>(command->data.size()));
    } else {
      reply = CommandReply::check(sense::invalidFieldInCdb());
    }
  } else if (m_family == Family::Kav && isKavCdWrite(cdb[0])) {
    // A vendor key guards the CD writes; the data they carry is deciphered first.
    std::vector<std::uint8_t> plain;
    if (const auto refused = guardKavCdWrite(m_identity, m_firmware, cdb[0], target, plain)) {
      reply = CommandReply::check(*refused);
    } else {
      // An empty plain buffer means that nothing was deciphered, and the host's data is written as
      // sent.
      const std::span<std::uint8_t> written = plain.empty() ? target : std::span<std::uint8_t>(plain);
      reply = ScsiResponder(m_family, m_identity, m_luns).respond(request.lun, cdb, direction, written);
    }
  } else {
    reply = ScsiResponder(m_family, m_identity, m_luns).respond(request.lun, cdb, direction, target);
  }
  // The limit was below the buffer size, so the buffer had at least one byte and a filled scratch
  // marks a cut read. A 512-byte read with a limit of 100 copies 100 bytes and leaves a residual
  // of 412; a failed command has 0 transferred and copies nothing.
  if (!scratch.empty()) {
    reply.transferred = std::min(reply.transferred, *limit);
    std::copy_n(scratch.begin(), reply.transferred, data.begin());
  }
  return answer(reply);
}

// The path for vendor commands that arrive already parsed, without a CDB or a LUN. The block
// serves only the journal; what runs is the command.
VendorReply Drive::executeVendor(Transport transport, std::span<const std::uint8_t> block, VendorCommand& command) {
  std::optional<DetachEvent> detached;
  VendorReply reply;
  {
    std::lock_guard lock(m_mutex);
    JournalEntry entry;
    entry.timeMs = machineNowMs();
    entry.transport = transport;
    entry.lun = 0xFF;
    entry.direction = command.direction;
    entry.dataLength = static_cast<std::uint32_t>(command.data.size());
    entry.vendorCode = command.code;
    entry.params = command.params;
    recordBlock(entry, block);
    reply = executeVendorLocked(command, entry, detached);
    switch (reply.kind) {
      case VendorReply::Kind::Answered:
        entry.completion = reply.status == 0 ? Completion::Succeeded : Completion::Failed;
        break;
      case VendorReply::Kind::TimedOut:
        entry.completion = Completion::TimedOut;
        break;
      case VendorReply::Kind::Detached:
        entry.completion = Completion::NoDevice;
        break;
    }
    entry.vendorStatus = reply.status;
    entry.transferred = reply.transferred;
    if (reply.sense) entry.sense = *reply.sense;
    m_journal.record(entry);
  }
  // Set from the event and not from the reply's kind, because a command can be answered normally
  // and still take the drive off the bus.
  reply.leftBus = detached.has_value();
  if (detached) notifyDetached(*detached);
  return reply;
}

VendorReply Drive::executeVendorLocked(VendorCommand& command, JournalEntry& entry,
                                       std::optional<DetachEvent>& detached) {
  if (!m_attached) return replyOf(VendorReply::Kind::Detached);
  const FaultKey key{entry.transport, std::nullopt, command.code, std::nullopt, std::nullopt};
  // There is no host timeout on this path, so a delay is waited out in full and a timeout fault
  // returns right after it.
  const FaultVerdict fault = applyFaults(key, std::nullopt, entry, detached);
  switch (fault.kind) {
    case FaultVerdict::Kind::TimedOut:
      return replyOf(VendorReply::Kind::TimedOut);
    case FaultVerdict::Kind::Detached:
      return replyOf(VendorReply::Kind::Detached);
    case FaultVerdict::Kind::Failed:
      return replyOf(VendorReply::Kind::Answered, kStatusFault, fault.sense);
    case FaultVerdict::Kind::Proceed:
      break;
  }
  const auto limit = fault.transferLimit;
  const bool isOut = command.direction == DataDirection::Out;
  if (limit && isOut && *limit < command.data.size()) {
    return replyOf(VendorReply::Kind::Answered, kStatusFault, sense::dataPhaseError(), *limit);
  }
  if (!m_table) {
    // No dispatch happens without a table, so the last error is recorded here: the code in the
    // upper half and the status in the lower, 0x0012 giving 0x0012FFFF.
    m_firmware.lastError = static_cast<std::uint32_t>(command.code) << 16 | kStatusUnknownCode;
    return replyOf(VendorReply::Kind::Answered, kStatusUnknownCode, sense::invalidOpcode());
  }
  const VendorOutcome outcome = dispatchVendor(command, entry, detached);
  const auto failure = vendorSense(outcome, m_firmware.lastError);
  // A failure reports no bytes. The limit shortens the count but not command.data, so the caller
  // has to go by transferred.
  auto transferred = static_cast<std::uint32_t>(failure ? 0 : command.data.size());
  if (limit) transferred = std::min(transferred, *limit);
  return replyOf(VendorReply::Kind::Answered, outcome.status, failure, transferred);
}

// Call with the lock held; it waits, and for a detach fault also takes the drive off the bus.
// Filling detached obliges the outermost caller to notify the listeners once the lock is free.
Drive::FaultVerdict Drive::applyFaults(const FaultKey& key, std::optional<std::uint32_t> hostTimeoutMs,
                                       JournalEntry& entry, std::optional<DetachEvent>& detached) {
  const FaultPlan plan = m_faults.take(key);
  entry.faulted = plan.delayMs > 0 || plan.fault.has_value();
  // A delay that reaches the host's patience becomes a timeout and the command does not run. With
  // a delay of 12000 and a timeout of 10000 the wait is 10000, and a fault in the same plan has no
  // effect.
  if (hostTimeoutMs && plan.delayMs >= *hostTimeoutMs) {
    waitMachineMs(*hostTimeoutMs);
    return FaultVerdict::of(FaultVerdict::Kind::TimedOut);
  }
  waitMachineMs(plan.delayMs);
  if (!plan.fault) return {};
  const FaultRule& rule = *plan.fault;
  switch (rule.kind) {
    case FaultKind::Fail:
      return FaultVerdict::of(FaultVerdict::Kind::Failed, rule.sense);
    case FaultKind::Timeout:
      // Waits only for the rest: after a delay of 3000 with a timeout of 10000, another 7000. The
      // subtraction cannot wrap, because a delay as long as the timeout has returned above.
      if (hostTimeoutMs) waitMachineMs(*hostTimeoutMs - plan.delayMs);
      return FaultVerdict::of(FaultVerdict::Kind::TimedOut);
    case FaultKind::ShortTransfer:
      return FaultVerdict::of(FaultVerdict::Kind::Proceed, {}, rule.bytes);
    case FaultKind::Detach:
      leaveBus();
      // Code 0 is reported when the command carried no vendor code.
      detached = DetachEvent{DetachCause::Fault, key.vendorCode.value_or(0), 0, rule.absentMs, 0};
      return FaultVerdict::of(FaultVerdict::Kind::Detached);
    // These kinds do not stop a command; it goes on to run without a transfer limit.
    case FaultKind::Delay:
    case FaultKind::Stall:  // USB requests only
    case FaultKind::Answer:
      break;
  }
  return {};
}

// Shared by both command paths and called with the lock held. Code and parameters are journaled
// before the run, since the handler may alter the command it is given.
VendorOutcome Drive::dispatchVendor(VendorCommand& command, JournalEntry& entry,
                                    std::optional<DetachEvent>& detached) {
  entry.vendorCode = command.code;
  entry.params = command.params;
  // The context refers to the drive's own LUNs and firmware state, so a handler's changes take
  // effect at once and are not undone when it fails.
  VendorContext context{m_identity, m_services, m_serviceFields, m_flashSectors, m_luns, m_firmware, std::nullopt};
  const VendorOutcome outcome = m_table->dispatch(context, command);
  entry.vendorStatus = outcome.status;
  // The drive is off the bus for the next command straight away. The event's delay and absence are
  // not waited for here; they go to the listeners, and the outcome is still returned to the host.
  if (context.detach) {
    leaveBus();
    detached = context.detach;
  }
  return outcome;
}

const Lun& Drive::lunAt(std::uint8_t lun) const {
  if (lun >= m_luns.size()) throw std::out_of_range("no LUN " + std::to_string(lun));
  return m_luns[lun];
}

// Casting const away is sound because this overload runs on a non-const drive, and the bounds
// check stays in one place.
Lun& Drive::lunAt(std::uint8_t lun) { return const_cast<Lun&>(std::as_const(*this).lunAt(lun)); }

namespace {

LunStatus statusOf(const Lun& l) {
  return {l.kind(), l.blockSize(), l.viewBlocks(), l.writeProtected(), l.readyState(), l.condition()};
}

}  // namespace

LunStatus Drive::lunStatus(std::uint8_t lun) const {
  std::lock_guard lock(m_mutex);
  return statusOf(lunAt(lun));
}

std::vector<LunStatus> Drive::lunStatuses() const {
  std::lock_guard lock(m_mutex);
  // One lock covers the whole list, so the statuses belong to the same moment.
  std::vector<LunStatus> statuses;
  for (const Lun& lun : m_luns) statuses.push_back(statusOf(lun));
  return statuses;
}

void Drive::setReady(std::uint8_t lun) {
  std::lock_guard lock(m_mutex);
  lunAt(lun).setReady();
}

void Drive::setNotReady(std::uint8_t lun, Sense reason) {
  std::lock_guard lock(m_mutex);
  lunAt(lun).setNotReady(reason);
}

void Drive::raiseUnitAttention(std::uint8_t lun, Sense attention) {
  std::lock_guard lock(m_mutex);
  lunAt(lun).raiseUnitAttention(attention);
}

void Drive::setWriteProtected(std::uint8_t lun, bool on) {
  std::lock_guard lock(m_mutex);
  // Called only for its bounds check, which throws before anything is changed.
  lunAt(lun);
  protectLun(m_luns, m_firmware.domains, lun, on);
}

void Drive::setKavInfo(std::uint32_t deviceKind, std::uint32_t hwFlags, std::uint32_t cryptoState) {
  std::lock_guard lock(m_mutex);
  m_firmware.kavDeviceKind = deviceKind;
  m_firmware.kavHwFlags = hwFlags;
  m_firmware.kavCryptoState = cryptoState;
}

void Drive::setKavNextNoaDelay(std::uint32_t delay) {
  std::lock_guard lock(m_mutex);
  m_firmware.kavNextNoaDelay = delay;
}

// Call with the lock held. A domain of the wrong type is refused like a missing one, so callers
// can rely on the type they asked for.
Domain& Drive::domainAt(std::uint8_t domain, std::uint8_t type) {
  if (domain >= m_firmware.domains.size() || m_firmware.domains[domain].type != type)
    throw std::out_of_range("no such domain " + std::to_string(domain));
  return m_firmware.domains[domain];
}

void Drive::setCdLocked(std::uint8_t domain, bool locked) {
  std::lock_guard lock(m_mutex);
  Domain& cd = domainAt(domain, kDomainCd);
  // The integer promotions make these expressions int, hence the cast back to 16 bits. Unlocking
  // also drops the owner key, while locking adds none.
  cd.flags = static_cast<std::uint16_t>(locked ? cd.flags | kDomainCdLocked : cd.flags & ~kDomainCdLocked);
  if (!locked) m_firmware.cdOwnerKeys.erase(domain);
}

void Drive::setCdLockFailure(bool fails) {
  std::lock_guard lock(m_mutex);
  m_firmware.cdLockFailure = fails;
}

void Drive::setPrivateAreaSectors(std::uint8_t domain, std::uint32_t sectors) {
  std::lock_guard lock(m_mutex);
  Domain& removable = domainAt(domain, kDomainRemovable);
  if (sectors > removable.sectors) throw std::out_of_range("a private area lies inside its domain");
  removable.privateSectors = sectors;
  // Removing the private area also resets what was kept about it, so a later area does not start
  // with the old one's data.
  if (sectors == 0) removable.area = {};
  showDomain(m_luns[domain], removable, true);
}

void Drive::setLayoutFailure(bool fails) {
  std::lock_guard lock(m_mutex);
  m_firmware.layoutFailure = fails;
}

void Drive::setPulseNotReadyMs(std::uint32_t ms) {
  std::lock_guard lock(m_mutex);
  m_firmware.pulseNotReadyMs = ms;
}

bool Drive::readLun(std::uint8_t lun, std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::lock_guard lock(m_mutex);
  const Lun& l = lunAt(lun);
  const std::uint64_t size = l.store().size();
  // Comparing with size - offset avoids a sum that could wrap, and the first test keeps that
  // difference from going below zero. For a size of 1000 and offset 900, a read of 200 fails
  // because only 100 bytes are left.
  return offset <= size && out.size() <= size - offset && l.store().read(offset, out);
}

// Goes straight to the store, so the LUN's readiness and write protection are not consulted and no
// journal entry is made.
bool Drive::writeLun(std::uint8_t lun, std::uint64_t offset, std::span<const std::uint8_t> in) {
  std::lock_guard lock(m_mutex);
  Lun& l = lunAt(lun);
  const std::uint64_t size = l.store().size();
  return offset <= size && in.size() <= size - offset && l.store().write(offset, in);
}

std::uint32_t Drive::hiddenPageCount() const {
  std::lock_guard lock(m_mutex);
  return m_firmware.hiddenPageCount();
}

std::vector<std::uint8_t> Drive::hiddenPage(std::uint16_t page) const {
  std::lock_guard lock(m_mutex);
  std::vector<std::uint8_t> bytes(kHiddenPageSize);
  // Pages marked by refuseHiddenPage are still read here, as that set is not consulted.
  if (page >= m_firmware.hiddenPageCount() || !m_firmware.hiddenPages->read(page * kHiddenPageSize, bytes))
    throw std::out_of_range("no such hidden page");
  return bytes;
}

void Drive::setHiddenPage(std::uint16_t page, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(m_mutex);
  // Exactly one whole page is accepted; another length throws the same exception as a bad index.
  if (page >= m_firmware.hiddenPageCount() || bytes.size() != kHiddenPageSize ||
      !m_firmware.hiddenPages->write(page * kHiddenPageSize, bytes))
    throw std::out_of_range("no such hidden page");
}

void Drive::refuseHiddenPage(std::uint16_t page, bool refused) {
  std::lock_guard lock(m_mutex);
  if (refused) {
    m_firmware.refusedHiddenPages.insert(page);
  } else {
    m_firmware.refusedHiddenPages.erase(page);
  }
}

std::string Drive::usbSerial() const {
  std::lock_guard lock(m_mutex);
  // An empty swapped serial means that no swap is in effect. Turning the swap off clears it, which
  // brings back the drive's own serial.
  return m_firmware.swappedSerial.empty() ? m_identity.serial : m_firmware.swappedSerial;
}

void Drive::setSwapNamesByVolume(bool on) {
  std::lock_guard lock(m_mutex);
  m_firmware.swapNamesByVolume = on;
  if (!on) m_firmware.swappedSerial.clear();
}

void Drive::setDepositUnit(std::uint32_t sectors) {
  std::lock_guard lock(m_mutex);
  m_firmware.depositUnit = sectors;
}

void Drive::setKavConfiguration(const KavConfiguration& configuration) {
  std::lock_guard lock(m_mutex);
  m_firmware.kavConfiguration = configuration;
}

void Drive::setKavSizing(const KavSizing& sizing) {
  std::lock_guard lock(m_mutex);
  m_firmware.kavSizing = sizing;
}

// Returns a snapshot, except that the hidden pages are held by a shared pointer: the copy refers
// to the same store as the drive.
FirmwareState Drive::firmwareState() const {
  std::lock_guard lock(m_mutex);
  return m_firmware;
}

// Call with the lock held. The listeners are not told here; callers do that after releasing the
// lock.
void Drive::leaveBus() {
  m_attached = false;
  m_firmware.session.end();
  logOutAll(m_luns, m_firmware.domains);
}

void Drive::setDeviceKey(const DeviceKey& key) {
  DeviceKey complete = key;
  // Completed on a copy before locking, so an exception here would leave the drive unchanged. The
  // running session is then ended, since it was opened under the previous key.
  completeDeviceKey(complete);
  std::lock_guard lock(m_mutex);
  m_firmware.session.end();
  m_firmware.session.deviceKey = complete;
}

void Drive::setSessionKnobs(const SessionKnobs& knobs) {
  std::lock_guard lock(m_mutex);
  m_firmware.session.knobs = knobs;
}

void Drive::setRandomStream(std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(m_mutex);
  m_firmware.randomStream = std::move(bytes);
  // Restarted along with the new bytes; a position kept from the old stream would skip some of
  // them or lie past their end.
  m_firmware.randomStreamPosition = 0;
}

// Keeps key and lock flag in step: setting a key locks the CD, and removing it unlocks the CD.
void Drive::setCdOwnerKey(std::uint8_t lun, const std::optional<RsaPublicKey>& key) {
  std::lock_guard lock(m_mutex);
  Domain& cd = domainAt(lun, kDomainCd);
  if (key) {
    m_firmware.cdOwnerKeys[lun] = *key;
    cd.flags |= kDomainCdLocked;
  } else {
    m_firmware.cdOwnerKeys.erase(lun);
    cd.flags &= static_cast<std::uint16_t>(~kDomainCdLocked);
  }
}

bool Drive::attached() const {
  std::lock_guard lock(m_mutex);
  return m_attached;
}

void Drive::detach(const DetachEvent& event) {
  {
    std::lock_guard lock(m_mutex);
    // A drive already off the bus returns quietly, so one departure is not announced twice.
    if (!m_attached) return;
    leaveBus();
  }
  notifyDetached(event);
}

void Drive::attach() {
  std::lock_guard lock(m_mutex);
  if (m_attached) return;
  m_attached = true;
  // The older family's LUN set follows its configuration at each attach.
  if (m_family == Family::Kav) applyKavLayout(m_luns, m_firmware, m_flashSectors, true);
  // Applied after the layout, which can change the LUNs, and only to LUN 0. Without LUNs the value
  // stays pending for a later attach.
  if (m_firmware.kavPendingWriteProtection && !m_luns.empty()) {
    protectLun(m_luns, m_firmware.domains, 0, *m_firmware.kavPendingWriteProtection);
    m_firmware.kavPendingWriteProtection.reset();
  }
  for (Lun& lun : m_luns) {
    // A LUN that is not ready keeps its reason, which an attention would replace.
    if (lun.readyState() != ReadyState::NotReady) lun.raiseUnitAttention(sense::powerOnReset());
  }
}

std::uint64_t Drive::addDetachListener(DetachListener listener) {
  std::lock_guard lock(m_listenerMutex);
  // Ids only count up, so removing a listener does not free its id for another.
  const std::uint64_t id = m_nextListener++;
  m_listeners.emplace_back(id, std::move(listener));
  return id;
}

void Drive::removeDetachListener(std::uint64_t id) {
  std::lock_guard lock(m_listenerMutex);
  std::erase_if(m_listeners, [id](const auto& entry) { return entry.first == id; });
}

void Drive::notifyDetached(const DetachEvent& event) {
  // Held during the calls, so removing a listener from another thread waits for a running
  // notification and the listener is not called afterwards. A listener must not add or remove
  // listeners itself, as that takes this mutex again.
  std::lock_guard lock(m_listenerMutex);
  for (const auto& [id, listener] : m_listeners) listener(event);
}

}  // namespace sim
