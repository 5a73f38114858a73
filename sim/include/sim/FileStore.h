// A LUN store in a sparse host file, written through, so that outside tools
// (and another process) read what the drive holds.
#pragma once

#include <memory>

#include "sim/LunStore.h"

namespace sim {

class SparseFile;

class FileStore final : public LunStore {
 public:
  // Opens `file`, which must hold exactly `size` bytes, or creates it as one
  // hole of that size. Throws std::runtime_error when the file cannot be
  // opened or created, or has another size (it is never cut or grown).
  FileStore(const std::filesystem::path& file, std::uint64_t size);
  ~FileStore() override;

  std::uint64_t size() const override { return m_size; }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override;
  bool write(std::uint64_t offset, std::span<const std::uint8_t> in) override;
  bool resize(std::uint64_t size) override;
  // Saving onto the store's own file only flushes it.
  bool saveTo(const std::filesystem::path& file) const override;
  std::optional<std::filesystem::path> file() const override { return m_path; }

 private:
  std::filesystem::path m_path;
  std::uint64_t m_size;
  std::unique_ptr<SparseFile> m_file;
};

}  // namespace sim
