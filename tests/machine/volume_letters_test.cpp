// Volumes and drive letters of plugged drives: letters taken and given back,
// MountedDevices in both forms, the mount-point calls, the drive calls and
// the notifications that plugging raises.
#include <map>

#include "machine_fixture.h"
#include "platform/FileNamespace.h"
#include "platform/HostFolderFileSystem.h"
#include "platform/Registry.h"
#include "platform/StorageNames.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"

namespace {

using machinetest::MachineTest;
using machinetest::root;

// Checks how the simulated machine gives volumes their letters and names and how it announces
// them. A test makes a sim::Drive and plugs it with a sim::MachinePlug, whose end of scope unplugs
// it again; the results are then read through the Windows calls, the machine's volume list and the
// MountedDevices registry values. The notification tests add a window that writes each
// WM_DEVICECHANGE with data into a static list, which is compared whole and in order. Derived
// fixtures override profile() to run the same machinery as another Windows.
constexpr wchar_t kMountedDevices[] = L"SYSTEM\\MountedDevices";
// Closes the volume interface paths, and with them the MountedDevices values that are built from
// such a path.
constexpr wchar_t kVolumeClassText[] = L"{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";

// The wide text a MountedDevices value holds.
std::wstring mountedDevice(const std::wstring& name) {
  const auto value =
      platform::Machine::instance().registry().value(platform::RegistryRoot::LocalMachine, kMountedDevices, name);
  if (!value) return L"(none)";
  EXPECT_EQ(value->type, static_cast<DWORD>(REG_BINARY));
  // The length comes from the byte count, since the data needs no terminator: 12 bytes become 6
  // characters.
  return std::wstring(reinterpret_cast<const wchar_t*>(value->data.data()), value->data.size() / sizeof(WCHAR));
}

// The prefix must be a std::wstring first; adding a WCHAR to a plain literal would move the
// pointer instead of appending the letter.
std::wstring dosDevices(WCHAR letter) { return std::wstring(L"\\DosDevices\\") + letter + L":"; }

std::wstring volumeNameOf(const std::wstring& mountPoint) {
  const auto get = machinetest::kernel32<PGETVOLUMENAMEFORVOLUMEMOUNTPOINTW>("GetVolumeNameForVolumeMountPointW");
  // A volume name has 49 characters: "\\?\Volume" is 10, the GUID with its braces 38, and the
  // closing backslash 1. With the terminator it fits 50 exactly.
  wchar_t name[50] = {};
  // A refused call and a function that cannot be found both come out as an empty string.
  return get && get(mountPoint.c_str(), name, 50) ? name : L"";
}

// A network drive at a letter.
void mapNetworkDrive(WCHAR letter) {
  // DRIVE_REMOTE makes it a network drive; the files behind it are just the host's temporary
  // folder. A failed assertion here leaves this helper, not the test that called it.
  ASSERT_TRUE(platform::Machine::instance().files().mount(
      letter, std::make_shared<platform::HostFolderFileSystem>(std::filesystem::temp_directory_path()), DRIVE_REMOTE));
}

class VolumeLetters : public MachineTest {};

TEST_F(VolumeLetters, EveryLunGetsTheFirstFreeLetterAndGivesItBack) {
  sim::Drive drive(sim::DriveDescription::q5());
  {
    sim::MachinePlug plug(drive);
    EXPECT_EQ(plug.letter(0), L'D');
    EXPECT_EQ(plug.letter(1), L'E');
    // Bit 0 is A, so C, D and E are bits 2, 3 and 4.
    EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 4));
    EXPECT_EQ(GetDriveTypeW(L"C:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(L"D:\\"), DRIVE_REMOVABLE);
    EXPECT_EQ(GetDriveTypeW(L"E:\\"), DRIVE_CDROM);

    wchar_t roots[16];
    EXPECT_EQ(GetLogicalDriveStringsW(3, roots), 13u);  // too short: the size needed
    // Each root takes four characters with its null, so three make 12. Success leaves out the
    // list's closing null, while the size asked for above includes it: 13.
    ASSERT_EQ(GetLogicalDriveStringsW(16, roots), 12u);
    // The length is given on both sides because the text holds nulls, at which a plain string
    // comparison would stop. The thirteenth character is the literal's own terminator.
    EXPECT_EQ(std::wstring_view(roots, 13), std::wstring_view(L"C:\\\0D:\\\0E:\\\0", 13));
  }
  // The plug went out of scope and took both units with it, although the drive object still
  // exists.
  EXPECT_EQ(GetLogicalDrives(), 1u << 2);
  EXPECT_EQ(GetDriveTypeW(L"D:\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(machinetest::openVolume(L'D'), INVALID_HANDLE_VALUE);
  // Must directly follow the failed open, as it reads that call's error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Remembered, not reserved: another drive takes the letters.
  EXPECT_NE(mountedDevice(dosDevices(L'D')), L"(none)");
  // A different drive, so the entry remembered for D belongs to another volume and must not keep
  // the letter from it.
  sim::Drive other(sim::DriveDescription::kav());
  sim::MachinePlug plug(other);
  EXPECT_EQ(plug.letter(0), L'D');
}

TEST_F(VolumeLetters, NetworkLettersAreTakenAndWithoutAFreeOneThereIsNone) {
  mapNetworkDrive(L'D');
  EXPECT_EQ(GetDriveTypeW(L"D:\\"), DRIVE_REMOTE);
  sim::Drive drive(sim::DriveDescription::q5());
  {
    sim::MachinePlug plug(drive);
    // D is held by the network drive, so the two units move up to E and F.
    EXPECT_EQ(plug.letter(0), L'E');
    EXPECT_EQ(plug.letter(1), L'F');
  }
  // The first plug is gone by now, so E and F are free to be mapped as well. A and B stay
  // unmapped, and the checks below show that a unit does not fall back on them.
  for (WCHAR letter = L'E'; letter <= L'Z'; ++letter) mapNetworkDrive(letter);
  sim::MachinePlug plug(drive);
  // 0 means that the unit has no letter.
  EXPECT_EQ(plug.letter(0), 0);
  // The volume is there all the same, under its names.
  const auto volume = machine().volumes().volumeOf(plug.id(), 0);
  ASSERT_TRUE(volume);
  // The call takes a path with a trailing backslash. The interface path has none and gets one
  // here; the volume name already ends in one.
  EXPECT_EQ(volumeNameOf(volume->interfacePath + L"\\"), volume->name);
  EXPECT_EQ(volumeNameOf(volume->name), volume->name);
}

TEST_F(VolumeLetters, MountedDevicesInTheXpForm) {
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  // Copied, so both records keep their values through the unplugging at the end of the test.
  const auto removable = *machine().volumes().volumeOf(plug.id(), 0);
  const auto cd = *machine().volumes().volumeOf(plug.id(), 1);

  // Built from the drive's own identity strings to work out the expected prefix. The checks that
  // follow pin its shape too: 12 characters, the first two "7&".
  const platform::StorageNames names({"Morvent",
                                      "Q5 Pellor",
                                      "2.30",
                                      "Q5P0000000000001",
                                      0,
                                      0,
                                      {},
                                      {},
                                      true,
                                      {{platform::StorageKind::Removable, 512, 131072, false}}},
                                     0, false);
  const std::wstring prefix = names.parentIdPrefix();
  ASSERT_EQ(prefix.size(), 12u);
  EXPECT_EQ(prefix.substr(0, 2), L"7&");
  EXPECT_EQ(removable.interfacePath, L"\\\\?\\STORAGE#RemovableMedia#" + prefix + L"&RM#" + kVolumeClassText);
  EXPECT_EQ(mountedDevice(dosDevices(L'D')), L"\\??\\STORAGE#RemovableMedia#" + prefix + L"&RM#" + kVolumeClassText);
  // The CD is named after its device, not as RemovableMedia: the blank in the product name becomes
  // an underscore, and "&1" after the serial number is its LUN.
  EXPECT_EQ(
      cd.interfacePath,
      std::wstring(L"\\\\?\\USBSTOR#CdRom&Ven_Morvent&Prod_Q5_Pellor&Rev_2.30#Q5P0000000000001&1#") + kVolumeClassText);
  EXPECT_EQ(
      mountedDevice(dosDevices(L'E')),
      std::wstring(L"\\??\\USBSTOR#CdRom&Ven_Morvent&Prod_Q5_Pellor&Rev_2.30#Q5P0000000000001&1#") + kVolumeClassText);

  // Volume names: the same unique id under "\??\Volume{...}".
  for (const auto* volume : {&removable, &cd}) {
    ASSERT_EQ(volume->name.substr(0, 11), L"\\\\?\\Volume{");
    // Skips the 10 characters of "\\?\Volume" and takes the GUID with both braces: 36 + 2 = 38.
    const std::wstring guid = volume->name.substr(10, 38);
    EXPECT_EQ(mountedDevice(L"\\??\\Volume" + guid), volume->uniqueId);
    EXPECT_EQ(volumeNameOf(root(volume->letter)), volume->name);
    EXPECT_EQ(volumeNameOf(volume->interfacePath + L"\\"), volume->name);
  }
  // Its volume name and its interface path open the volume too.
  for (const std::wstring& path : {removable.name.substr(0, removable.name.size() - 1), removable.interfacePath}) {
    // The volume name was cut by its last backslash above, because with it the path would mean the
    // root directory and not the volume.
    HANDLE volume = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
    std::array<BYTE, 96> inquiry{};
    // A SCSI INQUIRY for 96 bytes, the size of the array; an answer proves that the handle reaches
    // the unit.
    const BYTE cdb[6] = {0x12, 0, 0, 0, 96, 0};
    EXPECT_TRUE(machinetest::buffered(volume, cdb, SCSI_IOCTL_DATA_IN, inquiry).ok);
    CloseHandle(volume);
  }
  // The system volume is there from the start.
  EXPECT_EQ(mountedDevice(dosDevices(L'C')).size() * sizeof(WCHAR), 12u);
  EXPECT_EQ(volumeNameOf(L"C:\\").substr(0, 11), L"\\\\?\\Volume{");

  // A second plug finds the same volume names.
  const std::wstring before = removable.name;
  plug.unplug();
  plug.plug();
  EXPECT_EQ(machine().volumes().volumeOf(plug.id(), 0)->name, before);
}

// Differs from VolumeLetters in the profile alone, so the changed name forms below come from the
// Windows version.
class VistaVolumeLetters : public MachineTest {
  platform::OsProfile profile() const override { return platform::OsProfile::windowsVista(); }
};

TEST_F(VistaVolumeLetters, MountedDevicesInTheVistaForm) {
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  const std::wstring disk =
      L"USBSTOR#Disk&Ven_Morvent&Prod_Q5_Pellor&Rev_2.30#Q5P0000000000001&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  EXPECT_EQ(mountedDevice(dosDevices(L'D')), L"_??_" + disk);
  const auto removable = *machine().volumes().volumeOf(plug.id(), 0);
  EXPECT_EQ(removable.interfacePath, L"\\\\?\\STORAGE#Volume#_??_" + disk + L"#" + kVolumeClassText);
  EXPECT_EQ(volumeNameOf(removable.interfacePath + L"\\"), removable.name);
  // The CD keeps its device path as unique id.
  EXPECT_EQ(mountedDevice(dosDevices(L'E')).substr(0, 18), L"\\??\\USBSTOR#CdRom&");
}

TEST_F(VolumeLetters, MountPointsMoveALetterThatIsThenRemembered) {
  const auto set = machinetest::kernel32<PSETVOLUMEMOUNTPOINTW>("SetVolumeMountPointW");
  const auto remove = machinetest::kernel32<PDELETEVOLUMEMOUNTPOINTW>("DeleteVolumeMountPointW");
  ASSERT_TRUE(set && remove);
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  // Taken while the volume still has D; the name is what SetVolumeMountPointW needs once the
  // letter is gone.
  const std::wstring name = machine().volumes().volumeOf(plug.id(), 0)->name;

  ASSERT_TRUE(remove(L"D:\\"));
  EXPECT_EQ(plug.letter(0), 0);
  EXPECT_EQ(GetDriveTypeW(L"D:\\"), DRIVE_NO_ROOT_DIR);
  // Deleting the mount point also forgets the letter in the registry, unlike unplugging, which
  // keeps the entry.
  EXPECT_EQ(mountedDevice(dosDevices(L'D')), L"(none)");
  ASSERT_TRUE(set(L"M:\\", name.c_str()));
  EXPECT_EQ(plug.letter(0), L'M');
  EXPECT_EQ(GetDriveTypeW(L"M:\\"), DRIVE_REMOVABLE);
  HANDLE volume = machinetest::openVolume(L'M');
  EXPECT_NE(volume, INVALID_HANDLE_VALUE);
  CloseHandle(volume);

  // Re-enumerated, the volume takes its remembered letter, not the first free one.
  plug.unplug();
  plug.plug();
  EXPECT_EQ(plug.letter(0), L'M');
  // D is free at this point, so keeping E shows that the CD's letter is remembered too.
  EXPECT_EQ(plug.letter(1), L'E');
}

TEST_F(VolumeLetters, MountPointCallsRefuseWhatTheyCannotDo) {
  const auto get = machinetest::kernel32<PGETVOLUMENAMEFORVOLUMEMOUNTPOINTW>("GetVolumeNameForVolumeMountPointW");
  const auto set = machinetest::kernel32<PSETVOLUMEMOUNTPOINTW>("SetVolumeMountPointW");
  const auto remove = machinetest::kernel32<PDELETEVOLUMEMOUNTPOINTW>("DeleteVolumeMountPointW");
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  const std::wstring name = machine().volumes().volumeOf(plug.id(), 0)->name;
  mapNetworkDrive(L'N');

  wchar_t buffer[50];
  // Each call with the error it left.
  const auto attempt = [](BOOL result) { return std::pair<BOOL, DWORD>(result, result ? 0 : GetLastError()); };
  struct Case {
    const char* what;
    std::pair<BOOL, DWORD> outcome;
    DWORD error;
  };
  // A braced list is evaluated from left to right, so each error is read before the next call is
  // made. The short buffer has 49 characters, enough for the name but not for its terminator.
  const Case cases[] = {
      {"no trailing backslash", attempt(get(L"D:", buffer, 50)), ERROR_INVALID_PARAMETER},
      {"no volume there", attempt(get(L"Q:\\", buffer, 50)), ERROR_FILE_NOT_FOUND},
      {"a network drive", attempt(get(L"N:\\", buffer, 50)), ERROR_FILE_NOT_FOUND},
      {"a short buffer", attempt(get(L"D:\\", buffer, static_cast<DWORD>(name.size()))), ERROR_FILENAME_EXCED_RANGE},
      {"an unknown volume", attempt(set(L"Q:\\", L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\")),
       ERROR_FILE_NOT_FOUND},
      {"a volume with a letter", attempt(set(L"Q:\\", name.c_str())), ERROR_INVALID_PARAMETER},
      {"not a root", attempt(set(L"C:\\mnt\\", name.c_str())), ERROR_INVALID_PARAMETER},
      {"delete a network drive", attempt(remove(L"N:\\")), ERROR_FILE_NOT_FOUND},
      {"delete the system drive", attempt(remove(L"C:\\")), ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.outcome.first);
    EXPECT_EQ(c.outcome.second, c.error);
  }
  // The letter has to go first: a volume that has one is refused with ERROR_INVALID_PARAMETER, as
  // in the table, and the occupied N would not come into play.
  ASSERT_TRUE(remove(L"D:\\"));
  // Clears the old code so that the check below cannot pass on an earlier error.
  SetLastError(0);
  EXPECT_FALSE(set(L"N:\\", name.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));

  // Q is free and the volume has no letter now, so the lost administrator rights are the one thing
  // left to refuse the call.
  machine().profile().administrator = false;
  EXPECT_FALSE(set(L"Q:\\", name.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(VolumeLetters, FreeSpaceIsPerVolume) {
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  ULARGE_INTEGER available, total, free;
  // Nothing on the drive's volumes is a file system yet.
  EXPECT_FALSE(GetDiskFreeSpaceExW(L"D:\\", &available, &total, &free));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNRECOGNIZED_VOLUME));
  // The system volume still answers, so the failure above belongs to D and not to the call.
  EXPECT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &available, &total, &free));
}

// What the windows of the process heard.
struct Heard {
  WPARAM event;
  DWORD type;
  // Set for interface events, while unitMask and flags are set for volume events; what does not
  // apply stays empty or 0, so that whole records can be compared.
  std::wstring path;
  DWORD unitMask;
  WORD flags;
  bool operator==(const Heard&) const = default;
};

// Creates a window that records device changes and registers it for volume interfaces. The window
// has no parent: letter broadcasts go to top-level windows without any registration, whereas
// interface events need the filter.
class VolumeNotifications : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    WNDCLASSW windowClass{};
    // A window procedure is a plain function pointer, so the lambda can capture nothing; that is
    // why it records through the static heardList().
    windowClass.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      // Events without data, such as DBT_DEVNODES_CHANGED, have a null lParam and are left out.
      if (message == WM_DEVICECHANGE && lParam) {
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        Heard heard{wParam, header->dbch_devicetype, {}, 0, 0};
        if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
          heard.path = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam)->dbcc_name;
        } else {
          const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lParam);
          heard.unitMask = volume->dbcv_unitmask;
          heard.flags = volume->dbcv_flags;
        }
        heardList().push_back(heard);
      }
      return DefWindowProcW(window, message, wParam, lParam);
    };
    windowClass.lpszClassName = L"VolumeListener";
    RegisterClassW(&windowClass);
    m_window = CreateWindowExW(0, L"VolumeListener", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_window, nullptr);
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_DEVINTERFACE_VOLUME;
    ASSERT_NE(RegisterDeviceNotificationW(m_window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
    // The list is static and outlives a test, so what earlier tests left in it has to go.
    heardList().clear();
  }

  static std::vector<Heard>& heardList() {
    static std::vector<Heard> list;
    return list;
  }

  HWND m_window = nullptr;
};

