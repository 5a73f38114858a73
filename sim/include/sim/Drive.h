// A simulated smart USB drive: identity, LUNs with their stores and states,
// the standard SCSI responder, the family's vendor firmware, fault rules and
// a journal. It is the platform's ScsiTarget; the HID side hands it parsed
// vendor commands through executeVendor().
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/ScsiTarget.h"
#include "sim/DetachEvent.h"
#include "sim/DriveDescription.h"
#include "sim/FaultRules.h"
#include "sim/FirmwareState.h"
#include "sim/Journal.h"
#include "sim/Lun.h"
#include "sim/VendorCommand.h"
#include "sim/VendorTable.h"

namespace sim {

// Status word of a vendor command that a fault rule failed (HID side).
inline constexpr VendorStatus kStatusFault = 0xFFFD;

// A vendor command's end, in both transports' terms.
struct VendorReply {
  enum class Kind : std::uint8_t { Answered, TimedOut, Detached };
  Kind kind = Kind::Answered;
  VendorStatus status = 0;     // Answered: 0 = success (the HID status word)
  std::optional<Sense> sense;  // Answered with a failure: the SCSI view
  std::uint32_t transferred = 0;  // bytes of the data phase that reached the host
  bool leftBus = false;           // the command took the drive off the bus
};

// What the drive reports of one LUN.
struct LunStatus {
  LunKind kind = LunKind::Removable;
  std::uint32_t blockSize = 0;
  std::uint64_t blocks = 0;  // those SCSI commands reach (a private area's part)
  bool writeProtected = false;
  ReadyState ready = ReadyState::Ready;
  Sense condition;
};

// Thread-safe: commands run one at a time under the drive's lock, including
// their latencies; the other methods take the same lock. Commands to a
// detached drive fail with NoDevice. Latencies and time-outs are machine
// milliseconds (platform::Machine's clock). Lock order: the drive's lock, then
// the fault rules' or the journal's; the listener lock is never taken while
// the drive's lock is held.
class Drive final : public platform::ScsiTarget {
 public:
  // Throws std::invalid_argument for a description out of its limits and
  // std::runtime_error when a LUN file cannot be opened.
  explicit Drive(const DriveDescription& description);
  ~Drive() override;
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  // State in a folder: "drive.txt", one "lunN.img" sparse file per LUN and
  // the hidden area's pages in "hidden.img".
  // Saving flushes file-backed LUNs that already live there and copies the
  // others. A LUN that was file-backed is loaded backed by its file in the
  // folder, a memory LUN into memory. Both throw StateError.
  void save(const std::filesystem::path& folder) const;
  static std::unique_ptr<Drive> load(const std::filesystem::path& folder);

  Family family() const { return m_family; }
  const Identity& identity() const { return m_identity; }
  // The drive's current description (LUN kinds, sizes, files, protection,
  // the flash): a re-plug shows the LUNs of the current domain layout.
  DriveDescription description() const;

  std::uint8_t lunCount() const override;
  platform::ScsiResult execute(const platform::ScsiRequest& request) override;

  // Runs a vendor command that another transport has parsed, through the
  // same fault rules, journal and table as the SCSI vendor blocks. `block`
  // is the transport's command block (journalled). A drive without vendor
  // commands answers kStatusUnknownCode.
  VendorReply executeVendor(Transport transport, std::span<const std::uint8_t> block, VendorCommand& command);

  // LUN state, for set-up, the machine (media changes) and inspection. The
  // LUN index must be below lunCount() (std::out_of_range otherwise).
  LunStatus lunStatus(std::uint8_t lun) const;
  std::vector<LunStatus> lunStatuses() const;  // every LUN's, at one moment
  void setReady(std::uint8_t lun);
  void setNotReady(std::uint8_t lun, Sense reason = sense::mediumNotPresent());
  void raiseUnitAttention(std::uint8_t lun, Sense attention = sense::mediumChanged());
  void setWriteProtected(std::uint8_t lun, bool on);
  // Raw bytes of a LUN's store; false when out of range or on an I/O error.
  bool readLun(std::uint8_t lun, std::uint64_t offset, std::span<std::uint8_t> out) const;
  bool writeLun(std::uint8_t lun, std::uint64_t offset, std::span<const std::uint8_t> in);

  // The firmware's state; `session` tells the secure session's.
  FirmwareState firmwareState() const;
  // The secure session's key (ends any session; its primes are derived, and
  // std::invalid_argument thrown for numbers that are no RSA key) and knobs;
  // the owner key of a CD LUN, which locks it (none: unlocked; std::out_of_range
  // for a LUN that is no CD).
  void setDeviceKey(const DeviceKey& key);
  void setSessionKnobs(const SessionKnobs& knobs);
  void setCdOwnerKey(std::uint8_t lun, const std::optional<RsaPublicKey>& key);
  // The bytes that the random-number commands answer in turn from now on
  // (empty: the host's generator again).
  void setRandomStream(std::vector<std::uint8_t> bytes);

