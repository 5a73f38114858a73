/*
 * Passes the reads, writes and size calls of an open file on to the volume, together with the node
 * that identifies the file there.
 */
#include "fs/fat/FatFile.h"

#include "fs/fat/FatVolume.h"

namespace platform {

FatFile::FatFile(DWORD access, std::shared_ptr<FatVolume> volume, std::shared_ptr<FatNode> node)
    : FileObject(access), m_volume(std::move(volume)), m_node(std::move(node)) {}

// Hands the node back to the volume; the shared pointer keeps the volume alive until this call is
// done.
FatFile::~FatFile() { m_volume->close(std::move(m_node)); }

DWORD FatFile::readAt(ULONGLONG offset, void* buffer, DWORD length, DWORD& done) {
  return m_volume->read(*m_node, offset, buffer, length, done);
}

DWORD FatFile::writeAt(ULONGLONG offset, const void* buffer, DWORD length, DWORD& done) {
  return m_volume->write(*m_node, offset, buffer, length, done);
}

DWORD FatFile::querySize(ULONGLONG& bytes) { return m_volume->size(*m_node, bytes); }

DWORD FatFile::resize(ULONGLONG bytes) { return m_volume->resize(*m_node, bytes); }

}  // namespace platform
