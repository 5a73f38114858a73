/*
 * Keeps a table of open files, keyed by path text, and decides whether a further open fits the
 * sharing modes of those already there. An opener calls check and then reserve; holding lock()
 * over both keeps another thread from getting in between. The returned Reservation keeps its entry
 * in the table until it is released or destroyed. Renames and deletions change the entries in
 * place, so existing reservations stay valid.
 */
#include "platform/ShareAccess.h"

#include <map>

#include "win/Errors.h"
#include "win/Files.h"

namespace platform {
namespace {

constexpr DWORD kMaximumAllowed = 0x02000000;
constexpr DWORD kReadRights = FILE_READ_DATA | FILE_EXECUTE;
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA;

// The empty key is the root, with every other key below it. The backslash test keeps "ab" from
// counting as below "a".
bool isBelow(const std::wstring& key, const std::wstring& folder) {
  if (folder.empty()) return !key.empty();
  return key.size() > folder.size() && key.compare(0, folder.size(), folder) == 0 && key[folder.size()] == L'\\';
}

}  // namespace

// Shared between the ShareAccess and its reservations, so a reservation may outlive the object
// that made it.
struct ShareAccess::Reservation::State {
  struct Open {
    std::wstring key;
    DWORD rights = 0;
    DWORD share = 0;
    bool named = true;  // false once the file was deleted
  };
  // Recursive, because a caller holding lock() goes on to call check or reserve, which lock it
  // again on the same thread.
  std::recursive_mutex mutex;
  std::map<std::uint64_t, Open> opens;
  std::uint64_t nextId = 1;
};

// Replaces the generic bits by specific rights, so that the comparisons elsewhere need to test
// only those. Specific bits already present are kept.
DWORD ShareAccess::rights(DWORD access) {
  DWORD r = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | kMaximumAllowed);
  if (access & (GENERIC_READ | GENERIC_ALL | kMaximumAllowed)) r |= FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA;
  if (access & (GENERIC_WRITE | GENERIC_ALL | kMaximumAllowed))
    r |= kWriteRights | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA;
  if (access & (GENERIC_EXECUTE | GENERIC_ALL)) r |= FILE_EXECUTE | FILE_READ_ATTRIBUTES;
  if (access & (GENERIC_ALL | kMaximumAllowed)) r |= kDelete;
  return r;
}

bool ShareAccess::readsData(DWORD access) { return (rights(access) & kReadRights) != 0; }
bool ShareAccess::writesData(DWORD access) { return (rights(access) & kWriteRights) != 0; }

ShareAccess::Reservation::Reservation(std::shared_ptr<State> state, std::uint64_t id)
    : m_state(std::move(state)), m_id(id) {}

// Moving empties the other's state pointer, which makes its later release do nothing. The entry is
// thus erased once, by the last holder.
ShareAccess::Reservation::Reservation(Reservation&& other) noexcept
    : m_state(std::move(other.m_state)), m_id(other.m_id) {
  other.m_id = 0;
}

ShareAccess::Reservation& ShareAccess::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    m_state = std::move(other.m_state);
    m_id = other.m_id;
    other.m_id = 0;
  }
  return *this;
}

ShareAccess::Reservation::~Reservation() { release(); }

void ShareAccess::Reservation::release() {
  // The state may die with this last reference: unlock before it goes.
  const std::shared_ptr<State> state = std::move(m_state);
  if (!state) return;
  std::lock_guard lock(state->mutex);
  state->opens.erase(m_id);
}

ShareAccess::ShareAccess() : m_state(std::make_shared<Reservation::State>()) {}

std::unique_lock<std::recursive_mutex> ShareAccess::lock() { return std::unique_lock(m_state->mutex); }

// Sharing is tested both ways: each existing open must allow what is wanted now, and the new share
// must allow what is already held. If a reader shared only reading, a request to write fails
// whatever it shares itself. Opens without read, write or delete rights, such as those for
// attributes, conflict with nothing.
DWORD ShareAccess::check(const std::wstring& key, DWORD access, DWORD share) const {
  const DWORD wanted = rights(access);
  const bool read = wanted & kReadRights, write = wanted & kWriteRights, del = wanted & kDelete;
  if (!read && !write && !del) return ERROR_SUCCESS;
  std::lock_guard lock(m_state->mutex);
  for (const auto& [id, open] : m_state->opens) {
    if (!open.named || open.key != key) continue;
    const bool heldRead = open.rights & kReadRights, heldWrite = open.rights & kWriteRights,
               heldDelete = open.rights & kDelete;
    if (!heldRead && !heldWrite && !heldDelete) continue;
    if ((read && !(open.share & FILE_SHARE_READ)) || (write && !(open.share & FILE_SHARE_WRITE)) ||
        (del && !(open.share & FILE_SHARE_DELETE)) || (heldRead && !(share & FILE_SHARE_READ)) ||
        (heldWrite && !(share & FILE_SHARE_WRITE)) || (heldDelete && !(share & FILE_SHARE_DELETE)))
      return ERROR_SHARING_VIOLATION;
  }
  return ERROR_SUCCESS;
}

bool ShareAccess::anyOpenBelow(const std::wstring& key) const {
  std::lock_guard lock(m_state->mutex);
  for (const auto& [id, open] : m_state->opens)
    if (open.named && isBelow(open.key, key) && (open.rights & (kReadRights | kWriteRights | kDelete))) return true;
  return false;
}

// Does not test for conflicts; check has to come first, under the same lock.
ShareAccess::Reservation ShareAccess::reserve(std::wstring key, DWORD access, DWORD share) {
  std::lock_guard lock(m_state->mutex);
  const std::uint64_t id = m_state->nextId++;
  m_state->opens.emplace(id, Reservation::State::Open{std::move(key), rights(access), share, true});
  return Reservation(m_state, id);
}

// Moves the file itself and everything under it. Renaming "a" to "c" turns "a\b" into "c\b".
// Deleted entries are skipped, since their old key no longer names them.
void ShareAccess::rename(const std::wstring& from, const std::wstring& to) {
  std::lock_guard lock(m_state->mutex);
  for (auto& [id, open] : m_state->opens) {
    if (!open.named) continue;
    if (open.key == from)
      open.key = to;
    else if (isBelow(open.key, from))
      open.key = to + open.key.substr(from.size());
  }
}

// The entry stays until its reservation is released, but it no longer blocks a new file of the
// same name.
void ShareAccess::forget(const std::wstring& key) {
  std::lock_guard lock(m_state->mutex);
  for (auto& [id, open] : m_state->opens)
    if (open.key == key) open.named = false;
}

}  // namespace platform