TEST_F(VolumeNotifications, PlugAnnouncesInterfacesThenLettersAndUnplugTheReverse) {
  sim::Drive drive(sim::DriveDescription::q5());
  // Declared outside the block because the removal check needs the paths after the plug is gone.
  std::wstring removable, cd;
  {
    sim::MachinePlug plug(drive);
    removable = machine().volumes().volumeOf(plug.id(), 0)->interfacePath;
    cd = machine().volumes().volumeOf(plug.id(), 1)->interfacePath;
    settle();
    // Unit by unit, the interface comes before the letter. The masks are bit 3 for D and bit 4 for
    // E.
    const std::vector<Heard> arrival = {
        {DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, removable, 0, 0},
        {DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, {}, 1u << 3, 0},
        {DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, cd, 0, 0},
        {DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, {}, 1u << 4, 0},
    };
    EXPECT_EQ(heardList(), arrival);
    // Leaves just the removal events for the second comparison.
    heardList().clear();
  }
  settle();
  // The order is reversed within a unit, letter before interface; the units themselves still go 0,
  // then 1.
  const std::vector<Heard> removal = {
      {DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_VOLUME, {}, 1u << 3, 0},
      {DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, removable, 0, 0},
      {DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_VOLUME, {}, 1u << 4, 0},
      {DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, cd, 0, 0},
  };
  EXPECT_EQ(heardList(), removal);
}

