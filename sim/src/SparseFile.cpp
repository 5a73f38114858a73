/*
 * Wraps one file descriptor for positioned reads and writes that complete in full or fail, and
 * copies files without filling their holes. The copy walks the source's data extents, moves them
 * through readAt and writeAt in pieces, and syncs the target at the end. The object owns its
 * descriptor until destruction, and failures come back as null, empty or false.
 */
#include "SparseFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace sim {

std::unique_ptr<SparseFile> SparseFile::open(const std::filesystem::path& path, Mode mode) {
  int flags = O_RDWR | O_CLOEXEC;
  if (mode == Mode::OpenOrCreate) flags |= O_CREAT;
  if (mode == Mode::Truncate) flags |= O_CREAT | O_TRUNC;
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return nullptr;
  return std::unique_ptr<SparseFile>(new SparseFile(fd));
}

SparseFile::~SparseFile() { ::close(m_fd); }

std::optional<std::uint64_t> SparseFile::size() const {
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool SparseFile::resize(std::uint64_t size) { return ::ftruncate(m_fd, static_cast<off_t>(size)) == 0; }

bool SparseFile::readAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means end of file, so a range reaching past it fails, with the buffer possibly filled
    // in part.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool SparseFile::writeAt(std::uint64_t offset, std::span<const std::uint8_t> in) {
  std::size_t done = 0;
  while (done < in.size()) {
    const ssize_t n = ::pwrite(m_fd, in.data() + done, in.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool SparseFile::sync() { return ::fsync(m_fd) == 0; }

// A visitor that returns false stops the walk and makes the result false. An empty file succeeds
// without a visit.
bool SparseFile::forEachDataExtent(const std::function<bool(std::uint64_t, std::uint64_t)>& visit) const {
  const auto total = size();
  if (!total) return false;
  const off_t end = static_cast<off_t>(*total);
  off_t pos = 0;
  while (pos < end) {
    const off_t data = ::lseek(m_fd, pos, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) return true;  // only a hole remains
      return pos == 0 ? visit(0, *total) : false;  // no hole support: all data
    }
    // The end of the file counts as a hole, so the last extent closes there.
    off_t hole = ::lseek(m_fd, data, SEEK_HOLE);
    if (hole < 0) hole = end;
    hole = std::min(hole, end);
    if (!visit(static_cast<std::uint64_t>(data), static_cast<std::uint64_t>(hole - data))) return false;
    pos = hole;
  }
  return true;
}

bool SparseFile::copy(const SparseFile& from, std::uint64_t size, const std::filesystem::path& to) {
  auto target = open(to, Mode::Truncate);
  // Sizing the target first lets skipped ranges read back as zeros, including a tail that is never
  // written.
  if (!target || !target->resize(size)) return false;
  constexpr std::uint64_t kPiece = 64 * 1024;
  std::vector<std::uint8_t> piece(kPiece);
  const bool copied = from.forEachDataExtent([&](std::uint64_t offset, std::uint64_t length) {
    // Extents are cut at the requested size: with size 100000, an extent of 150000 bytes from 0 is
    // copied as 65536 and 34464.
    const std::uint64_t stop = std::min(offset + length, size);
    for (std::uint64_t at = offset; at < stop; at += kPiece) {
      const auto n = static_cast<std::size_t>(std::min(kPiece, stop - at));
      const std::span<std::uint8_t> bytes(piece.data(), n);
      if (!from.readAt(at, bytes)) return false;
      if (!allZero(bytes) && !target->writeAt(at, bytes)) return false;
    }
    return true;
  });
  return copied && target->sync();
}

// An empty span counts as zero.
bool allZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace sim
