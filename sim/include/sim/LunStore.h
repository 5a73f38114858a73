// Where a LUN's bytes live.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace sim {

// Not thread-safe: the drive serialises access. Offsets and lengths are
// checked by the caller against size().
class LunStore {
 public:
  virtual ~LunStore() = default;

  virtual std::uint64_t size() const = 0;
  // False on a host I/O failure.
  virtual bool read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
  virtual bool write(std::uint64_t offset, std::span<const std::uint8_t> in) = 0;
  // Cuts or grows the store; grown bytes read as zeros. False on a host I/O
  // failure.
  virtual bool resize(std::uint64_t size) = 0;
  // Writes the whole contents to `file` as a sparse file of size() bytes,
  // holes where the store has never been written. False on failure.
  virtual bool saveTo(const std::filesystem::path& file) const = 0;
  // The host file that backs the store, if it is one.
  virtual std::optional<std::filesystem::path> file() const { return std::nullopt; }
};

}  // namespace sim
