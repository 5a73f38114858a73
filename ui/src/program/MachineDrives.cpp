/*
 * Turns a text description of simulated drives into plugged drives and writes their state back at
 * the end. The description is parsed into entries; an entry becomes either a new drive, sized in
 * blocks and given the CD image, or one loaded from its folder. A plug is built on a reference to
 * its slot's drive, so the drive is made first and the plug is dropped before the drive is saved
 * or destroyed. While a described machine is built, exceptions become text in `error` and the
 * half-built set is discarded.
 */
#include "MachineDrives.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <span>
#include <stdexcept>

namespace program {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxDrives = 8;
constexpr std::size_t kMaxLine = 1024;
constexpr std::uint32_t kMaxMiB = 4096;
constexpr std::uint64_t kMiB = 1 << 20;
constexpr char kDescriptionFile[] = "drives.ini";

// Gives "" for blank text. Stripping '\r' lets a file with CRLF line ends read like one with LF.
std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// The name becomes a folder below the machine folder, so separators and dots are refused: "a/b"
// and ".." both fail.
bool isName(const std::string& name) {
  return !name.empty() && name.size() <= 32 &&
         std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

bool isText(const std::string& text, std::size_t limit) {
  return !text.empty() && text.size() <= limit &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
}

bool parseMiB(const std::string& text, std::uint32_t& value) {
  // The length check keeps stoul from overflowing: the largest text that passes is "9999", which
  // the range check then refuses.
  if (text.empty() || text.size() > 4 || !std::all_of(text.begin(), text.end(), ::isdigit)) return false;
  value = static_cast<std::uint32_t>(std::stoul(text));
  return value >= 1 && value <= kMaxMiB;
}

// One key of a section; false when it is unknown or its value is refused.
bool setKey(DriveEntry& entry, const std::string& key, const std::string& value) {
  if (key == "firmware") {
    // The value is stored before it is checked, so a refused one stays in the entry; the caller
    // then gives up on the whole file.
    entry.firmware = value;
    return isText(value, 24);
  }
  if (key == "serial") {
    entry.serial = value;
    return isText(value, 16);
  }
  if (key == "removable") return parseMiB(value, entry.removableMiB);
  if (key == "cd") return parseMiB(value, entry.cdMiB);
  return false;
}

sim::DriveDescription descriptionOf(const DriveEntry& entry, std::uint64_t cdBytes) {
  sim::DriveDescription description = sim::DriveDescription::q5();
  description.identity.firmware = entry.firmware;
  description.identity.serial = entry.serial;
  // 64 MiB give 64 * 1048576 / 512 = 131072 blocks. The sum is 64-bit because the largest size,
  // 4096 MiB, is 2^32 bytes.
  description.luns.at(0).blocks = std::uint64_t{entry.removableMiB} * kMiB / 512;
  // The CD holds its image and a MiB to spare.
  const std::uint64_t cdMiB = std::max<std::uint64_t>(entry.cdMiB, (cdBytes + kMiB - 1) / kMiB + 1);
  // CD blocks have 2048 bytes. With cd=8 and an image of 10,000,000 bytes, the image rounds up to
  // 10 MiB, the spare one makes 11, and the LUN gets 5632 blocks.
  description.luns.at(1).blocks = cdMiB * kMiB / 2048;
  return description;
}

}  // namespace

bool readDriveEntries(const fs::path& file, std::vector<DriveEntry>& entries, std::string& error) {
  std::ifstream in(file);
  if (!in) {
    error = "cannot read " + file.string();
    return false;
  }
  // Cleared only once the file is open; after a later error `entries` still holds the sections
  // read so far.
  entries.clear();
  std::set<std::string> keys;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = file.string() + ":" + std::to_string(number) + ": ";
    if (line.size() > kMaxLine) {
      error = where + "line too long";
      return false;
    }
    // A ';' cuts the line wherever it stands, so no value can contain one. A '#' starts a comment
    // only at the front of a line: "serial=A#1" keeps it.
    line = trimmed(line.substr(0, line.find(';')));
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      DriveEntry entry;
      entry.name = line.substr(1, line.size() - 2);
      const bool repeated =
          std::any_of(entries.begin(), entries.end(), [&](const DriveEntry& s) { return s.name == entry.name; });
      // "[]" yields an empty name and is refused by isName. The count is tested before the push,
      // so the ninth section fails.
      if (!isName(entry.name) || repeated || entries.size() == kMaxDrives) {
        error = where + "bad, repeated or one drive too many: " + line;
        return false;
      }
      entries.push_back(entry);
      // Keys are unique within a section only; the next drive may give "cd" again.
      keys.clear();
      continue;
    }
    const auto equals = line.find('=');
    const std::string key = trimmed(line.substr(0, equals));
    // The order of these tests matters: back() needs a section, so a key above the first one is
    // refused, and `equals` must be known to be found before equals + 1 is used. The insert fails
    // for a key already given in this section.
    if (entries.empty() || equals == std::string::npos || !keys.insert(key).second ||
        !setKey(entries.back(), key, trimmed(line.substr(equals + 1)))) {
      error = where + "refused: " + line;
      return false;
    }
  }
  return true;
}

