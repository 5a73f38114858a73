#include "user/WindowMessageRegistry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "platform/CaseFold.h"
#include "platform/Machine.h"
#include "platform/Utf.h"
#include "win/Errors.h"

namespace platform {
namespace {

// Bounds on what is read back from the machine's table: every id with the
// longest name fits.
constexpr std::size_t kMaxLineBytes = 2048;
constexpr std::size_t kMaxFileBytes =
    (WindowMessageRegistry::kLastId - WindowMessageRegistry::kFirstId + 1) * (kMaxLineBytes + 1);

// A name in the file: UTF-8, with "%XXXX" for '%', control characters and
// surrogate code units, so that every name is one line and reads back exactly.
std::string encodeName(std::wstring_view name) {
  std::string out;
  for (const wchar_t unit : name) {
    if (unit < 0x20 || unit == L'%' || (unit >= 0xD800 && unit <= 0xDFFF)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "%%%04X", static_cast<unsigned>(unit) & 0xFFFF);
      out += escape;
    } else {
      out += toUtf8(std::wstring_view(&unit, 1));
    }
  }
  return out;
}

std::optional<std::wstring> decodeName(std::string_view text) {
  std::wstring out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t percent = std::min(text.find('%', start), text.size());
    out += fromUtf8(text.substr(start, percent - start));
    if (percent == text.size()) break;
    if (percent + 5 > text.size()) return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = percent + 1; i < percent + 5; ++i) {
      const char c = text[i];
      const int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (digit < 0) return std::nullopt;
      unit = unit * 16 + static_cast<unsigned>(digit);
    }
    out += static_cast<wchar_t>(unit);
    start = percent + 5;
  }
  return out;
}

// One "<hex id> <name>" line, checked: the id in range, the name 1 to 255 units.
std::optional<std::pair<UINT, std::wstring>> parseLine(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || space == 0 || space > 4) return std::nullopt;
  UINT id = 0;
  for (const char c : line.substr(0, space)) {
    const int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    id = id * 16 + static_cast<UINT>(digit);
  }
  if (id < WindowMessageRegistry::kFirstId || id > WindowMessageRegistry::kLastId) return std::nullopt;
  auto name = decodeName(line.substr(space + 1));
  if (!name || name->empty() || name->size() > WindowMessageRegistry::kMaxName) return std::nullopt;
  return std::make_pair(id, std::move(*name));
}

// Closes the file, which drops its lock.
struct LockedFile {
  int fd = -1;
  ~LockedFile() {
    if (fd >= 0) ::close(fd);
  }
};

// The machine's table as the other processes left it: the first line of a
// name or an id wins, malformed lines are skipped.
struct Table {
  std::string content;
  std::unordered_map<std::wstring, UINT> ids;  // by folded name
  std::unordered_set<UINT> taken;
  UINT highest = WindowMessageRegistry::kFirstId - 1;
};

// Opens and locks the table; false with the last error set.
bool openTable(const std::filesystem::path& file, LockedFile& locked, Table& table) {
  locked.fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (locked.fd < 0 || ::flock(locked.fd, LOCK_EX) != 0) {
    SetLastError(ERROR_CANTOPEN);
    return false;
  }
  char buffer[16384];
  ssize_t got = 0;
  while ((got = ::read(locked.fd, buffer, sizeof buffer)) > 0 && table.content.size() <= kMaxFileBytes)
    table.content.append(buffer, static_cast<std::size_t>(got));
  // Larger than any table can be: not one that this machine wrote.
  if (got < 0 || table.content.size() > kMaxFileBytes) {
    SetLastError(ERROR_FILE_CORRUPT);
    return false;
  }
  const std::string& content = table.content;
  for (std::size_t start = 0; start < content.size();) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) break;  // unfinished: dropped when writing
    const std::string_view line(content.data() + start, end - start);
    start = end + 1;
    if (line.size() > kMaxLineBytes) continue;
    auto entry = parseLine(line);
    if (!entry || !table.taken.insert(entry->first).second) continue;
    table.highest = std::max(table.highest, entry->first);
    table.ids.emplace(foldCase(entry->second), entry->first);
  }
  return true;
}

