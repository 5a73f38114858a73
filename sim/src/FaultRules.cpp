/*
 * Builds fault rules and decides which of them act on a command. A factory sets a rule's kind and
 * payload, and the calls that narrow or repeat it each return a changed copy, so they chain
 * without touching the original. Finished rules go into a list guarded by one mutex. For each key,
 * take walks that list in insertion order, folds the matching rules into one plan and uses up
 * their skip and count on the way.
 */
#include "sim/FaultRules.h"

#include <algorithm>

namespace sim {

FaultRule FaultRule::fail(Sense sense) {
  FaultRule rule;
  rule.kind = FaultKind::Fail;
  rule.sense = sense;
  return rule;
}

FaultRule FaultRule::timeout() {
  FaultRule rule;
  rule.kind = FaultKind::Timeout;
  return rule;
}

FaultRule FaultRule::shortTransfer(std::uint32_t bytes) {
  FaultRule rule;
  rule.kind = FaultKind::ShortTransfer;
  rule.bytes = bytes;
  return rule;
}

FaultRule FaultRule::detach(std::uint32_t absentMs) {
  FaultRule rule;
  rule.kind = FaultKind::Detach;
  rule.absentMs = absentMs;
  return rule;
}

FaultRule FaultRule::delay(std::uint32_t ms) {
  FaultRule rule;
  rule.kind = FaultKind::Delay;
  rule.delayMs = ms;
  return rule;
}

FaultRule FaultRule::stall() {
  FaultRule rule;
  rule.kind = FaultKind::Stall;
  return rule;
}

FaultRule FaultRule::answerWith(std::vector<std::uint8_t> bytes) {
  FaultRule rule;
  rule.kind = FaultKind::Answer;
  rule.answer = std::move(bytes);
  return rule;
}

FaultRule FaultRule::onDescriptor(std::uint8_t type, std::uint8_t index) const {
  FaultRule rule = *this;
  // The type is the high byte and the index the low one: type 3 with index 2 gives 0x0302.
  rule.descriptor = static_cast<std::uint16_t>(type << 8 | index);
  return rule;
}

FaultRule FaultRule::onOpcode(std::uint8_t value) const {
  FaultRule rule = *this;
  rule.opcode = value;
  return rule;
}

FaultRule FaultRule::onVendorCode(std::uint16_t value) const {
  FaultRule rule = *this;
  rule.vendorCode = value;
  return rule;
}

FaultRule FaultRule::onLun(std::uint8_t value) const {
  FaultRule rule = *this;
  rule.lun = value;
  return rule;
}

FaultRule FaultRule::after(std::uint32_t commands) const {
  FaultRule rule = *this;
  rule.skip = commands;
  return rule;
}

FaultRule FaultRule::times(std::uint32_t commands) const {
  FaultRule rule = *this;
  // Zero is raised to 1 because a stored count of 0 means a rule that never runs out, as always
  // sets it.
  rule.count = std::max<std::uint32_t>(commands, 1);
  return rule;
}

FaultRule FaultRule::always() const {
  FaultRule rule = *this;
  rule.count = 0;
  return rule;
}

bool FaultRule::matches(const FaultKey& key) const {
  // A rule with a descriptor matches USB keys alone, and a rule without one matches the other
  // transports alone. The remaining filters match anything while unset.
  if (descriptor.has_value() != (key.transport == Transport::Usb)) return false;
  if (descriptor && key.descriptor != descriptor) return false;
  if (opcode && key.opcode != opcode) return false;
  if (vendorCode && key.vendorCode != vendorCode) return false;
  if (lun && key.lun != lun) return false;
  return true;
}

void FaultRules::add(FaultRule rule) {
  std::lock_guard lock(m_mutex);
  m_rules.push_back(rule);
}

void FaultRules::clear() {
  std::lock_guard lock(m_mutex);
  m_rules.clear();
}

std::size_t FaultRules::size() const {
  std::lock_guard lock(m_mutex);
  return m_rules.size();
}

FaultPlan FaultRules::take(const FaultKey& key) {
  std::lock_guard lock(m_mutex);
  FaultPlan plan;
  for (auto it = m_rules.begin(); it != m_rules.end();) {
    FaultRule& rule = *it;
    // Delays add up, but the first other fault wins. A later rule it shuts out keeps its skip and
    // count for a later command.
    const bool acts = rule.matches(key) && (rule.kind == FaultKind::Delay || !plan.fault);
    if (!acts) {
      ++it;
      continue;
    }
    if (rule.skip > 0) {
      // A skipped match leaves the plan open, so a later rule can still supply the fault. After
      // after(2), two matches pass and the third acts.
      --rule.skip;
      ++it;
      continue;
    }
    if (rule.kind == FaultKind::Delay) {
      plan.delayMs += rule.delayMs;
    } else {
      plan.fault = rule;
    }
    // The last use removes the rule: times(3) counts 3, 2, 1 and is then erased. A count of 0
    // fails both tests and stays.
    if (rule.count == 1) {
      it = m_rules.erase(it);
      continue;
    }
    if (rule.count > 1) --rule.count;
    ++it;
  }
  return plan;
}

}  // namespace sim
