// FAT32 through the Win32 file calls on sectors in memory: sequential
// transfers and creating files in one growing folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/BlockDevice.h"
#include "platform/FileNamespace.h"
#include "platform/Machine.h"
#include "platform/VolumeFileSystem.h"
#include "win/Errors.h"
#include "win/Files.h"
#include "win/Handles.h"

namespace {

// The benchmarks time Win32 file calls on a FAT32 volume whose sectors lie in a byte vector, so no
// host disk takes part in the transfers. An image is made once by mkfs.fat and cached; each mount
// resets the machine and puts a copy of the image, wrapped in this device, at E:. The file calls
// then reach the sectors through the volume's file system. Sequential transfers mount once per
// run, while file creation mounts again in each pass to start from an empty folder.
class MemoryDisk final : public platform::BlockDevice {
 public:
  explicit MemoryDisk(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
  DWORD sectorSize() const override { return 512; }
  ULONGLONG sectorCount() const override { return m_bytes.size() / 512; }
  bool isWriteProtected() const override { return false; }
  DWORD readSectors(ULONGLONG first, DWORD count, void* buffer) override {
    std::lock_guard lock(m_mutex);
    if (first + count > sectorCount()) return ERROR_SECTOR_NOT_FOUND;
    // The count is widened before the multiplication: as a 32-bit product, 8388608 sectors * 512
    // would wrap to 0.
    std::memcpy(buffer, &m_bytes[first * 512], std::size_t{count} * 512);
    return ERROR_SUCCESS;
  }
  DWORD writeSectors(ULONGLONG first, DWORD count, const void* buffer) override {
    std::lock_guard lock(m_mutex);
    if (first + count > sectorCount()) return ERROR_SECTOR_NOT_FOUND;
    std::memcpy(&m_bytes[first * 512], buffer, std::size_t{count} * 512);
    return ERROR_SUCCESS;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::uint8_t> m_bytes;
};

// A FAT32 volume as mkfs.fat makes it, made once per size.
const std::vector<std::uint8_t>& formatted(unsigned kilobytes, unsigned sectorsPerCluster) {
  static std::map<std::pair<unsigned, unsigned>, std::vector<std::uint8_t>> images;
  // A new key inserts an empty vector, which also marks failure: if mkfs.fat fails it stays empty,
  // the caller gets no bytes, and the next call tries again. References into a std::map stay valid
  // when other sizes are added.
  auto& bytes = images[{kilobytes, sectorsPerCluster}];
  if (bytes.empty()) {
    const std::string image = std::filesystem::temp_directory_path() / ("qb-fat-bench-" + std::to_string(::getpid()));
    const std::string command = "mkfs.fat -F 32 -s " + std::to_string(sectorsPerCluster) + " -C '" + image + "' " +
                                std::to_string(kilobytes) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) {
      bytes.resize(std::filesystem::file_size(image));
      std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    }
    // The bytes are in memory by now, and the next size uses the same file name.
    std::filesystem::remove(image);
  }
  return bytes;
}

// A fresh copy of that volume at E: of a fresh machine.
bool mountFreshVolume(unsigned kilobytes, unsigned sectorsPerCluster) {
  platform::Machine::instance().reset();
  const auto& bytes = formatted(kilobytes, sectorsPerCluster);
  if (bytes.empty()) return false;
  // The constructor takes its vector by value, so the disk gets its own copy and writes to the
  // volume never reach the cached image.
  auto volume = std::make_shared<platform::VolumeFileSystem>(std::make_shared<MemoryDisk>(bytes));
  return platform::Machine::instance().files().mount(L'E', volume, DRIVE_REMOVABLE);
}

// 256 MiB with 2 KiB clusters for transfers; 34 MB with 512-byte clusters,
// the smallest FAT32, for folders.
bool mountTransferVolume() { return mountFreshVolume(262144, 4); }
// FAT32 needs at least 65525 clusters. 34000 KiB is 68000 sectors; less the reserved sectors and
// two FATs of some 520 sectors each, about 66900 one-sector clusters remain, so a noticeably
// smaller image would fall below the limit.
bool mountFolderVolume() { return mountFreshVolume(34000, 1); }

void BM_SequentialWrite(benchmark::State& state) {
  if (!mountTransferVolume()) return state.SkipWithError("mkfs.fat failed");
  const std::vector<char> chunk(static_cast<std::size_t>(state.range(0)), 'x');
  constexpr std::size_t kFileBytes = 16 << 20;
  for (auto _ : state) {
    // CREATE_ALWAYS empties the file left by the pass before, so each pass writes all of it again
    // from the start.
    HANDLE h = CreateFileW(L"E:\\big.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return state.SkipWithError("no volume at E:");
    DWORD written = 0;
    // Both chunk sizes divide 16 MiB evenly: 4096 calls of 4 KiB or 256 of 64 KiB, so the byte
    // count reported below is exact.
    for (std::size_t at = 0; at < kFileBytes; at += chunk.size())
      WriteFile(h, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr);
    CloseHandle(h);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_SequentialWrite)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_SequentialRead(benchmark::State& state) {
  if (!mountTransferVolume()) return state.SkipWithError("mkfs.fat failed");
  constexpr std::size_t kFileBytes = 16 << 20;
  std::vector<char> chunk(static_cast<std::size_t>(state.range(0)), 'x');
  HANDLE h = CreateFileW(L"E:\\big.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD done = 0;
  for (std::size_t at = 0; at < kFileBytes; at += chunk.size())
    WriteFile(h, chunk.data(), static_cast<DWORD>(chunk.size()), &done, nullptr);
  CloseHandle(h);
  for (auto _ : state) {
    h = CreateFileW(L"E:\\big.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // At the end of the file ReadFile succeeds with zero bytes, so the count has to end the loop.
    // With 64 KiB chunks that is 256 full reads and one empty one.
    while (ReadFile(h, chunk.data(), static_cast<DWORD>(chunk.size()), &done, nullptr) && done) {
    }
    CloseHandle(h);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_SequentialRead)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

// Each new entry is looked up and placed in the whole folder.
void BM_CreateFilesInOneFolder(benchmark::State& state) {
  const auto files = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Resetting and mounting copies the whole image, which would swamp the time of creating 100
    // files, so it stays off the clock.
    state.PauseTiming();
    if (!mountFolderVolume()) return state.SkipWithError("mkfs.fat failed");
    CreateDirectoryW(L"E:\\Folder", nullptr);
    state.ResumeTiming();
    for (int i = 0; i < files; ++i) {
      // The names have 36 to 39 characters. At 13 characters per long-name entry that is three
      // entries plus the short one, so each file takes four 32-byte entries in the folder.
      const std::wstring name = L"E:\\Folder\\A file with a long name number " + std::to_wstring(i) + L".txt";
      HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      CloseHandle(h);
    }
  }
  state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_CreateFilesInOneFolder)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
