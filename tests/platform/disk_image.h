// Disk images for the volume file-system tests: block devices in memory (a
// whole image loaded from and saved to the files the real tools make and
// check, or changes kept over one shared image), FAT images made by mkfs.fat
// and sfdisk, running those tools, and walking a volume with the Win32 calls.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "files_fixture.h"
#include "platform/BlockDevice.h"
#include "platform/Utf.h"
#include "platform/VolumeFileSystem.h"

// Expects `call` to fail with last error `error`.
#define EXPECT_FAILS_WITH_ERROR(call, error) \
  do {                                       \
    SetLastError(0);                         \
    EXPECT_FALSE(call);                      \
    EXPECT_EQ(GetLastError(), DWORD(error)); \
  } while (0)

namespace disktest {

namespace fs = std::filesystem;

// Sectors in memory. Counts requests that reach outside the device, which a
// file system must never make.
class MemoryDisk final : public platform::BlockDevice {
 public:
  MemoryDisk(std::vector<std::uint8_t> bytes, DWORD sectorSize) : m_sectorSize(sectorSize), m_bytes(std::move(bytes)) {}

  static std::shared_ptr<MemoryDisk> load(const fs::path& image, DWORD sectorSize = 512) {
    std::vector<std::uint8_t> bytes(fs::file_size(image));
    std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    return std::make_shared<MemoryDisk>(std::move(bytes), sectorSize);
  }
  void save(const fs::path& image) const {
    std::lock_guard lock(m_mutex);
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size());
  }

  DWORD sectorSize() const override { return m_sectorSize; }
  ULONGLONG sectorCount() const override { return m_bytes.size() / m_sectorSize; }
  bool isWriteProtected() const override { return m_writeProtected; }
  void setWriteProtected(bool on) { m_writeProtected = on; }

  DWORD readSectors(ULONGLONG first, DWORD count, void* buffer) override {
    std::lock_guard lock(m_mutex);
    if (!inside(first, count)) return ERROR_SECTOR_NOT_FOUND;
    std::memcpy(buffer, &m_bytes[first * m_sectorSize], std::size_t{count} * m_sectorSize);
    return ERROR_SUCCESS;
  }
  DWORD writeSectors(ULONGLONG first, DWORD count, const void* buffer) override {
    std::lock_guard lock(m_mutex);
    if (m_writeProtected) return ERROR_WRITE_PROTECT;
    if (!inside(first, count)) return ERROR_SECTOR_NOT_FOUND;
    std::memcpy(&m_bytes[first * m_sectorSize], buffer, std::size_t{count} * m_sectorSize);
    ++m_writes;
    return ERROR_SUCCESS;
  }

  // Raw access past any file system, as a format or an image write does.
  std::vector<std::uint8_t>& bytes() { return m_bytes; }
  unsigned outsideRequests() const { return m_outside; }
  unsigned writes() const { return m_writes; }

 private:
  bool inside(ULONGLONG first, DWORD count) {
    if (first <= sectorCount() && count <= sectorCount() - first) return true;
    ++m_outside;
    return false;
  }

  const DWORD m_sectorSize;
  mutable std::mutex m_mutex;
  std::vector<std::uint8_t> m_bytes;
  std::atomic<bool> m_writeProtected = false;
  std::atomic<unsigned> m_outside = 0;
  std::atomic<unsigned> m_writes = 0;
};

// Changes kept apart from shared, unchanged sectors: many variants of one
// image without copying it. Counts requests outside the device.
class OverlayDisk final : public platform::BlockDevice {
 public:
  OverlayDisk(std::shared_ptr<const std::vector<std::uint8_t>> base, DWORD sectorSize, ULONGLONG sectors)
      : m_base(std::move(base)), m_sectorSize(sectorSize), m_sectors(sectors) {}

  // Sets a byte of the image (for corrupting it).
  void poke(std::size_t offset, std::uint8_t value) {
    if (offset < m_sectors * m_sectorSize) sector(offset / m_sectorSize)[offset % m_sectorSize] = value;
  }