std::string tableLine(UINT id, std::wstring_view name) {
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "%04X ", id);
  return prefix + encodeName(name) + "\n";
}

// Appends `lines` to the table read into `table`; a line that a writer left
// unfinished is dropped, not completed. False with the last error set.
bool appendLines(const LockedFile& locked, const Table& table, const std::string& lines) {
  const std::string& content = table.content;
  if (!content.empty() && content.back() != '\n') {
    const std::size_t lastEnd = content.rfind('\n');
    const std::size_t keep = lastEnd == std::string::npos ? 0 : lastEnd + 1;
    if (::ftruncate(locked.fd, static_cast<off_t>(keep)) != 0) {
      SetLastError(ERROR_CANTWRITE);
      return false;
    }
  }
  if (::lseek(locked.fd, 0, SEEK_END) < 0 ||
      ::write(locked.fd, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) {
    SetLastError(ERROR_CANTWRITE);
    return false;
  }
  return true;
}

}  // namespace

WindowMessageRegistry& WindowMessageRegistry::instance() {
  // Never destroyed, like the window station.
  static auto* registry = new WindowMessageRegistry;
  return *registry;
}

UINT WindowMessageRegistry::registerName(std::wstring_view name) {
  if (name.empty() || name.size() > kMaxName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::wstring key = foldCase(name);
  const auto folder = Machine::instance().folder();
  std::lock_guard lock(m_mutex);
  if (folder != m_folder) {
    m_folder = folder;
    if (folder) publishKnown(*folder / kFileName);
  }
  if (auto it = m_ids.find(key); it != m_ids.end()) return it->second.id;
  return folder ? registerInFile(*folder / kFileName, name, key) : registerHere(name, key);
}

bool WindowMessageRegistry::idKnown(UINT id) const {
  return std::any_of(m_ids.begin(), m_ids.end(), [id](const auto& entry) { return entry.second.id == id; });
}

UINT WindowMessageRegistry::registerHere(std::wstring_view name, const std::wstring& key) {
  if (m_highest >= kLastId) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  m_ids.emplace(key, Known{++m_highest, std::wstring(name)});
  return m_highest;
}

UINT WindowMessageRegistry::registerInFile(const std::filesystem::path& file, std::wstring_view name,
                                           const std::wstring& key) {
  LockedFile locked;
  Table table;
  if (!openTable(file, locked, table)) return 0;
  if (auto it = table.ids.find(key); it != table.ids.end() && !idKnown(it->second)) {
    m_ids.emplace(key, Known{it->second, std::wstring(name)});
    m_highest = std::max(m_highest, it->second);
    return it->second;
  }
  const UINT highest = std::max(table.highest, m_highest);
  if (highest >= kLastId) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const UINT id = highest + 1;
  if (!appendLines(locked, table, tableLine(id, name))) return 0;
  m_ids.emplace(key, Known{id, std::wstring(name)});
  m_highest = id;
  return id;
}

void WindowMessageRegistry::publishKnown(const std::filesystem::path& file) {
  if (m_ids.empty()) return;
  LockedFile locked;
  Table table;
  if (!openTable(file, locked, table)) return;
  // Ascending ids, so that the table reads the same whatever the map's order.
  std::vector<const Known*> missing;
  for (const auto& [key, known] : m_ids)
    if (!table.ids.count(key) && !table.taken.count(known.id)) missing.push_back(&known);
  if (missing.empty()) return;
  std::sort(missing.begin(), missing.end(), [](const Known* a, const Known* b) { return a->id < b->id; });
  std::string lines;
  for (const Known* known : missing) lines += tableLine(known->id, known->name);
  // A table that cannot be written leaves this process's ids as they are.
  appendLines(locked, table, lines);
}

}  // namespace platform