TEST_F(VolumeNotifications, AMediumChangeIsFlaggedAsOne) {
  sim::Drive drive(sim::DriveDescription::q5());
  // A whole day, 86,400,000 ms, so nothing timed by it comes due while the test opens and closes
  // the door itself.
  sim::MachinePlug plug(drive, {.cdReturnMs = 24 * 3600 * 1000});
  const std::wstring cd = machine().volumes().volumeOf(plug.id(), 1)->interfacePath;
  settle();
  heardList().clear();
  ASSERT_TRUE(machine().plugAndPlay().openDoor(plug.id(), 1));
  ASSERT_TRUE(machine().plugAndPlay().closeDoor(plug.id(), 1));
  platform::DeviceNotifier::instance().waitDelivered();
  // Only the CD's unit is announced, not the removable disk at D. DBTF_MEDIA on the letter events
  // tells a changed medium from a device that came or went.
  const std::vector<Heard> heard = {
      {DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_VOLUME, {}, 1u << 4, DBTF_MEDIA},
      {DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, cd, 0, 0},
      {DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, cd, 0, 0},
      {DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, {}, 1u << 4, DBTF_MEDIA},
  };
  EXPECT_EQ(heardList(), heard);
}

// Inherits the window and its interface registration, which has to succeed here too, although no
// interface event is then expected.
class Windows98Notifications : public VolumeNotifications {
  platform::OsProfile profile() const override { return platform::OsProfile::windows98(false); }
};

