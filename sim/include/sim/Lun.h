// One logical unit of a drive: a removable disk or a CD, its store, its ready
// state and its write protection.
#pragma once

#include <memory>
#include <optional>

#include "sim/DriveDescription.h"
#include "sim/LunStore.h"
#include "sim/Sense.h"

namespace sim {

// NotReady until made ready; a unit attention is reported once (by the next
// media command or REQUEST SENSE) and then the LUN is ready.
enum class ReadyState : std::uint8_t { NotReady, UnitAttention, Ready };

// Not thread-safe: the drive serialises access.
class Lun {
 public:
  // The store holds exactly blocks x blockSizeOf(kind) bytes.
  Lun(LunKind kind, std::uint64_t blocks, std::unique_ptr<LunStore> store, bool writeProtected);

  LunKind kind() const { return m_kind; }
  std::uint32_t blockSize() const { return blockSizeOf(m_kind); }
  std::uint64_t blocks() const { return m_blocks; }
  LunStore& store() { return *m_store; }
  const LunStore& store() const { return *m_store; }
  // Leaves the LUN without a store (only to rebuild it).
  std::unique_ptr<LunStore> releaseStore() { return std::move(m_store); }

  // The blocks that SCSI commands reach: `viewBlocks` from `viewFirst` (a
  // private area's part of its domain); the whole store when new.
  std::uint64_t viewFirst() const { return m_viewFirst; }
  std::uint64_t viewBlocks() const { return m_viewBlocks; }
  void setView(std::uint64_t first, std::uint64_t blocks);

  bool writeProtected() const { return m_writeProtected; }
  void setWriteProtected(bool on) { m_writeProtected = on; }

  ReadyState readyState() const;
  void setReady();
  void setNotReady(Sense reason = sense::mediumNotPresent());
  void raiseUnitAttention(Sense attention = sense::mediumChanged());
  // Not ready (becoming ready) until machine time `readyAtMs`, then one
  // unit attention (medium changed).
  void pulseNotReady(std::uint64_t readyAtMs);
  // What REQUEST SENSE reports without consuming it: the unit attention, the
  // not-ready reason, or no sense.
  const Sense& condition() const;
  // A secured unit (the older family's deposit before a login) fails media
  // commands with its not-ready reason while REQUEST SENSE reports no sense.
  bool secured() const { return m_secured; }
  void setSecured(bool on) { m_secured = on; }
  // Before a media command: the condition that fails it, if any; a unit
  // attention is consumed.
  std::optional<Sense> takeMediaCondition();

 private:
  LunKind m_kind;
  std::uint64_t m_blocks;
  std::uint64_t m_viewFirst = 0;
  std::uint64_t m_viewBlocks;
  std::unique_ptr<LunStore> m_store;
  bool m_writeProtected;
  bool m_secured = false;
  // A pulse that has run out turns into its unit attention.
  void settle() const;

  mutable ReadyState m_state = ReadyState::Ready;
  mutable Sense m_condition;
  mutable std::optional<std::uint64_t> m_readyAtMs;
};

}  // namespace sim
