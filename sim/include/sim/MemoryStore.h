// A LUN store in memory. Sparse: only 64 KiB chunks that were written with
// something other than zeros take memory, so an 8 GiB LUN costs what it holds.
#pragma once

#include <memory>
#include <unordered_map>

#include "sim/LunStore.h"

namespace sim {

class MemoryStore final : public LunStore {
 public:
  explicit MemoryStore(std::uint64_t size);
  // The contents of a (sparse) file of exactly `size` bytes; null when the
  // file cannot be read or has another size.
  static std::unique_ptr<MemoryStore> loadFrom(const std::filesystem::path& file, std::uint64_t size);

  std::uint64_t size() const override { return m_size; }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override;
  bool write(std::uint64_t offset, std::span<const std::uint8_t> in) override;
  bool resize(std::uint64_t size) override;
  bool saveTo(const std::filesystem::path& file) const override;

  static constexpr std::uint64_t kChunkSize = 64 * 1024;

 private:
  std::uint64_t m_size;
  std::unordered_map<std::uint64_t, std::unique_ptr<std::uint8_t[]>> m_chunks;  // by chunk index
};

}  // namespace sim
