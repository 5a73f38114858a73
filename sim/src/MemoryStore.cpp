/*
 * Keeps a disk image in memory as a map from chunk index to buffers of kChunkSize bytes, each
 * allocated by the first write to it that is not all zeros. An absent chunk reads as zeros, a rule
 * that write() and resize() both uphold. loadFrom() and saveTo() keep the image sparse by visiting
 * only the file's data extents and the chunks present.
 */
#include "sim/MemoryStore.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "SparseFile.h"

namespace sim {

MemoryStore::MemoryStore(std::uint64_t size) : m_size(size) {}

std::unique_ptr<MemoryStore> MemoryStore::loadFrom(const std::filesystem::path& file, std::uint64_t size) {
  const auto source = SparseFile::open(file, SparseFile::Mode::Open);
  if (!source || source->size() != size) return nullptr;
  auto store = std::make_unique<MemoryStore>(size);
  std::vector<std::uint8_t> piece(kChunkSize);
  const bool loaded = source->forEachDataExtent([&](std::uint64_t offset, std::uint64_t length) {
    for (std::uint64_t at = offset; at < offset + length; at += kChunkSize) {
      // The last piece of an extent may be shorter than a chunk. An extent need not start on a
      // chunk border either, since write() splits what crosses one.
      const auto n = static_cast<std::size_t>(std::min(kChunkSize, offset + length - at));
      const std::span<std::uint8_t> bytes(piece.data(), n);
      if (!source->readAt(at, bytes) || !store->write(at, bytes)) return false;
    }
    return true;
  });
  return loaded ? std::move(store) : nullptr;
}

bool MemoryStore::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = offset + done;
    const std::uint64_t within = at % kChunkSize;
    // Stops at the chunk's end or the buffer's, whichever is nearer: with 10 bytes left in the
    // chunk, a 30-byte read takes 10 and goes on at the start of the next chunk.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize - within, out.size() - done));
    const auto chunk = m_chunks.find(at / kChunkSize);
    if (chunk == m_chunks.end()) {
      std::memset(out.data() + done, 0, n);
    } else {
      std::memcpy(out.data() + done, chunk->second.get() + within, n);
    }
    done += n;
  }
  return true;
}

bool MemoryStore::write(std::uint64_t offset, std::span<const std::uint8_t> in) {
  std::size_t done = 0;
  while (done < in.size()) {
    const std::uint64_t at = offset + done;
    const std::uint64_t within = at % kChunkSize;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize - within, in.size() - done));
    const auto piece = in.subspan(done, n);
    auto chunk = m_chunks.find(at / kChunkSize);
    if (chunk == m_chunks.end()) {
      if (allZero(piece)) {  // a hole already reads as zeros
        done += n;
        continue;
      }
      // make_unique zeroes the array, so the bytes around the piece still read as zeros.
      chunk = m_chunks.emplace(at / kChunkSize, std::make_unique<std::uint8_t[]>(kChunkSize)).first;
    }
    std::memcpy(chunk->second.get() + within, piece.data(), n);
    done += n;
  }
  return true;
}

bool MemoryStore::resize(std::uint64_t size) {
  std::erase_if(m_chunks, [size](const auto& chunk) { return chunk.first * kChunkSize >= size; });
  // What a later growth brings back must read as zeros.
  const auto tail = m_chunks.find(size / kChunkSize);
  // Found only when the new size falls inside a chunk; on a chunk border the erase above has
  // already removed it.
  if (tail != m_chunks.end()) std::memset(tail->second.get() + size % kChunkSize, 0, kChunkSize - size % kChunkSize);
  m_size = size;
  return true;
}

bool MemoryStore::saveTo(const std::filesystem::path& file) const {
  auto target = SparseFile::open(file, SparseFile::Mode::Truncate);
  // Sets the full length first, so that chunks never written are left as zeros in the file.
  if (!target || !target->resize(m_size)) return false;
  for (const auto& [index, bytes] : m_chunks) {
    const std::uint64_t offset = index * kChunkSize;
    // The chunk that holds the end is cut at m_size, to keep the file at that length.
    const auto n = static_cast<std::size_t>(std::min(kChunkSize, m_size - offset));
    if (!target->writeAt(offset, {bytes.get(), n})) return false;
  }
  return target->sync();
}

}  // namespace sim
