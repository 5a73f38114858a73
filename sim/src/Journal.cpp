/*
 * Keeps the latest entries in a bounded queue behind one mutex, dropping the oldest first, and
 * hands out copies so that callers need no lock.
 */
#include "sim/Journal.h"

namespace sim {

void Journal::record(JournalEntry entry) {
  std::lock_guard lock(m_mutex);
  // Numbered even when the capacity is 0, and clear() does not restart the count, so gaps show
  // what was not kept.
  entry.sequence = m_next++;
  if (m_capacity == 0) return;
  while (m_entries.size() >= m_capacity) m_entries.pop_front();
  m_entries.push_back(entry);
}

std::vector<JournalEntry> Journal::entries() const {
  std::lock_guard lock(m_mutex);
  return {m_entries.begin(), m_entries.end()};
}

std::optional<JournalEntry> Journal::last() const {
  std::lock_guard lock(m_mutex);
  if (m_entries.empty()) return std::nullopt;
  return m_entries.back();
}

std::size_t Journal::size() const {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

void Journal::clear() {
  std::lock_guard lock(m_mutex);
  m_entries.clear();
}

void Journal::setCapacity(std::size_t entries) {
  std::lock_guard lock(m_mutex);
  m_capacity = entries;
  while (m_entries.size() > m_capacity) m_entries.pop_front();
}

}  // namespace sim