TEST_F(Windows98Notifications, OnlyVolumeBroadcasts) {
  sim::Drive drive(sim::DriveDescription::other());
  sim::MachinePlug plug(drive);
  settle();
  const std::vector<Heard> heard = {{DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, {}, 1u << 3, 0}};
  EXPECT_EQ(heardList(), heard);
  // No MountedDevices on Windows 9x.
  EXPECT_EQ(mountedDevice(dosDevices(L'D')), L"(none)");
}


// Has the Q5 drive take a new domain layout (records of type, LUN, flags,
// sectors) and leave the bus for the machine to plug it again.
void relayout(sim::Drive& drive, const std::vector<std::array<std::uint32_t, 4>>& records) {
  std::vector<std::uint8_t> data{static_cast<std::uint8_t>(records.size())};
  for (const auto& [type, lun, flags, sectors] : records) {
    // Eight bytes a record, with the sector count in the last four, lowest byte first: 64 * 2304 =
    // 147456 = 0x24000 is stored as 00 40 02 00.
    data.insert(data.end(), {std::uint8_t(type), std::uint8_t(lun), std::uint8_t(flags), 0, std::uint8_t(sectors),
                             std::uint8_t(sectors >> 8), std::uint8_t(sectors >> 16), std::uint8_t(sectors >> 24)});
  }
  const std::uint8_t layout[12] = {0xFF, 0x22};
  ASSERT_TRUE(drive.execute({0, layout, platform::ScsiDirection::Out, data, 0}).good());
  // Sent after the layout, so the units found at the next plugging are the new ones.
  const std::uint8_t detach[12] = {0xFF, 0x01, 0x01};
  std::array<std::uint8_t, 12> words{};
  ASSERT_TRUE(drive.execute({0, detach, platform::ScsiDirection::Out, words, 0}).good());
}

