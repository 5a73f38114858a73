/*
 * Holds the part of a logical unit's blocks that is shown, and its readiness. A timed not-ready
 * period has no timer behind it: settle() compares the clock whenever the state is read, and turns
 * an expired period into a unit attention.
 */
#include "sim/Lun.h"

#include <algorithm>

#include "platform/Machine.h"

namespace sim {

Lun::Lun(LunKind kind, std::uint64_t blocks, std::unique_ptr<LunStore> store, bool writeProtected)
    : m_kind(kind), m_blocks(blocks), m_viewBlocks(blocks), m_store(std::move(store)), m_writeProtected(writeProtected) {}

void Lun::setView(std::uint64_t first, std::uint64_t blocks) {
  // Clamped first so that the subtraction below cannot wrap: of 100 blocks, setView(90, 50) shows
  // 10.
  m_viewFirst = std::min(first, m_blocks);
  m_viewBlocks = std::min(blocks, m_blocks - m_viewFirst);
}

void Lun::setReady() {
  m_readyAtMs.reset();
  m_state = ReadyState::Ready;
  m_condition = sense::none();
}

void Lun::setNotReady(Sense reason) {
  m_readyAtMs.reset();
  m_state = ReadyState::NotReady;
  m_condition = reason;
}

void Lun::raiseUnitAttention(Sense attention) {
  m_readyAtMs.reset();
  m_state = ReadyState::UnitAttention;
  m_condition = attention;
}

void Lun::pulseNotReady(std::uint64_t readyAtMs) {
  setNotReady(sense::becomingReady());
  // Set after setNotReady(), which clears it.
  m_readyAtMs = readyAtMs;
  settle();
}

void Lun::settle() const {
  if (!m_readyAtMs || platform::Machine::instance().clock().nowMs() < *m_readyAtMs) return;
  m_readyAtMs.reset();
  m_state = ReadyState::UnitAttention;
  m_condition = sense::mediumChanged();
}

ReadyState Lun::readyState() const {
  settle();
  return m_state;
}

const Sense& Lun::condition() const {
  settle();
  return m_condition;
}

std::optional<Sense> Lun::takeMediaCondition() {
  settle();
  if (m_state == ReadyState::Ready) return std::nullopt;
  const Sense reported = m_condition;
  // A unit attention is reported once; a not-ready condition stays.
  if (m_state == ReadyState::UnitAttention) setReady();
  return reported;
}

}  // namespace sim