  DWORD sectorSize() const override { return m_sectorSize; }
  ULONGLONG sectorCount() const override { return m_sectors; }
  bool isWriteProtected() const override { return false; }
  DWORD readSectors(ULONGLONG first, DWORD count, void* buffer) override {
    std::lock_guard lock(m_mutex);
    if (first > m_sectors || count > m_sectors - first) return outside();
    for (DWORD i = 0; i < count; ++i)
      std::memcpy(static_cast<std::uint8_t*>(buffer) + std::size_t{i} * m_sectorSize, sector(first + i), m_sectorSize);
    return ERROR_SUCCESS;
  }
  DWORD writeSectors(ULONGLONG first, DWORD count, const void* buffer) override {
    std::lock_guard lock(m_mutex);
    if (first > m_sectors || count > m_sectors - first) return outside();
    for (DWORD i = 0; i < count; ++i)
      std::memcpy(sector(first + i), static_cast<const std::uint8_t*>(buffer) + std::size_t{i} * m_sectorSize,
                  m_sectorSize);
    return ERROR_SUCCESS;
  }
  unsigned outsideRequests() const { return m_outside; }

 private:
  DWORD outside() {
    ++m_outside;
    return ERROR_SECTOR_NOT_FOUND;
  }
  std::uint8_t* sector(ULONGLONG index) {
    auto& changed = m_changed[index];
    if (changed.empty()) {
      changed.assign(m_sectorSize, 0);
      const std::size_t at = index * m_sectorSize;
      if (at < m_base->size())
        std::memcpy(changed.data(), m_base->data() + at, std::min<std::size_t>(m_sectorSize, m_base->size() - at));
    }
    return changed.data();
  }

  const std::shared_ptr<const std::vector<std::uint8_t>> m_base;
  const DWORD m_sectorSize;
  const ULONGLONG m_sectors;
  std::mutex m_mutex;
  std::map<ULONGLONG, std::vector<std::uint8_t>> m_changed;
  unsigned m_outside = 0;
};

// Walks a volume as a program would, every result ignored: lists folders
// (at most `depth` deep), reads files (at most 1 MiB each), asks for space,
// and makes, writes, renames and deletes a file and a folder.
inline void exercise(const std::wstring& root, int depth = 6) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((root + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    int entries = 0;
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = root + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (depth > 0) exercise(path, depth - 1);
        continue;
      }
      HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      std::vector<char> buffer(65536);
      DWORD got = 0;
      for (int n = 0; h != INVALID_HANDLE_VALUE && n < 16; ++n)
        if (!ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) || got == 0) break;
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    } while (++entries < 300 && FindNextFileW(find, &data));
    FindClose(find);
  }
  ULARGE_INTEGER free{};
  GetDiskFreeSpaceExW((root + L"\\").c_str(), nullptr, nullptr, &free);
  const std::wstring file = root + L"\\A new file with a long name.bin";
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    const std::string data(5000, 'w');
    DWORD written = 0;
    WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    SetFilePointer(h, 100, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    CloseHandle(h);
  }
  MoveFileW(file.c_str(), (root + L"\\renamed.bin").c_str());
  DeleteFileW((root + L"\\renamed.bin").c_str());
  CreateDirectoryW((root + L"\\New Folder").c_str(), nullptr);
  RemoveDirectoryW((root + L"\\New Folder").c_str());
}

inline std::string shellQuoted(const fs::path& path) { return "'" + path.string() + "'"; }

struct ToolRun {
  int status = -1;
  std::string output;
};

// Runs a shell command with UTF-8 names, its standard error joined to its output.
inline ToolRun run(const std::string& command) {
  ToolRun result;
  FILE* pipe = ::popen(("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 " + command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A tree of files: UTF-8 paths with '/' to their contents, folders ending in '/'.
using Tree = std::map<std::string, std::string>;

inline Tree hostTree(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory()) {
      tree[path + "/"] = "";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      tree[path] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
  }
  return tree;
}

inline void writeHostTree(const fs::path& root, const Tree& tree) {
  for (const auto& [path, content] : tree) {
    const fs::path at = root / path;
    if (path.ends_with('/')) {
      fs::create_directories(at);
    } else {
      fs::create_directories(at.parent_path());
      std::ofstream(at, std::ios::binary).write(content.data(), content.size());
    }
  }
}

// One line a file or folder, with the contents' size and a hash, so that
// trees compare with readable differences.
inline std::vector<std::string> summary(const Tree& tree) {
  std::vector<std::string> lines;
  for (const auto& [path, content] : tree) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : content) hash = (hash ^ c) * 1099511628211ull;
    lines.push_back(path.ends_with('/') ? path : path + " " + std::to_string(content.size()) + " #" + std::to_string(hash));
  }
  return lines;
}

