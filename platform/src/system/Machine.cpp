/*
 * Holds one simulated computer: an OS profile plus the components that act on it, all kept in a
 * single State object. A reset stores the profile and then resets the components in dependency
 * order. Loading from a folder reads or creates the profile, resets with it, and then attaches the
 * components that use the folder. Saving writes back the profile alone, and needs the folder that
 * a load recorded.
 */
#include "platform/Machine.h"

#include <mutex>

#include "platform/DeviceTree.h"
#include "platform/FileNamespace.h"
#include "platform/MachineDevices.h"
#include "platform/ModuleTable.h"
#include "platform/Network.h"
#include "platform/ObjectNamespace.h"
#include "platform/PlugAndPlay.h"
#include "platform/ProcessTable.h"
#include "platform/Registry.h"
#include "platform/ShellNotifications.h"
#include "platform/UsbBus.h"
#include "platform/VolumeManager.h"

namespace platform {

// Members are built in this order and destroyed in reverse, so a component must stand after those
// its initializer names: volumes takes registry, files and profile, and usbBus takes deviceTree.
struct Machine::State {
  mutable std::mutex mutex;
  OsProfile profile;
  Clock clock;
  Registry registry;
  FileNamespace files;
  ModuleTable modules;
  ObjectNamespace objects;
  VolumeManager volumes{registry, files, profile};
  DeviceTree deviceTree{clock};
  UsbBus usbBus{deviceTree, files, profile};
  // After the volumes, the tree and the bus, which its work uses.
  PlugAndPlay plugAndPlay{volumes, files, profile, clock, deviceTree, usbBus, registry};
  ShellNotifications shellNotifications;
  ProcessTable processes;
  Network network;
  std::optional<std::filesystem::path> folder;
};

namespace {
constexpr const char* kProfileFile = "profile.ini";
}

Machine& Machine::instance() {
  // Built at the first call. Nothing that runs inside the constructor may call instance(), because
  // re-entering the initialization of a static is undefined.
  static Machine machine;
  return machine;
}

Machine::Machine() : m_state(std::make_unique<State>()) { resetComponents(); }

// Defined here because unique_ptr needs the complete State to delete it.
Machine::~Machine() = default;

void Machine::resetComponents() {
  // First, so that no device work runs while the rest resets.
  m_state->plugAndPlay.reset();
  m_state->clock.reset();
  m_state->objects.reset(m_state->profile);
  m_state->modules.reset(m_state->profile);
  m_state->registry.reset(m_state->profile);
  m_state->files.reset(m_state->profile);
  m_state->volumes.reset();
  m_state->deviceTree.reset();
  // The devices are built against the tree, so this comes after the tree's own reset.
  m_state->usbBus.reset(buildMachineDevices(m_state->deviceTree, m_state->profile));
  m_state->shellNotifications.clear();
  // Needs the program path as it stands after files was reset.
  m_state->processes.reset(m_state->files.programPath());
  m_state->network.reset();
}

void Machine::reset() { reset(OsProfile{}); }

void Machine::reset(const OsProfile& profile) {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->profile = profile;
    // Detaches from the folder: save() returns false until the next load().
    m_state->folder.reset();
  }
  resetComponents();
}

// Failures up to the profile step return before reset(), leaving the machine as it was.
bool Machine::load(const std::filesystem::path& folder, std::wstring_view programImage) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Decides the outcome instead of ec, since create_directories also reports no creation when the
  // folder already exists.
  if (!std::filesystem::is_directory(folder)) return false;
  OsProfile profile;
  const auto profileFile = folder / kProfileFile;
  // A new folder gets a file with the default profile; later loads read that file.
  if (std::filesystem::exists(profileFile)) {
    if (!profile.load(profileFile)) return false;
  } else if (!profile.save(profileFile)) {
    return false;
  }
  reset(profile);
  {
    std::lock_guard lock(m_state->mutex);
    m_state->folder = folder;
  }
  if (!m_state->objects.attach(folder) || !m_state->registry.attach(folder) || !m_state->files.attach(folder))
    return false;
  // Without an image name, the process is listed under the path that files already has.
  if (programImage.empty()) return m_state->processes.attach(folder, m_state->files.programPath());
  // Named before listed: the other processes never see this one under the
  // default program.
  if (!m_state->files.setProgramPath(programImage)) m_state->files.nameProgram(programImage);
  return m_state->processes.attach(folder, std::wstring(programImage));
}

bool Machine::save() const {
  std::lock_guard lock(m_state->mutex);
  if (!m_state->folder) return false;
  return m_state->profile.save(*m_state->folder / kProfileFile);
}

std::optional<std::filesystem::path> Machine::folder() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->folder;
}

// These references stay valid across reset(), which changes the components in place.
OsProfile& Machine::profile() { return m_state->profile; }
Clock& Machine::clock() { return m_state->clock; }
Registry& Machine::registry() { return m_state->registry; }
FileNamespace& Machine::files() { return m_state->files; }
ModuleTable& Machine::modules() { return m_state->modules; }
ObjectNamespace& Machine::objects() { return m_state->objects; }
VolumeManager& Machine::volumes() { return m_state->volumes; }
PlugAndPlay& Machine::plugAndPlay() { return m_state->plugAndPlay; }
ShellNotifications& Machine::shellNotifications() { return m_state->shellNotifications; }
ProcessTable& Machine::processes() { return m_state->processes; }
DeviceTree& Machine::deviceTree() { return m_state->deviceTree; }
UsbBus& Machine::usbBus() { return m_state->usbBus; }
Network& Machine::network() { return m_state->network; }

}  // namespace platform
