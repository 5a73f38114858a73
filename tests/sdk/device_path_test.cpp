/*
 * Tests how a drive's letters and registry entries become the paths used to open it, with a
 * builder for each family of Windows versions. The fixture resets the machine and mounts three
 * drives of known types; tests that need registry data write it themselves before they call a
 * builder. Other tests check which builder and SCSI class the factories choose for a platform
 * code, and how a letter mask is written out as a list of roots. Buffer sizes count characters,
 * including the terminator.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <windows.h>

#include "CommandTestSupport.h"
#include "platform/FileNamespace.h"
#include "platform/HostFolderFileSystem.h"
#include "platform/Machine.h"
#include "transport/DevicePathWin2k.h"
#include "transport/DevicePathWin98.h"
#include "transport/DevicePathWinMe.h"
#include "transport/MaskConvertWin.h"
#include "transport/SCSIExecWin2k.h"
#include "transport/SCSIExecWin98.h"
#include "transport/SCSIExecWinMe.h"

namespace {

using namespace vorn;
using cmdtest::FakeRecord;

constexpr DWORD E = 1u << 4;
constexpr DWORD F = 1u << 5;
constexpr DWORD G = 1u << 6;

class DevicePaths : public testing::Test {
 protected:
  void SetUp() override {
    platform::Machine::instance().reset();
    auto& files = platform::Machine::instance().files();
    const auto root = files.driveFolder();
    // E and G are removable and F is a CD-ROM, so builders of different kinds give different
    // answers for the same mask.
    for (auto [letter, type] : {std::pair{L'E', DRIVE_REMOVABLE}, {L'F', DRIVE_CDROM}, {L'G', DRIVE_REMOVABLE}}) {
      const auto folder = root / std::wstring(1, letter);
      // The folder is created before it is mounted as the drive's content.
      std::filesystem::create_directories(folder);
      files.mount(letter, std::make_shared<platform::HostFolderFileSystem>(folder), type);
    }
  }

  // The builder's answer and the path it wrote.
  static std::pair<STATUS, std::wstring> pathOf(const CDevicePath& builder, DWORD mask, int index, DWORD size = 16) {
    FakeRecord record;
    record.mask = mask;
    // The fill character differs from a terminator, so an untouched buffer cannot pass for an
    // empty path.
    std::vector<wchar_t> buffer(size + 1, L'#');
    const STATUS status = builder.getPath(record, buffer.data(), size, index);
    // The text is taken only on success; after an error the result is an empty string whatever the
    // buffer holds.
    return {status, status == STATUS_OK ? std::wstring(buffer.data()) : std::wstring()};
  }

  static void setMountPoint(const std::wstring& name, const std::vector<BYTE>& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\MountedDevices", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Gives the characters' raw bytes without a terminator, unlike setText, which stores one and
  // counts it in the size.
  static std::vector<BYTE> wideBytes(const std::wstring& text) {
    const auto* bytes = reinterpret_cast<const BYTE*>(text.data());
    return std::vector<BYTE>(bytes, bytes + text.size() * sizeof(WCHAR));
  }

  static void setText(HKEY root, const std::wstring& subkey, const wchar_t* name, const std::wstring& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
  }
};

TEST_F(DevicePaths, Win2kVolumePathOfTheFirstLetterOfTheBuildersKind) {
  const CDevicePathWin2k any(0), removable(1), cdrom(2);
  // Index -1 takes the first letter of the builder's kind. Index 5 is F; index 6 would be G, which
  // is not in the mask, so it fails. The CD-ROM builder answers F even for index 4, because E is
  // removable. "\\.\E:" has 6 characters and needs a size of 7. In the last case both the letter
  // and the space are lacking, and the missing letter is what gets reported.
  const struct {
    const CDevicePath& builder;
    DWORD mask;
    int index;
    DWORD size;
    STATUS status;
    const wchar_t* path;
  } cases[] = {
      {any, E | F, -1, 16, STATUS_OK, L"\\\\.\\E:"},
      {any, E | F, 5, 16, STATUS_OK, L"\\\\.\\F:"},
      {any, E | F, 6, 16, STATUS_PATH_ERROR, L""},
      {any, E | F, -1, 7, STATUS_OK, L"\\\\.\\E:"},
      {any, E | F, -1, 6, STATUS_BUFFER_TOO_SMALL, L""},
      {cdrom, E | F, -1, 16, STATUS_OK, L"\\\\.\\F:"},
      {cdrom, E | F, 4, 16, STATUS_OK, L"\\\\.\\F:"},
      {removable, F | G, -1, 16, STATUS_OK, L"\\\\.\\G:"},
      {cdrom, E | G, -1, 16, STATUS_PATH_ERROR, L""},
      {any, 0, -1, 16, STATUS_PATH_ERROR, L""},
      {cdrom, 0, -1, 0, STATUS_PATH_ERROR, L""},
  };
  for (const auto& c : cases) {
    const auto [status, path] = pathOf(c.builder, c.mask, c.index, c.size);
    EXPECT_EQ(status, c.status) << c.mask << " " << c.index << " " << c.size;
    EXPECT_EQ(path, c.path) << c.mask << " " << c.index << " " << c.size;
  }
  // Called directly because pathOf supplies a real buffer and cannot pass null.
  FakeRecord record;
  record.mask = E;
  EXPECT_EQ(any.getPath(record, nullptr, 16, -1), STATUS_WRONG_PARAMETERS);
}

TEST_F(DevicePaths, DriveRootIsTheDosDevicesValueThatNamesTheDevice) {
  const std::wstring device = L"STORAGE#RemovableMedia#7&2d4b1c9a&0&RM#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
  // Entries that must not be taken for the answer surround the right one. C: holds bytes that are
  // not a device name, H: a value of 8192 bytes and K: another device. The volume entry and the
  // bare "\DosDevices\" do name the device but carry no drive letter.
  setMountPoint(L"\\DosDevices\\C:", {0x1A, 0x3C, 0x8E, 0x5D, 0x00, 0x7E, 0, 0, 0, 0, 0, 0});
  setMountPoint(L"\\??\\Volume{8a1f0c2e-0000-0000-0000-000000000001}", wideBytes(L"\\??\\" + device));
  setMountPoint(L"\\DosDevices\\H:", std::vector<BYTE>(8192, 0x41));
  setMountPoint(L"\\DosDevices\\", wideBytes(L"\\??\\" + device));
  setMountPoint(L"\\DosDevices\\K:", wideBytes(L"\\??\\USBSTOR#CdRom&Ven_Kavora"));
  setMountPoint(L"\\DosDevices\\E:", wideBytes(L"\\??\\" + device));

  const CDevicePathWin2k builder(0);
  const struct {
    std::wstring name;
    DWORD size;
    STATUS status;
    const wchar_t* root;
  } cases[] = {
      {L"\\??\\" + device, 8, STATUS_OK, L"E:\\"},
      {device, 8, STATUS_OK, L"E:\\"},
      {L"\\??\\" + device, 4, STATUS_OK, L"E:\\"},
      {L"\\??\\" + device, 3, STATUS_BUFFER_TOO_SMALL, L""},
      {L"\\??\\USBSTOR#CdRom", 8, STATUS_OK, L"K:\\"},
      {L"\\??\\", 8, STATUS_ERROR, L""},
      {L"", 8, STATUS_ERROR, L""},
      {L"\\??\\STORAGE#Volume#other", 8, STATUS_ERROR, L""},
  };
  for (const auto& c : cases) {
    wchar_t root[8] = {};
    EXPECT_EQ(builder.getDriveRoot(c.name.c_str(), root, c.size), c.status) << c.name;
    if (c.status == STATUS_OK) {
      EXPECT_STREQ(root, c.root) << c.name;
    }
  }
  wchar_t root[8];
  EXPECT_EQ(builder.getDriveRoot(nullptr, root, 8), STATUS_ERROR);
  EXPECT_EQ(builder.getDriveRoot(device.c_str(), nullptr, 8), STATUS_WRONG_PARAMETERS);
}

TEST_F(DevicePaths, Win98PathIsTheDriversSymbolicNameForTheLetter) {
  // The two names sit at characters 57 and 75 of the storage device's hardware key.
  const std::wstring first = L"VID_4B41&PID_0056";
  const std::wstring second = L"KAV0000000000001";
  std::wstring hardwareKey = L"SCSI\\KAVORA__KAV_KEY_____4.30\\";
  // Pads the key to 57 characters. The first name then takes 57 to 73, the "&" is at 74 and the
  // second name starts at 75.
  hardwareKey.resize(57, L'_');
  hardwareKey += first + L"&" + second;
  // Stops the test at once if the key is laid out wrongly, since the later failures would not
  // point to the cause.
  ASSERT_EQ(hardwareKey.substr(75, 16), second);

  // The lookup goes from a present device's hardware key to the Enum entry of that name, compares
  // its assigned letter, and uses the two names inside the key to find the symbolic name. This
  // first device has no letter assigned and has to be passed over.
  setText(HKEY_DYN_DATA, L"Config Manager\\Enum\\C1000000", L"HardWareKey", L"ROOT\\PRINTER\\0000");
  setText(HKEY_DYN_DATA, L"Config Manager\\Enum\\C2000000", L"HardWareKey", L"ESDI\\SHORT");
  setText(HKEY_LOCAL_MACHINE, L"Enum\\ESDI\\SHORT", L"CurrentDriveLetterAssignment", L"F");
  setText(HKEY_DYN_DATA, L"Config Manager\\Enum\\C3000000", L"HardWareKey", hardwareKey);
  setText(HKEY_LOCAL_MACHINE, L"Enum\\" + hardwareKey, L"CurrentDriveLetterAssignment", L"E");
  setText(HKEY_LOCAL_MACHINE, L"Enum\\USB\\" + first + L"\\" + second, L"SymbolicName", L"KAVUSB_0");

  const CDevicePathWin98 builder(0);
  EXPECT_EQ(pathOf(builder, E, -1, 128), std::pair(STATUS_OK, std::wstring(L"\\\\.\\KAVUSB_0")));
  // The path has just 12 characters, but the builder asks for room for 128 and refuses 127.
  EXPECT_EQ(pathOf(builder, E, -1, 127).first, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(pathOf(builder, 0, -1, 128).first, STATUS_PATH_ERROR);
  // F's storage device has a hardware key too short to hold the names.
  EXPECT_EQ(pathOf(builder, F, -1, 128).first, STATUS_PATH_ERROR);
  // No device in the registry has G assigned.
  EXPECT_EQ(pathOf(builder, G, -1, 128).first, STATUS_PATH_ERROR);

  // Without the USB entry the driver's own key names it.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, (L"Enum\\USB\\" + first + L"\\" + second).c_str());
  // The different symbolic name proves that the second answer comes from this key and is not left
  // over from the first lookup.
  setText(HKEY_LOCAL_MACHINE, L"Software\\Halvane\\" + first + L"\\" + second, L"SymbolicName", L"KAVUSB_1");
  EXPECT_EQ(pathOf(builder, E, -1, 128), std::pair(STATUS_OK, std::wstring(L"\\\\.\\KAVUSB_1")));
}

TEST_F(DevicePaths, WinMeLeavesTheRecordsAddress) {
  const CDevicePathWinMe builder(0);
  // The address is already in the buffer before the call. The builder reports success without
  // changing it, so whoever calls it has to fill the buffer first.
  wchar_t buffer[8] = L"001003";
  FakeRecord record;
  EXPECT_EQ(builder.getPath(record, buffer, 8, -1), STATUS_OK);
  EXPECT_STREQ(buffer, L"001003");
}

TEST_F(DevicePaths, PerVersionObjectsFollowThePlatformCode) {
  // Codes 2 and 3 give the Windows 98 classes and 4 the Windows Me ones. The rest of the range, 0,
  // 1 and 5 to 14, falls to the Windows 2000 classes.
  for (DWORD code = 0; code <= 14; ++code) {
    const std::unique_ptr<CSCSIExec> exec(CSCSIExec::createForPlatform(code, 0));
    const std::unique_ptr<CDevicePath> path(CDevicePath::createForPlatform(code, 2));
    const bool nineX = code == 2 || code == 3;
    // The casts are checked in both directions: an object must be of the expected class and must
    // not pass as one of the other two.
    EXPECT_EQ(dynamic_cast<CSCSIExecWin98*>(exec.get()) != nullptr, nineX) << code;
    EXPECT_EQ(dynamic_cast<CDevicePathWin98*>(path.get()) != nullptr, nineX) << code;
    EXPECT_EQ(dynamic_cast<CSCSIExecWinMe*>(exec.get()) != nullptr, code == 4) << code;
    EXPECT_EQ(dynamic_cast<CDevicePathWinMe*>(path.get()) != nullptr, code == 4) << code;
    EXPECT_EQ(dynamic_cast<CSCSIExecWin2k*>(exec.get()) != nullptr, !nineX && code != 4) << code;
    EXPECT_EQ(dynamic_cast<CDevicePathWin2k*>(path.get()) != nullptr, !nineX && code != 4) << code;
  }
}

TEST(CMaskConvertWin, WritesOneRootPerLetterAndAFinalZero) {
  const CMaskConvertWin converter;
  constexpr DWORD C = 1u << 2;
  // A root takes 4 characters with its zero and the list ends with one more, so C and E need 2 * 4
  // + 1 = 9. Too small a size is replaced by the one needed, while a larger one such as 12 is kept
  // and the rest is filled with zeros. Bits 26 to 31 lie above Z and add nothing. An empty mask
  // still needs 1 character and then reports a path error. The expected texts are given with their
  // lengths because they contain zeros.
  const struct {
    DWORD mask;
    DWORD size;
    STATUS status;
    DWORD sizeAfter;
    std::wstring written;
  } cases[] = {
      {C | E, 8, STATUS_BUFFER_TOO_SMALL, 9, L""},
      {C | E, 9, STATUS_OK, 9, std::wstring(L"C:\\\0E:\\\0\0", 9)},
      {C | E | 0xFC000000u, 12, STATUS_OK, 12, std::wstring(L"C:\\\0E:\\\0\0\0\0\0", 12)},
      {0, 0, STATUS_BUFFER_TOO_SMALL, 1, L""},
      {0, 1, STATUS_PATH_ERROR, 1, std::wstring(1, L'\0')},
  };
  for (const auto& c : cases) {
    std::vector<wchar_t> buffer(16, L'#');
    DWORD size = c.size;
    EXPECT_EQ(converter.convert(c.mask, buffer.data(), size), c.status) << c.mask << " " << c.size;
    EXPECT_EQ(size, c.sizeAfter) << c.mask << " " << c.size;
    if (!c.written.empty()) {
      EXPECT_EQ(std::wstring(buffer.data(), c.size), c.written) << c.mask;
    }
    // The character just after the given size must be untouched, also when the call fails.
    EXPECT_EQ(buffer[c.size], L'#') << c.mask;
  }
}

}  // namespace