  // The hidden area's pages, for set-up and inspection: 512 bytes each,
  // std::out_of_range for a page the area lacks (or, writing, other than
  // 512 bytes). A refused page answers no command on it (refusal ignores
  // pages the area lacks).
  std::uint32_t hiddenPageCount() const;
  std::vector<std::uint8_t> hiddenPage(std::uint16_t page) const;
  void setHiddenPage(std::uint16_t page, std::span<const std::uint8_t> bytes);
  void refuseHiddenPage(std::uint16_t page, bool refused = true);
  // Q5 domains, for set-up: the CD lock bit of a CD domain (an unlock drops
  // its owner key) and the private-area sectors of a removable one (at most
  // its size), by table index (std::out_of_range for another domain); whether
  // the CD lock fails in its key storage (error bit 4) and whether layouts
  // fail in the hardware (error bit 8).
  void setCdLocked(std::uint8_t domain, bool locked);
  void setCdLockFailure(bool fails);
  void setPrivateAreaSectors(std::uint8_t domain, std::uint32_t sectors);
  void setLayoutFailure(bool fails);
  // How long the Q5 ready-not-ready pulse keeps its LUN not ready (0: it only
  // leaves the unit attention).
  void setPulseNotReadyMs(std::uint32_t ms);
  // The unit GetDepositParams reports (FirmwareState::depositUnit).
  void setDepositUnit(std::uint32_t sectors);
  // What GetConfiguration and GetDepositParams report of the older family's
  // configuration and deposit login (FirmwareState::kavConfiguration).
  void setKavConfiguration(const KavConfiguration& configuration);
  // The older family's sizing knobs (FirmwareState::kavSizing).
  void setKavSizing(const KavSizing& sizing);
  // The older family's GetDeviceInfo device kind (word 1) and GetHwConfig
  // words 1 (hardware flags) and 0 (crypto state).
  void setKavInfo(std::uint32_t deviceKind, std::uint32_t hwFlags, std::uint32_t cryptoState);
  // The serial number the drive gives on the bus (its USB and HID serial
  // strings, and so its device names): the identity's, or the one a swap to
  // the disk gave it (FirmwareState::swappedSerial). The vendor commands keep
  // the identity's.
  std::string usbSerial() const;
  // The knob of FirmwareState::swapNamesByVolume; off gives the identity's
  // serial back.
  void setSwapNamesByVolume(bool on);
  // The older family's GetNextNoaDelay word.
  void setKavNextNoaDelay(std::uint32_t delay);

  // On and off the bus. detach() tells the listeners; attach() brings the
  // drive back with a power-on unit attention on every ready LUN.
  bool attached() const;
  void detach(const DetachEvent& event);
  void attach();

  // Listeners run on the thread whose command (or call) detached the drive,
  // after the drive's lock is released and before that call returns. They
  // may call into the drive but must not add or remove listeners.
  using DetachListener = std::function<void(const DetachEvent&)>;
  std::uint64_t addDetachListener(DetachListener listener);
  // Waits for a running call of the listener to finish.
  void removeDetachListener(std::uint64_t id);

  FaultRules& faults() { return m_faults; }
  Journal& journal() { return m_journal; }
  const Journal& journal() const { return m_journal; }

 private:
  Drive(const DriveDescription& description, std::vector<std::unique_ptr<LunStore>> stores);

  struct FaultVerdict;
  // The fault rules' decision for one command, with its delays waited out.
  // `hostTimeoutMs`: how long a time-out fault keeps the host waiting (none:
  // the transport notices silence itself).
  FaultVerdict applyFaults(const FaultKey& key, std::optional<std::uint32_t> hostTimeoutMs, JournalEntry& entry,
                           std::optional<DetachEvent>& detached);
  VendorOutcome dispatchVendor(VendorCommand& command, JournalEntry& entry, std::optional<DetachEvent>& detached);
  platform::ScsiResult executeLocked(const platform::ScsiRequest& request, JournalEntry& entry,
                                     std::optional<DetachEvent>& detached);
  VendorReply executeVendorLocked(VendorCommand& command, JournalEntry& entry, std::optional<DetachEvent>& detached);
  DriveDescription descriptionLocked() const;
  Domain& domainAt(std::uint8_t domain, std::uint8_t type);
  const Lun& lunAt(std::uint8_t lun) const;
  Lun& lunAt(std::uint8_t lun);
  void notifyDetached(const DetachEvent& event);
  // Off the bus: a secure session ends with it.
  void leaveBus();

  const Family m_family;
  const Identity m_identity;
  const std::vector<ServiceEntry> m_services;
  const Q5ServiceFields m_serviceFields;
  const std::uint32_t m_flashSectors;
  const std::uint16_t m_hiddenPages;  // the description's field, kept for its state
  const VendorTable* const m_table;  // null without vendor commands
  mutable std::mutex m_mutex;  // commands and state
  std::vector<Lun> m_luns;
  FirmwareState m_firmware;
  bool m_attached = true;

  FaultRules m_faults;
  Journal m_journal;

  std::mutex m_listenerMutex;
  std::vector<std::pair<std::uint64_t, DetachListener>> m_listeners;
  std::uint64_t m_nextListener = 1;
};

}  // namespace sim