// The tree under a Win32 folder ("E:"), read with FindFirstFileW and ReadFile.
inline Tree volumeTree(const std::wstring& folder) {
  Tree tree;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return tree;
  std::string prefix = folder.size() > 2 ? platform::toUtf8(folder.substr(3)) + "/" : "";
  std::replace(prefix.begin(), prefix.end(), '\\', '/');
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      tree[prefix + platform::toUtf8(name) + "/"] = "";
      tree.merge(volumeTree(path));
    } else {
      HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      std::string content;
      char buffer[65536];
      DWORD got = 0;
      while (h != INVALID_HANDLE_VALUE && ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got)
        content.append(buffer, got);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      tree[prefix + platform::toUtf8(name)] = content;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return tree;
}

// Deterministic contents of a given size.
inline std::string pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// A FAT volume as mkfs.fat makes it.
struct Format {
  const char* name;
  int fatBits;
  unsigned kilobytes;   // of the volume
  const char* options;  // more mkfs.fat options
  bool partitioned;     // behind an MBR, from 1 MiB
};

inline void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

constexpr unsigned kPartitionKilobytes = 1024;

// An image file made by mkfs.fat (and sfdisk), and how the tools reach it.
class FatImage {
 public:
  FatImage(const Format& format, const fs::path& file) : m_format(format), m_file(file) {}

  std::string create(const std::string& label = "QBTEST") const {
    const std::string mkfs = "mkfs.fat -F " + std::to_string(m_format.fatBits) + " " + m_format.options +
                             " -n " + label + " -i 1A2B3C4D ";
    if (!m_format.partitioned) {
      const ToolRun made = run(mkfs + "-C " + shellQuoted(m_file) + " " + std::to_string(m_format.kilobytes));
      return made.status == 0 ? "" : made.output;
    }
    const unsigned total = m_format.kilobytes + kPartitionKilobytes;
    const char* type = m_format.fatBits == 32 ? "0c" : "06";
    ToolRun made = run("truncate -s " + std::to_string(total) + "K " + shellQuoted(m_file) + " && echo 'start=2048, type=" +
                   type + "' | sfdisk -q " + shellQuoted(m_file));
    if (made.status == 0)
      made = run(mkfs + "--offset=2048 " + shellQuoted(m_file) + " " + std::to_string(m_format.kilobytes));
    return made.status == 0 ? "" : made.output;
  }

  // The mtools image argument.
  std::string mtools() const {
    return "-i " + shellQuoted(m_file.string() + (m_format.partitioned ? "@@1048576" : ""));
  }

  // fsck.fat -n of the volume.
  ToolRun fsck() const {
    if (!m_format.partitioned) return run("fsck.fat -n " + shellQuoted(m_file));
    const fs::path part = m_file.string() + ".part";
    return run("dd if=" + shellQuoted(m_file) + " of=" + shellQuoted(part) + " bs=1024 skip=" +
               std::to_string(kPartitionKilobytes) + " count=" + std::to_string(m_format.kilobytes) +
               " status=none && fsck.fat -n " + shellQuoted(part));
  }

  // What mdir says is free.
  ULONGLONG mtoolsFree() const {
    const ToolRun listed = run("mdir " + mtools() + " ::");
    std::smatch m;
    if (!std::regex_search(listed.output, m, std::regex("([0-9 ]+) bytes free"))) return ~0ull;
    std::string digits = m[1];
    std::erase(digits, ' ');
    return std::stoull(digits);
  }

  const fs::path& file() const { return m_file; }

 private:
  const Format m_format;
  const fs::path m_file;
};

// A fresh machine and a temporary folder for each test.
class VolumeTest : public filestest::FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    char name[] = "/tmp/qb-volume-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    m_temp = name;
  }
  void TearDown() override {
    names().unmount(L'E');
    fs::remove_all(m_temp);
  }

  const fs::path& temp() const { return m_temp; }

  // Mounts the disk's file system at E:.
  std::shared_ptr<platform::VolumeFileSystem> mount(std::shared_ptr<platform::BlockDevice> disk,
                                                   UINT type = DRIVE_REMOVABLE) {
    auto volume = std::make_shared<platform::VolumeFileSystem>(std::move(disk));
    names().unmount(L'E');
    EXPECT_TRUE(names().mount(L'E', volume, type));
    return volume;
  }

 private:
  fs::path m_temp;
};

}  // namespace disktest
