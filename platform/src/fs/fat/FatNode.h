// What the open handles of one file on a FAT volume share.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Guarded by the volume's lock.
struct FatNode {
  // Its short entry: the folder's first cluster and the slot in it.
  std::uint32_t folder = 0;
  std::size_t slot = 0;
  std::uint32_t firstCluster = 0;
  std::uint32_t size = 0;
  // The entry is gone (deleted while open); its clusters are freed at the last close.
  bool removed = false;
  // The chain does not hold the size: every transfer fails.
  bool corrupt = false;
  // The chain position of the last transfer, to go on from there.
  std::uint32_t cursorIndex = 0;
  std::uint32_t cursorCluster = 0;
};

}  // namespace platform
