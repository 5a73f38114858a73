// A user who is not an administrator may read HKEY_LOCAL_MACHINE but change
// nothing there; elsewhere the same user has every right.
#include <gtest/gtest.h>

#include "platform/Machine.h"
#include "platform/Registry.h"
#include "win/Errors.h"
#include "win/Registry.h"

namespace {

using platform::RegistryRoot;

// Starts from the XP profile and only takes the administrator flag away, so this account's rank is
// the one difference from the machine in AnAdministratorWritesLocalMachine, which resets with
// windowsXP(2) unchanged.
platform::OsProfile user() {
  auto profile = platform::OsProfile::windowsXP(2);
  profile.administrator = false;
  return profile;
}

class RegistryRights : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the seed, which has to land in the registry of the new machine. The
    // seed goes in with put(), because RegSetValueExW would refuse this user under
    // HKEY_LOCAL_MACHINE.
    platform::Machine::instance().reset(user());
    registry().put(RegistryRoot::LocalMachine, L"SOFTWARE\\Existing", L"v", platform::RegistryValue::dword(7));
  }
  // Asks the machine anew at every call, so no test keeps a reference across a reset().
  static platform::Registry& registry() { return platform::Machine::instance().registry(); }
  static platform::RegistryValue seven() { return platform::RegistryValue::dword(7); }
};

TEST_F(RegistryRights, EveryChangeUnderLocalMachineIsRefused) {
  struct Case {
    const char* name;
    // A plain function pointer: a lambda without captures converts to it, so the cases cannot
    // reach the fixture or locals of the test.
    LSTATUS (*call)();
  };
  // Static storage lets a lambda without captures take the address of the constant for
  // RegSetValueExW.
  static constexpr DWORD kOne = 1;
  const Case cases[] = {
      {"create a new key", [] {
         HKEY key = nullptr;
         return RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\New", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr);
       }},
      {"create a new key with MAXIMUM_ALLOWED", [] {
         HKEY key = nullptr;
         // MAXIMUM_ALLOWED asks for whatever the user may have, yet a missing key would have to be
         // made first, and that is refused. On a key that exists the same mask succeeds, as the
         // next test shows.
         return RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\New", 0, nullptr, 0, MAXIMUM_ALLOWED, nullptr, &key,
                                nullptr);
       }},
      {"create an existing key for writing", [] {
         HKEY key = nullptr;
         // The key exists, so nothing would be created here; the write rights within
         // KEY_ALL_ACCESS are what is refused.
         return RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Existing", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr);
       }},
      {"open for writing", [] {
         HKEY key = nullptr;
         return RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Existing", 0, KEY_WRITE, &key);
       }},
      {"set a value on the root", [] {
         // The predefined root goes in directly, with no open before it, so the refusal cannot
         // come from an access mask the caller asked for.
         return RegSetValueExW(HKEY_LOCAL_MACHINE, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kOne), 4);
       }},
      {"delete a value through the root", [] { return RegDeleteValueW(HKEY_LOCAL_MACHINE, L"v"); }},
      {"delete a key", [] { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Existing"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so one wrong answer does not hide the cases after it;
    // SCOPED_TRACE names the case that failed.
    EXPECT_EQ(c.call(), ERROR_ACCESS_DENIED);
  }
  // The return codes cannot show a call that changed something and then reported a refusal, so the
  // state is read back through the machine side: no New key, and v still 7.
  EXPECT_FALSE(registry().keyExists(RegistryRoot::LocalMachine, L"SOFTWARE\\New"));
  EXPECT_EQ(registry().value(RegistryRoot::LocalMachine, L"SOFTWARE\\Existing", L"v"), seven());
}

TEST_F(RegistryRights, MaximumAllowedOpensLocalMachineForReadingOnly) {
  // Both ways to an existing key are held to the same result: a handle that reads but does not
  // write.
  for (const bool create : {false, true}) {
    SCOPED_TRACE(create ? "RegCreateKeyExW" : "RegOpenKeyExW");
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Existing", 0, nullptr, 0, MAXIMUM_ALLOWED,
                                       nullptr, &key, &disposition)
                     : RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Existing", 0, MAXIMUM_ALLOWED, &key),
              ERROR_SUCCESS);
    if (create) {
      // Checked for the create call alone, as RegOpenKeyExW takes no disposition and leaves the 0
      // in place.
      EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    }
    // size goes in as the room in the buffer and comes back as the length of the data. For this
    // DWORD it is 4 both times, so it can serve as the length in the RegSetValueExW below.
    DWORD value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(key, L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(RegSetValueExW(key, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), size),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(key, L""), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
  }
}

TEST_F(RegistryRights, TheSameUserWritesTheCurrentUserKey) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  // The mask is the one that gave a read-only handle under HKEY_LOCAL_MACHINE; here the write
  // through the handle must succeed.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\1a2b\\X1", 0, nullptr, 0, MAXIMUM_ALLOWED, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  const DWORD one = 1;
  EXPECT_EQ(RegSetValueExW(key, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one), ERROR_SUCCESS);
  RegCloseKey(key);
  // RegDeleteKeyW removes the key X1 that it names, not the parent 1a2b. The next test's SetUp
  // starts from a reset machine.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\1a2b\\X1"), ERROR_SUCCESS);
}

TEST_F(RegistryRights, TheMachineSideChangesLocalMachineForAnyUser) {
  // As the device layer does when a drive arrives and leaves.
  const auto device = platform::RegistryValue::string(L"\\??\\STORAGE#RemovableMedia");
  const wchar_t* instance = L"SYSTEM\\CurrentControlSet\\Enum\\USBSTOR\\Disk&Ven_Q5\\X1&0";
  ASSERT_EQ(registry().put(RegistryRoot::LocalMachine, instance, L"ParentIdPrefix", device), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, instance, 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // USBSTOR still has the instance below it, and on Windows a plain delete of a key with subkeys
  // fails with ERROR_ACCESS_DENIED. This is not the user's rank at work: deleteTree succeeds on
  // the same key next.
  EXPECT_EQ(registry().deleteKey(RegistryRoot::LocalMachine, L"SYSTEM\\CurrentControlSet\\Enum\\USBSTOR"),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(registry().deleteTree(RegistryRoot::LocalMachine, L"SYSTEM\\CurrentControlSet\\Enum\\USBSTOR"),
            ERROR_SUCCESS);
  EXPECT_FALSE(registry().keyExists(RegistryRoot::LocalMachine, L"SYSTEM\\CurrentControlSet\\Enum\\USBSTOR"));
  EXPECT_TRUE(registry().keyExists(RegistryRoot::LocalMachine, L"SYSTEM\\CurrentControlSet\\Enum"));
}

TEST_F(RegistryRights, AnAdministratorWritesLocalMachine) {
  // Replaces the machine SetUp made, so the seeded SOFTWARE\Existing is not to be counted on below
  // this line.
  platform::Machine::instance().reset(platform::OsProfile::windowsXP(2));
  HKEY key = nullptr;
  DWORD disposition = 0;
  // The path has two backslashes in a row after SOFTWARE, while the delete at the end writes one.
  // Both spellings must reach the same key for that delete to succeed.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\\\1a2b\\X1", 0, nullptr, 0, MAXIMUM_ALLOWED, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  const DWORD one = 1;
  EXPECT_EQ(RegSetValueExW(key, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\1a2b\\X1"), ERROR_SUCCESS);
}

}  // namespace
