// Host tools on the files behind simulated LUNs: the disk-image tests' tool
// runner, and a LUN file's volume (its first partition, or the whole file)
// cut into a file of its own for fsck.fat and mtools.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "disk_image.h"

namespace apptest {

using disktest::run;
using disktest::ToolRun;
inline std::string quoted(const std::filesystem::path& path) { return disktest::shellQuoted(path); }

// Replaces `volume` with the volume of `lunFile`.
inline void cutVolume(const std::filesystem::path& lunFile, const std::filesystem::path& volume) {
  std::ifstream in(lunFile, std::ios::binary);
  unsigned char sector[512] = {};
  in.read(reinterpret_cast<char*>(sector), sizeof sector);
  const auto le32 = [&](int at) {
    return std::uint64_t{sector[at]} | std::uint64_t{sector[at + 1]} << 8 | std::uint64_t{sector[at + 2]} << 16 |
           std::uint64_t{sector[at + 3]} << 24;
  };
  const bool partitioned = sector[510] == 0x55 && sector[511] == 0xAA && sector[0x1C2] != 0 && le32(0x1CA) != 0;
  const std::uint64_t start = partitioned ? le32(0x1C6) : 0;
  std::filesystem::remove(volume);
  const ToolRun cut = run("dd if=" + quoted(lunFile) + " of=" + quoted(volume) +
                          " iflag=skip_bytes bs=4M conv=sparse status=none skip=" + std::to_string(start * 512));
  EXPECT_EQ(cut.status, 0) << cut.output;
}

// The volume of `lunFile` checked by fsck.fat and copied out with mtools
// into `out` (made afresh), with `volume` as the cut's file.
inline void readVolume(const std::filesystem::path& lunFile, const std::filesystem::path& volume,
                       const std::filesystem::path& out) {
  cutVolume(lunFile, volume);
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  const ToolRun fsck = run("fsck.fat -n " + quoted(volume));
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  // An empty volume has nothing to copy.
  const ToolRun listed = run("mdir -b -i " + quoted(volume) + " ::");
  if (listed.status == 0 && listed.output.find_first_not_of(" \r\n") == std::string::npos) return;
  const ToolRun copy = run("mcopy -s -n -i " + quoted(volume) + " '::*' " + quoted(out));
  EXPECT_EQ(copy.status, 0) << copy.output;
}

}  // namespace apptest
