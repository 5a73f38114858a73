// FindFirstFileW, FindNextFileW, FindClose.
#include <algorithm>
#include <mutex>
#include <vector>

#include "files/FilesCommon.h"
#include "platform/CaseFold.h"
#include "platform/HandleTable.h"
#include "win/Files.h"

using namespace platform;
using platform::files::fail;

namespace {

// Windows' own wildcards, which its file calls make of "*", "?" and "."
// (none of them can occur in a name).
constexpr wchar_t kDosStar = L'<';  // anything up to the name's last dot
constexpr wchar_t kDosQm = L'>';    // one character, or nothing before a dot or the end
constexpr wchar_t kDosDot = L'"';   // a dot, or nothing at the end

// Rewrites a pattern so that dots act as Windows expects. "*.*" becomes "*" and so finds names
// without a dot, and the final dot of "foo." may match nothing, so it finds "foo". Neighbours are
// read from the original pattern, not from out, so earlier replacements cannot affect later ones.
std::wstring dosPattern(const std::wstring& pattern) {
  if (pattern == L"*.*") return L"*";
  std::wstring out = pattern;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const wchar_t next = i + 1 < pattern.size() ? pattern[i + 1] : L'\0';
    if (pattern[i] == L'?')
      out[i] = kDosQm;
    else if (pattern[i] == L'*' && next == L'.')
      out[i] = kDosStar;
    else if (pattern[i] == L'.' && (next == L'?' || next == L'*' || next == L'\0'))
      out[i] = kDosDot;
  }
  return out;
}

