// What the image-writing benchmarks share: the run's folder, the device
// record of a plugged drive, and a 64 MiB image of random bytes on the
// machine's C: drive.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include <windows.h>

#include "core/DeviceParams.h"
#include "platform/FileNamespace.h"
#include "platform/Machine.h"
#include "sim/MachinePlug.h"
#include "traits/VendorDeviceTraits.h"

namespace benchsupport {

inline constexpr std::uint64_t kImageBytes = 64ull << 20;
inline constexpr LPCWSTR kImage = L"C:\\image.iso";

// The run's folder ("qb-<name>-<pid>" in the temporary folder), removed when
// the program ends.
inline const std::filesystem::path& runFolder(const char* name) {
  struct Folder {
    std::filesystem::path path;
    explicit Folder(const char* name)
        : path(std::filesystem::temp_directory_path() / ("qb-" + std::string(name) + "-" + std::to_string(::getpid()))) {
      std::filesystem::create_directories(path);
    }
    ~Folder() { std::filesystem::remove_all(path); }
  };
  static const Folder made(name);
  return made.path;
}

// A connected record of the plugged drive: its serial, both LUNs' letters,
// LUN 0's volume as the default path and `traits`.
inline vorn::CDeviceParams pluggedRecord(const sim::MachinePlug& plug, vorn::CVendorDeviceTraits& traits,
                                         LPCWSTR serial) {
  vorn::CDeviceParams record;
  record.setSerialNumber(serial);
  record.setDriveLetters((1u << (plug.letter(0) - L'A')) | (1u << (plug.letter(1) - L'A')));
  record.setInterfaceTypes(vorn::INTERFACE_REMOVABLE);
  const std::wstring volume = std::wstring(L"\\\\.\\") + plug.letter(0) + L":";
  record.setPath(volume.c_str(), vorn::PATH_DEFAULT);
  record.setConnectionStatus(vorn::STATUS_OK);
  record.setTraits(&traits);
  return record;
}

// kImageBytes of a fixed random sequence in kImage; its host path.
inline std::filesystem::path writeImage() {
  const std::filesystem::path image = *platform::Machine::instance().files().hostPath(kImage);
  std::vector<char> bytes(kImageBytes);
  std::mt19937 engine(5);
  for (char& c : bytes) c = static_cast<char>(engine());
  std::ofstream(image, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return image;
}

}  // namespace benchsupport
