/*
 * Keeps a LUN's bytes in a sparse file on the host. The constructor opens or creates the file,
 * reads and writes go straight through to it, and saving either syncs it in place or copies it
 * elsewhere.
 */
#include "sim/FileStore.h"

#include <stdexcept>

#include "SparseFile.h"

namespace sim {

FileStore::FileStore(const std::filesystem::path& file, std::uint64_t size) : m_path(file), m_size(size) {
  std::error_code ec;
  // Asked before opening, because OpenOrCreate would make the file and hide that it was new. An
  // existing file must already have the right size; a new one is given it.
  const bool existed = std::filesystem::exists(file, ec);
  m_file = SparseFile::open(file, SparseFile::Mode::OpenOrCreate);
  if (!m_file) throw std::runtime_error("cannot open LUN file " + file.string());
  const auto current = m_file->size();
  if (existed && current != size) {
    throw std::runtime_error("LUN file " + file.string() + " does not hold " + std::to_string(size) + " bytes");
  }
  if (!existed && !m_file->resize(size)) throw std::runtime_error("cannot size LUN file " + file.string());
}

FileStore::~FileStore() = default;

bool FileStore::read(std::uint64_t offset, std::span<std::uint8_t> out) const { return m_file->readAt(offset, out); }

bool FileStore::write(std::uint64_t offset, std::span<const std::uint8_t> in) { return m_file->writeAt(offset, in); }

bool FileStore::resize(std::uint64_t size) {
  if (!m_file->resize(size)) return false;
  // Changed after the file itself, so a failed resize keeps the old size, which saveTo copies by.
  m_size = size;
  return true;
}

bool FileStore::saveTo(const std::filesystem::path& file) const {
  std::error_code ec;
  // When the target does not exist yet, equivalent yields false and the copy is made.
  if (std::filesystem::equivalent(file, m_path, ec)) return m_file->sync();
  return SparseFile::copy(*m_file, m_size, file);
}

}  // namespace sim
