// A FAT volume's sectors on its device, addressed from the volume's start.
#pragma once

#include <cstdint>
#include <memory>

#include "fs/fat/FatLayout.h"

namespace platform {

// Not thread-safe: the volume serialises its calls. Every transfer is checked
// against the volume's size (ERROR_FILE_CORRUPT outside it). A failed write
// marks the disk damaged.
class FatDisk {
 public:
  FatDisk(std::shared_ptr<BlockDevice> device, const FatLayout& layout);

  const FatLayout& layout() const { return m_layout; }
  bool isWriteProtected() const { return m_device->isWriteProtected(); }
  bool damaged() const { return m_damaged; }

  DWORD read(std::uint32_t sector, std::uint32_t count, void* buffer);
  DWORD write(std::uint32_t sector, std::uint32_t count, const void* buffer);
  // Bytes of a run of consecutive clusters from `first`, at `offset` into it.
  DWORD readRun(std::uint32_t first, std::size_t offset, std::size_t length, void* buffer);
  DWORD writeRun(std::uint32_t first, std::size_t offset, std::size_t length, const void* buffer);
  DWORD zeroCluster(std::uint32_t cluster);

 private:
  bool inside(std::uint32_t sector, std::uint32_t count) const;

  const std::shared_ptr<BlockDevice> m_device;
  const FatLayout m_layout;
  bool m_damaged = false;
};

}  // namespace platform