MachineDrives::~MachineDrives() {
  // Every plug goes before the first drive is destroyed. A moved-from object has no slots, so
  // nothing happens for it.
  for (Slot& slot : m_slots) slot.plug.reset();
}

void MachineDrives::plugNew(const DriveEntry& entry, const std::optional<fs::path>& folder, const std::string& cdImage) {
  sim::DriveDescription description = descriptionOf(entry, cdImage.size());
  if (folder) {
    fs::create_directories(*folder);
    for (std::size_t lun = 0; lun < description.luns.size(); ++lun)
      description.luns[lun].file = *folder / ("lun" + std::to_string(lun) + ".img");
  }
  Slot slot;
  slot.drive = std::make_unique<sim::Drive>(description);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(cdImage.data());
  // LUN 1 is the CD. It is written before the plug exists, so the machine finds the image
  // complete; descriptionOf has made the LUN large enough.
  slot.drive->writeLun(1, 0, std::span<const std::uint8_t>(bytes, cdImage.size()));
  slot.plug = std::make_unique<sim::MachinePlug>(*slot.drive);
  slot.folder = folder;
  slot.fresh = true;
  // Moving the slot moves only the pointers; the drive keeps its address and the plug's reference
  // stays valid.
  m_slots.push_back(std::move(slot));
}

MachineDrives MachineDrives::embedded(const std::string& cdImage) {
  MachineDrives drives;
  drives.plugNew(DriveEntry{}, std::nullopt, cdImage);
  return drives;
}

std::optional<MachineDrives> MachineDrives::described(const fs::path& folder, const std::string& cdImage,
                                                      std::string& error) {
  MachineDrives drives;
  const fs::path file = folder / kDescriptionFile;
  if (!fs::exists(file)) return drives;
  std::vector<DriveEntry> entries;
  if (!readDriveEntries(file, entries, error)) return std::nullopt;
  try {
    for (const DriveEntry& entry : entries) {
      const fs::path state = folder / entry.name;
      // "drive.txt" decides between making and loading. For a loaded drive only the section's name
      // is used, so changing its sizes, serial or firmware in the description has no effect.
      if (!fs::exists(state / "drive.txt")) {
        drives.plugNew(entry, state, cdImage);
        continue;
      }
      Slot slot;
      slot.drive = sim::Drive::load(state);
      slot.plug = std::make_unique<sim::MachinePlug>(*slot.drive);
      slot.folder = state;
      drives.m_slots.push_back(std::move(slot));
    }
  } catch (const std::exception& e) {
    error = folder.string() + ": " + e.what();
    return std::nullopt;
  }
  return drives;
}

bool MachineDrives::unplugAndSave(std::string& error) {
  for (Slot& slot : m_slots) {
    // The plug goes first, so the machine no longer reaches the drive through it while its state
    // is saved. Drives without a folder are unplugged too, but not saved.
    slot.plug.reset();
    if (!slot.folder) continue;
    try {
      slot.drive->save(*slot.folder);
    } catch (const std::exception& e) {
      error = slot.folder->string() + ": " + e.what();
      // The remaining drives stay plugged and unsaved; the destructor unplugs them.
      return false;
    }
  }
  return true;
}

}  // namespace program