// Fills a table from the ends of both strings towards the start, so each cell depends only on
// cells already computed. The time is bounded by pattern length times name length, however many
// stars there are.
bool matches(const std::wstring& pattern, const std::wstring& name) {
  const std::size_t m = pattern.size(), n = name.size();
  const std::size_t lastDot = name.rfind(L'.');
  // at(i, j): pattern[i..] matches name[j..].
  std::vector<char> table((m + 1) * (n + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> char& { return table[i * (n + 1) + j]; };
  // An empty pattern matches only an empty rest; the other cells of that last row stay 0.
  at(m, n) = 1;
  for (std::size_t i = m; i-- > 0;) {
    for (std::size_t j = n + 1; j-- > 0;) {
      const bool more = j < n;
      bool r = false;
      switch (pattern[i]) {
        case L'*':
          // The star either ends here or swallows one character and stays in force.
          r = at(i + 1, j) || (more && at(i, j + 1));
          break;
        case kDosStar:
          // For "*.txt" and "a.b.txt", the last dot is at index 3, so the star can take "a.b" but
          // not that dot, which the pattern's own dot then matches.
          r = at(i + 1, j) || (more && (lastDot == std::wstring::npos || j < lastDot) && at(i, j + 1));
          break;
        case kDosQm:
          r = (!more || name[j] == L'.') ? at(i + 1, j) : at(i + 1, j + 1);
          break;
        case kDosDot:
          r = !more ? at(i + 1, j) : (name[j] == L'.' && at(i + 1, j + 1));
          break;
        default:
          r = more && foldCase(pattern[i]) == foldCase(name[j]) && at(i + 1, j + 1);
          break;
      }
      at(i, j) = r;
    }
  }
  return at(0, 0);
}

// The name is passed separately because "." and ".." carry the data of an entry that has another
// name.
WIN32_FIND_DATAW findDataOf(const FileEntry& entry, const std::wstring& name) {
  WIN32_FIND_DATAW data{};
  data.dwFileAttributes = entry.attributes ? entry.attributes : FILE_ATTRIBUTE_NORMAL;
  data.ftCreationTime = entry.creationTime;
  data.ftLastAccessTime = entry.lastAccessTime;
  data.ftLastWriteTime = entry.lastWriteTime;
  data.nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(entry.size);
  // Longer names are cut to 259 characters; the zeroed structure supplies the terminator.
  const std::size_t n = std::min<std::size_t>(name.size(), MAX_PATH - 1);
  std::copy_n(name.begin(), n, data.cFileName);
  return data;
}

// A search's results, taken when it started.
class FindObject final : public KernelObject {
 public:
  explicit FindObject(std::vector<WIN32_FIND_DATAW> results) : m_results(std::move(results)) {}

  // The lock makes reading and advancing m_next one step, so threads sharing a handle each get a
  // different result.
  bool next(WIN32_FIND_DATAW& data) {
    std::lock_guard lock(m_mutex);
    if (m_next >= m_results.size()) return false;
    data = m_results[m_next++];
    return true;
  }

 private:
  std::mutex m_mutex;
  std::vector<WIN32_FIND_DATAW> m_results;
  std::size_t m_next = 0;
};

DWORD search(const ResolvedPath& resolved, std::vector<WIN32_FIND_DATAW>& results) {
  // A drive root, or a path ending in a backslash, has no last component to search for.
  if (resolved.trailingSeparator || resolved.components.empty()) return ERROR_FILE_NOT_FOUND;
  FileSystem& volume = *resolved.volume;
  const std::wstring& pattern = resolved.components.back();
  const VolumePath folder(resolved.components.begin(), resolved.components.end() - 1);

  // A plain name needs no listing. The result shows entry.name as the volume gave it, not the
  // caller's spelling.
  if (pattern.find_first_of(L"*?") == std::wstring::npos) {
    FileEntry entry;
    if (const DWORD error = volume.stat(resolved.components, entry)) return error;
    results.push_back(findDataOf(entry, entry.name));
    return ERROR_SUCCESS;
  }
  std::vector<FileEntry> entries;
  if (const DWORD error = volume.list(folder, entries)) return error;
  std::vector<std::pair<FileEntry, std::wstring>> named;
  // A drive root gets no dot entries. For a folder directly below it, the parent path is empty and
  // names the root.
  if (!folder.empty()) {
    FileEntry self, parent;
    if (volume.stat(folder, self) == ERROR_SUCCESS) named.emplace_back(self, L".");
    if (volume.stat(VolumePath(folder.begin(), folder.end() - 1), parent) == ERROR_SUCCESS)
      named.emplace_back(parent, L"..");
  }
  // Sorting ignores case. The dot entries are already in named, so they stay in front.
  std::sort(entries.begin(), entries.end(),
            [](const FileEntry& a, const FileEntry& b) { return foldCase(a.name) < foldCase(b.name); });
  for (auto& entry : entries) {
    // The name is copied out before the entry is moved away.
    std::wstring name = entry.name;
    named.emplace_back(std::move(entry), std::move(name));
  }
  const std::wstring dos = dosPattern(pattern);
  // The dot entries are filtered too: "*" finds them even in an empty folder, "*.txt" does not.
  for (const auto& [entry, name] : named)
    if (matches(dos, name)) results.push_back(findDataOf(entry, name));
  return results.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (!lpFindFileData) return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  ResolvedPath resolved;
  if (const DWORD error = files::resolveFile(lpFileName, resolved, true)) return fail(error, INVALID_HANDLE_VALUE);
  std::vector<WIN32_FIND_DATAW> results;
  if (const DWORD error = search(resolved, results)) return fail(error, INVALID_HANDLE_VALUE);
  auto find = std::make_shared<FindObject>(std::move(results));
  // search succeeds only with at least one result, so the return value needs no check. This must
  // precede the insert, which moves find away.
  find->next(*lpFindFileData);
  HANDLE handle = HandleTable::instance().insert(std::move(find));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  const auto find = HandleTable::instance().lookupAs<FindObject>(hFindFile);
  if (!find) return fail(ERROR_INVALID_HANDLE, FALSE);
  if (!lpFindFileData) return fail(ERROR_INVALID_PARAMETER, FALSE);
  // Reaching the end is reported as a failure with its own code, which callers use to end their
  // loop.
  if (!find->next(*lpFindFileData)) return fail(ERROR_NO_MORE_FILES, FALSE);
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  // The type check comes first so that a file handle passed here is refused and stays open.
  if (!HandleTable::instance().lookupAs<FindObject>(hFindFile) || !HandleTable::instance().close(hFindFile))
    return fail(ERROR_INVALID_HANDLE, FALSE);
  return TRUE;
}