bool remembers(const std::wstring& uniqueId) {
  std::wstring name;
  platform::RegistryValue value;
  auto& registry = platform::Machine::instance().registry();
  // Searches by data and not by value name, because the same id stands under a letter and under a
  // volume name. A nonzero result ends the enumeration.
  for (DWORD i = 0; registry.enumValue(platform::RegistryRoot::LocalMachine, kMountedDevices, i, name, value) == 0;
       ++i) {
    if (std::wstring(reinterpret_cast<const wchar_t*>(value.data.data()), value.data.size() / sizeof(WCHAR)) ==
        uniqueId)
      return true;
  }
  return false;
}

TEST_F(VolumeLetters, ADriveBackWithOtherUnitsForgetsTheLostOnesAndLettersTheNewOnes) {
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  const std::wstring cd = mountedDevice(dosDevices(L'E'));
  // Without this check, a missing entry would make the later "no longer remembered" check pass for
  // nothing.
  ASSERT_NE(cd, L"(none)");

  relayout(drive, {{2, 0, 0, 64 * 2304}});
  settle();
  EXPECT_EQ(plug.letter(0), L'D');
  EXPECT_EQ(GetDriveTypeW(L"E:\\"), DRIVE_NO_ROOT_DIR);
  // Unlike plain unplugging, which keeps the entries: the drive came back without this unit, so
  // they are removed.
  EXPECT_FALSE(remembers(cd));

  // By the checks below, type 2 comes up as a removable disk and type 3 as a CD, so the CD moves
  // from LUN 1 to LUN 2 and from E to F.
  relayout(drive, {{2, 0, 0, 2048}, {2, 1, 0, 2048}, {3, 2, 0, 8192}});
  settle();
  EXPECT_EQ(plug.letter(0), L'D');
  EXPECT_EQ(plug.letter(1), L'E');
  EXPECT_EQ(plug.letter(2), L'F');
  EXPECT_EQ(GetDriveTypeW(L"D:\\"), DRIVE_REMOVABLE);
  EXPECT_EQ(GetDriveTypeW(L"E:\\"), DRIVE_REMOVABLE);
  EXPECT_EQ(GetDriveTypeW(L"F:\\"), DRIVE_CDROM);
  EXPECT_TRUE(remembers(mountedDevice(dosDevices(L'F'))));
}

}  // namespace
