// The one machine of the process: OS profile, clock, registry, drive letters
// and folders, modules, volumes, plugged devices and the network. Tests reset it; programs
// load it from a machine folder so that a second run or a second process sees
// the same machine.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/Clock.h"
#include "platform/OsProfile.h"

namespace platform {

class Registry;
class FileNamespace;
class ModuleTable;
class ObjectNamespace;
class VolumeManager;
class PlugAndPlay;
class ShellNotifications;
class ProcessTable;
class DeviceTree;
class UsbBus;
class Network;

// The accessors are thread-safe; reset() and load() must not race with other
// calls into the platform (tests call them between cases).
class Machine {
 public:
  static Machine& instance();

  // Back to a fresh in-memory machine: default profile (Windows XP SP2,
  // administrator), an empty registry with the system keys, C: mapped to a new
  // temporary folder, real-time clock, no devices plugged (dropped without
  // notifications; what was pending for them never runs). No machine folder.
  void reset();
  void reset(const OsProfile& profile);
  // Uses `folder` as the machine folder (created when missing): the profile,
  // registry and drive folders are read from it and written back on change.
  // This process lists itself in the folder's process table under
  // `programImage` (a child's Windows image as its parent named it), which
  // also becomes the program's path; empty keeps the default program.
  bool load(const std::filesystem::path& folder, std::wstring_view programImage = {});
  // Writes what is not written through (profile) to the machine folder.
  bool save() const;
  // The machine folder, when there is one.
  std::optional<std::filesystem::path> folder() const;

  OsProfile& profile();
  Clock& clock();
  Registry& registry();
  FileNamespace& files();
  ModuleTable& modules();
  ObjectNamespace& objects();
  VolumeManager& volumes();
  PlugAndPlay& plugAndPlay();
  ShellNotifications& shellNotifications();
  ProcessTable& processes();
  DeviceTree& deviceTree();
  UsbBus& usbBus();
  Network& network();

  ~Machine();

 private:
  Machine();
  void resetComponents();

  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace platform
