/*
 * Judges a run by what it left on the drives. Snapshots taken before and after it copy the
 * removable volumes' files through their drive letters, while the CD is read straight from the
 * drive. The two snapshots become one verdict per file, and the caller fills in the other results.
 * The printed result line and the exit code both come from the same list of failure reasons, so
 * they agree.
 */
#include "RunSummary.h"

#include <chrono>
#include <span>
#include <thread>

#include "platform/Utf.h"
#include "windows.h"

namespace program {

namespace {

constexpr std::uint64_t kSnapshotLimit = 256ull << 20;
constexpr DWORD kComparedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;

// True at once for a machine without drives. A slot without a plug counts as unlettered, so
// takeSnapshot waits out its deadline while there is one.
bool allLettered(const MachineDrives& drives) {
  for (const auto& slot : drives.slots())
    for (std::uint8_t lun = 0; lun < slot.drive->lunCount(); ++lun)
      if (!slot.plug || !slot.plug->letter(lun)) return false;
  return true;
}

// Gives nothing when the file cannot be opened or yields fewer bytes than `size`. The caller's
// limit of 256 MiB keeps `size` within the DWORD that ReadFile takes.
std::optional<std::string> readFile(const std::wstring& path, std::uint64_t size) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes(size, '\0');
  DWORD read = 0;
  const bool ok = size == 0 || (ReadFile(file, bytes.data(), static_cast<DWORD>(size), &read, nullptr) && read == size);
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return bytes;
}

// `relative` is empty or ends in a backslash, so paths join without a separator: "E:\" + "docs\" +
// "a.txt". The key in the snapshot leaves out the drive letter, which may differ between two
// snapshots.
void walk(const std::wstring& root, const std::wstring& relative, const std::string& prefix, FileSnapshot& snapshot,
          std::uint64_t& total) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((root + relative + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    // Following these two entries would make the recursion endless.
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      walk(root, relative + name + L"\\", prefix, snapshot, total);
      continue;
    }
    const std::uint64_t size = (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
    // Only the file that does not fit is left out, and the walk goes on: of files with 200, 100
    // and 50 MiB in that order, the first and third are kept.
    if (total + size > kSnapshotLimit) {
      snapshot.complete = false;
      continue;
    }
    total += size;
    FileCopy copy;
    // Other attributes are masked out, so a changed archive bit, for example, does not make a file
    // count as changed.
    copy.attributes = found.dwFileAttributes & kComparedAttributes;
    auto bytes = readFile(root + relative + name, size);
    if (!bytes) continue;
    copy.bytes = std::move(*bytes);
    snapshot.files[prefix + platform::toUtf8(relative + name)] = std::move(copy);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace

FileSnapshot takeSnapshot(const MachineDrives& drives) {
  // A drive just back from the install's reconnects may still lack letters.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!allLettered(drives) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  FileSnapshot snapshot;
  std::uint64_t total = 0;
  for (const auto& slot : drives.slots()) {
    if (!slot.plug) continue;
    // With several drives the serial keeps equal paths apart; otherwise a file on one drive would
    // replace its namesake from another.
    const std::string prefix = drives.slots().size() > 1 ? slot.drive->identity().serial + "/" : "";
    for (std::uint8_t lun = 0; lun < slot.drive->lunCount(); ++lun) {
      const WCHAR letter = slot.plug->letter(lun);
      // After the deadline a LUN may still have no letter; it is passed over.
      if (slot.drive->lunStatus(lun).kind != sim::LunKind::Removable || !letter) continue;
      walk(std::wstring(1, letter) + L":\\", L"", prefix, snapshot, total);
    }
  }
  return snapshot;
}

CdVerdict compareCd(const MachineDrives& drives, const std::string& image) {
  if (drives.slots().empty()) return CdVerdict::None;
  const sim::Drive& drive = *drives.slots().front().drive;
  for (std::uint8_t lun = 0; lun < drive.lunCount(); ++lun) {
    if (drive.lunStatus(lun).kind != sim::LunKind::Cd) continue;
    // Only as many bytes as the image has are read, so whatever follows it on the larger LUN does
    // not matter. A failed read counts as Different.
    std::string bytes(image.size(), '\0');
    const auto span = std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
    return drive.readLun(lun, 0, span) && bytes == image ? CdVerdict::Same : CdVerdict::Different;
  }
  return CdVerdict::None;
}

void RunSummary::compareFiles(const FileSnapshot& before, const FileSnapshot& after) {
  files.clear();
  filesComplete = before.complete && after.complete;
  // The files from before lead the comparison, so a file that the run added gets no verdict.
  // Equality covers bytes and attributes: a file that merely became hidden is Changed.
  for (const auto& [path, copy] : before.files) {
    const auto found = after.files.find(path);
    files.emplace_back(path, found == after.files.end() ? FileVerdict::Missing
                             : found->second == copy    ? FileVerdict::Same
                                                        : FileVerdict::Changed);
  }
}

std::vector<std::string> RunSummary::failures() const {
  std::vector<std::string> reasons;
  if (!finished) reasons.push_back("the wizard did not finish");
  if (cd == CdVerdict::Different) reasons.push_back("the CD domain differs from the image");
  if (cd == CdVerdict::None) reasons.push_back("no CD domain");
  for (const auto& [path, verdict] : files) {
    if (verdict != FileVerdict::Same) {
      reasons.push_back("user files differ");
      // One reason stands for all the differing files; print names them singly.
      break;
    }
  }
  if (!filesComplete) reasons.push_back("user files too large to compare");
  return reasons;
}

void RunSummary::print(std::ostream& out) const {
  out << "wizard: " << (finished ? "finished" : "not finished (" + lastPage + ")") << "\n";
  switch (cd) {
    case CdVerdict::Same:
      out << "cd: same (" << imageBytes << " bytes)\n";
      break;
    case CdVerdict::Different:
      out << "cd: different\n";
      break;
    case CdVerdict::None:
      out << "cd: none\n";
      break;
  }
  // Both arrays are indexed by the value of FileVerdict, so their order must follow the enum: Same
  // 0, Changed 1, Missing 2.
  std::size_t counts[3] = {};
  static const char* const kNames[] = {"same", "changed", "missing"};
  for (const auto& [path, verdict] : files) {
    ++counts[static_cast<int>(verdict)];
    out << "file " << kNames[static_cast<int>(verdict)] << ": " << path << "\n";
  }
  out << "files: " << counts[0] << " same, " << counts[1] << " changed, " << counts[2] << " missing\n";
  out << "log: " << (log ? log->string() : std::string("none")) << "\n";
  const auto reasons = failures();
  if (reasons.empty()) {
    out << "result: ok\n";
  } else {
    out << "result: failed (";
    for (std::size_t i = 0; i < reasons.size(); ++i) out << (i ? "; " : "") << reasons[i];
    out << ")\n";
  }
  out.flush();
}

}  // namespace program
