// A host file accessed by offset, with its data extents (the regions that are
// not holes). The LUN stores' one seam to the host file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace sim {

// Not thread-safe.
class SparseFile {
 public:
  enum class Mode { Open, OpenOrCreate, Truncate };
  // Null when the file cannot be opened.
  static std::unique_ptr<SparseFile> open(const std::filesystem::path& path, Mode mode);
  ~SparseFile();
  SparseFile(const SparseFile&) = delete;
  SparseFile& operator=(const SparseFile&) = delete;

  std::optional<std::uint64_t> size() const;
  // Growing leaves a hole.
  bool resize(std::uint64_t size);
  // Whole transfers or false.
  bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) const;
  bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> in);
  bool sync();
  // Calls `visit` (offset, length) for each region that may hold data, in
  // order; the whole file when the file system cannot tell. False on an
  // I/O error or when `visit` answers false.
  bool forEachDataExtent(const std::function<bool(std::uint64_t, std::uint64_t)>& visit) const;

  // Copies `from` (size bytes) into a new sparse file at `to`: holes stay
  // holes and all-zero pieces are not written.
  static bool copy(const SparseFile& from, std::uint64_t size, const std::filesystem::path& to);

 private:
  explicit SparseFile(int fd) : m_fd(fd) {}
  int m_fd;
};

// True when every byte is zero.
bool allZero(std::span<const std::uint8_t> bytes);

}  // namespace sim
