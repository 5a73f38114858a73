// The simulated drives of the program's machine, plugged while this lives.
//
// The embedded machine has one Q5 drive on firmware 2.10, in memory. A
// machine folder describes its drives in "drives.ini", one section each:
//
//   [stick]                  ; the drive's state lives in DIR/stick/
//   firmware=2.10            ; the firmware text (default 2.10)
//   serial=Q5P0000000000210  ; printable ASCII, 1 to 16 characters
//   removable=64             ; MiB of the removable LUN (1 to 4096)
//   cd=8                     ; MiB of the CD LUN (1 to 4096)
//
// A drive whose folder holds no saved state is made from its section, its
// LUNs in files of that folder, and is new; otherwise it is loaded from the
// folder as the last run left it. A folder without "drives.ini" plugs nothing.
//
// Not thread-safe: built, used and destroyed on the program's main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/Drive.h"
#include "sim/MachinePlug.h"

namespace program {

struct DriveEntry {
  std::string name;  // the section: letters, digits, '-' and '_', 1 to 32
  std::string firmware = "2.10";
  std::string serial = "Q5P0000000000210";
  std::uint32_t removableMiB = 64;
  std::uint32_t cdMiB = 8;
};

// The sections of a description file; false with `error` for a file that
// cannot be read or breaks the rules above (at most 8 drives, lines of at
// most 1024 characters, every key known and given once).
bool readDriveEntries(const std::filesystem::path& file, std::vector<DriveEntry>& entries, std::string& error);

class MachineDrives {
 public:
  struct Slot {
    std::unique_ptr<sim::Drive> drive;
    std::unique_ptr<sim::MachinePlug> plug;
    std::optional<std::filesystem::path> folder;  // where its state is kept
    bool fresh = false;                           // made in this run
  };

  // The embedded machine's drive; its CD LUN holds `cdImage` (grown to fit).
  static MachineDrives embedded(const std::string& cdImage);
  // The drives that `folder`'s description names; new ones get `cdImage` on
  // their CD. False with `error` when the description or a saved drive is
  // refused.
  static std::optional<MachineDrives> described(const std::filesystem::path& folder, const std::string& cdImage,
                                                std::string& error);

  MachineDrives(MachineDrives&&) = default;
  // Unplugs every drive.
  ~MachineDrives();

  std::vector<Slot>& slots() { return m_slots; }
  const std::vector<Slot>& slots() const { return m_slots; }
  // Unplugs the drives and saves those with a folder; false with `error`.
  bool unplugAndSave(std::string& error);

 private:
  MachineDrives() = default;
  void plugNew(const DriveEntry& entry, const std::optional<std::filesystem::path>& folder, const std::string& cdImage);
  std::vector<Slot> m_slots;
};

}  // namespace program
