/*
 * Checks the registry functions of the Windows API against the emulated machine: the keys a
 * profile starts with, name matching, enumeration, the size protocol for data, access rights,
 * deletion and limits. Each test runs on a reset machine, mostly builds its keys below
 * HKEY_CURRENT_USER\Software, and reads them back through the same API. The profile test also
 * looks directly into the machine's registry object, so that API and store are compared. Handles
 * from the fixture's helpers are gathered in one list and closed after the test, while handles a
 * test opens by itself are closed in its body.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Machine.h"
#include "platform/Registry.h"
#include "win/Errors.h"
#include "win/Registry.h"

namespace {

class RegistryApi : public ::testing::Test {
 protected:
  void SetUp() override { platform::Machine::instance().reset(); }
  // The results are ignored on purpose of the loop: a failed create or open leaves a null entry in
  // the list, and closing null just returns an error.
  void TearDown() override {
    for (HKEY key : m_open) RegCloseKey(key);
  }

  // Missing keys along the path are created too, so "Software\\Del\\Child" also makes "Del". The
  // helper returns a value, which rules out ASSERT; after a failure the caller receives null. The
  // root may also be an open key, with the path relative to it.
  HKEY create(HKEY root, const wchar_t* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, access, nullptr, &key, &disposition), ERROR_SUCCESS) << path;
    m_open.push_back(key);
    return key;
  }
  // Unlike create, this needs the key to exist. The access asked for here stays with the handle
  // and decides what later calls through it may do.
  HKEY open(HKEY root, const wchar_t* path, REGSAM access) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(root, path, 0, access, &key), ERROR_SUCCESS) << path;
    m_open.push_back(key);
    return key;
  }
  static LSTATUS setBytes(HKEY key, const wchar_t* name, DWORD type, const void* data, std::size_t size) {
    return RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
  }

  // Owns the handles until TearDown. A test that closes one of them itself has to take it out of
  // the list.
  std::vector<HKEY> m_open;
};

TEST_F(RegistryApi, FreshMachineHoldsTheSystemKeysOfItsProfile) {
  struct Case {
    const char* name;
    platform::OsProfile profile;
    const wchar_t* csdVersion;  // null: no value
    const wchar_t* currentVersion;
    const wchar_t* build;
  };
  const Case cases[] = {
      {"XP SP2", platform::OsProfile::windowsXP(2), L"Service Pack 2", L"5.1", L"2600"},
      {"2000 SP4", platform::OsProfile::windows2000(4), L"Service Pack 4", L"5.0", L"2195"},
      {"2000 without service pack", platform::OsProfile::windows2000(0), nullptr, L"5.0", L"2195"},
      {"98 SE", platform::OsProfile::windows98(true), nullptr, L"4.10", L"2222"},
  };
  // The reference is taken once and used after every reset in the loop, so it relies on reset
  // refilling the same registry object instead of replacing it.
  auto& registry = platform::Machine::instance().registry();
  using platform::RegistryRoot;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Machine::instance().reset(c.profile);
    const wchar_t* version = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    // Without a service pack the value must be absent, not present and empty; that is why the null
    // in the table leads to a separate branch.
    const auto csd = registry.value(RegistryRoot::LocalMachine, version, L"CSDVersion");
    if (c.csdVersion) {
      ASSERT_TRUE(csd);
      EXPECT_EQ(csd->type, REG_SZ);
      EXPECT_EQ(csd->text(), c.csdVersion);
    } else {
      EXPECT_FALSE(csd);
    }
    EXPECT_EQ(registry.value(RegistryRoot::LocalMachine, version, L"CurrentVersion")->text(), c.currentVersion);
    EXPECT_EQ(registry.value(RegistryRoot::LocalMachine, version, L"CurrentBuildNumber")->text(), c.build);

    HKEY mounted = open(HKEY_LOCAL_MACHINE, L"SYSTEM\\MountedDevices", KEY_READ);
    // The counts start at 99 so that an expected 0 can only come from the call having written it.
    DWORD values = 99, subkeys = 99;
    ASSERT_EQ(RegQueryInfoKeyW(mounted, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // The system volume's letter and volume name, from Windows 2000 on.
    EXPECT_EQ(values, c.profile.platformId == 2 ? 2u : 0u);
    EXPECT_EQ(subkeys, 0u);
    EXPECT_TRUE(registry.keyExists(RegistryRoot::LocalMachine, L"SYSTEM\\CurrentControlSet\\Enum"));
    EXPECT_TRUE(registry.keyExists(RegistryRoot::CurrentUser, L"Software"));
    HKEY absent = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\VORN", 0, KEY_READ, &absent), ERROR_FILE_NOT_FOUND);
    // A failed open must not leave something in the handle that looks usable.
    EXPECT_EQ(absent, nullptr);
  }
}

TEST_F(RegistryApi, KeyNamesCompareWithoutCaseAndKeepTheirCase) {
  DWORD disposition = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Vorn\\SDK", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  // The first call makes the key; the second names it in other letter case and must report an
  // existing key instead of making a twin.
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\VORN\\sdk", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  const DWORD logger = 1;
  ASSERT_EQ(setBytes(key, L"Logger", REG_DWORD, &logger, sizeof logger), ERROR_SUCCESS);
  RegCloseKey(key);

  HKEY software = open(HKEY_CURRENT_USER, L"software", KEY_READ);
  WCHAR name[16];
  // On entry this is the room in characters including the terminator; on success it becomes the
  // length of the name without it.
  DWORD chars = 16;
  ASSERT_EQ(RegEnumKeyExW(software, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // The spelling from the first creation is kept; opening the key later as "VORN" does not rename
  // it.
  EXPECT_EQ(std::wstring(name, chars), L"Vorn");

  // The path is relative to the opened Software key, and the right to query values is enough for
  // the read that follows.
  HKEY sdk = open(software, L"vorn\\Sdk", KEY_QUERY_VALUE);
  DWORD value = 0, type = 0, size = sizeof value;
  ASSERT_EQ(RegQueryValueExW(sdk, L"LOGGER", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 1u);
}

TEST_F(RegistryApi, EmptyPathPartsAreSkipped) {
  // A base ending in a backslash followed by "\": the device marks' own paths.
  HKEY mark = create(HKEY_CURRENT_USER, L"Software\\\\1a2b\\X1\\c3\\1");
  ASSERT_NE(mark, nullptr);
  // The doubled backslash above and the trailing one here both add an empty part. With those
  // dropped, this path names the parent of "c3".
  HKEY same = open(HKEY_CURRENT_USER, L"Software\\1a2b\\X1\\", KEY_READ);
  ASSERT_NE(same, nullptr);
  DWORD subkeys = 0;
  ASSERT_EQ(RegQueryInfoKeyW(same, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // Only direct children count: "c3" is one, and the key "1" below it is not included.
  EXPECT_EQ(subkeys, 1u);
}

TEST_F(RegistryApi, SubkeysEnumerateInNameOrderUntilNoMoreItems) {
  HKEY parent = create(HKEY_CURRENT_USER, L"Software\\Enum");
  // Created out of order on purpose of the check below, so creation order cannot pass for name
  // order.
  for (const wchar_t* name : {L"b", L"Charlie", L"alpha"}) create(parent, name);

  std::vector<std::wstring> names;
  LSTATUS status;
  // The index rises until a call fails; the status that ended the loop is checked afterwards, so
  // an early error is not taken for the end of the list.
  for (DWORD i = 0;; ++i) {
    WCHAR name[32];
    DWORD chars = 32;
    status = RegEnumKeyExW(parent, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) break;
    names.emplace_back(name, chars);
    // The terminator is written although the returned length leaves it out.
    EXPECT_EQ(name[chars], L'\0');
  }
  EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
  // Letter case is ignored in the order. By plain character codes "Charlie" would come first,
  // since capital C (0x43) is below small a (0x61).
  EXPECT_EQ(names, (std::vector<std::wstring>{L"alpha", L"b", L"Charlie"}));
}

TEST_F(RegistryApi, NamesThatDoNotFitGiveMoreData) {
  HKEY parent = create(HKEY_CURRENT_USER, L"Software\\Fit");
  create(parent, L"Seven77");
  const DWORD value = 5;
  // The value has the same name as the subkey; the two live side by side, so one buffer size can
  // be tried on both kinds of enumeration.
  ASSERT_EQ(setBytes(parent, L"Seven77", REG_DWORD, &value, sizeof value), ERROR_SUCCESS);

  struct Case {
    DWORD bufferChars;
    LSTATUS status;
  };
  // "Seven77" has 7 characters and needs 8 with its terminator, so 7 is just too small and 8 just
  // enough.
  for (const Case c : {Case{7, ERROR_MORE_DATA}, Case{1, ERROR_MORE_DATA}, Case{8, ERROR_SUCCESS}}) {
    SCOPED_TRACE(c.bufferChars);
    WCHAR name[8];
    DWORD chars = c.bufferChars;
    EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), c.status);
    if (c.status == ERROR_SUCCESS) {
      EXPECT_EQ(chars, 7u);
    }
    // The count is both input and output, so it is set again before the second call.
    chars = c.bufferChars;
    EXPECT_EQ(RegEnumValueW(parent, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), c.status);
    if (c.status == ERROR_SUCCESS) {
      EXPECT_EQ(std::wstring(name), L"Seven77");
    }
  }
}

TEST_F(RegistryApi, ValuesEnumerateInCreationOrderWithTheirData) {
  HKEY key = create(HKEY_CURRENT_USER, L"Software\\Values");
  const BYTE blob[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00};
  const DWORD number = 0x12345678;
  ASSERT_EQ(setBytes(key, L"zeta", REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
  ASSERT_EQ(setBytes(key, L"alpha", REG_DWORD, &number, sizeof number), ERROR_SUCCESS);
  // Matching ignores case, so this hits "zeta". The data shrinks from 5 to 2 bytes, while position
  // 0 and the first spelling remain, as the next enumeration shows.
  ASSERT_EQ(setBytes(key, L"ZETA", REG_BINARY, blob, 2), ERROR_SUCCESS);  // replaces, keeps its place

  WCHAR name[16];
  DWORD chars = 16, type = 0, size = 0;
  // Null data: only the size.
  ASSERT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name), L"zeta");
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 2u);

  BYTE small[2] = {};
  chars = 16;
  size = 1;
  // One byte cannot hold the four of the DWORD. The call fails but still reports the size needed,
  // so a caller can retry with a larger buffer.
  EXPECT_EQ(RegEnumValueW(key, 1, name, &chars, nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof number);
  DWORD read = 0;
  chars = 16;
  size = sizeof read;
  ASSERT_EQ(RegEnumValueW(key, 1, name, &chars, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name), L"alpha");
  EXPECT_EQ(read, number);
  chars = 16;
  // Two values exist although three were set, so index 2 is already past the end.
  EXPECT_EQ(RegEnumValueW(key, 2, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryApi, QueryFollowsTheSizeProtocol) {
  HKEY key = create(HKEY_CURRENT_USER, L"Software\\Query");
  const std::wstring text = L"LogPath";
  // The size is in bytes and includes the terminator: 7 + 1 = 8 characters, which is 16 bytes with
  // a two-byte WCHAR.
  const DWORD stored = static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
  ASSERT_EQ(setBytes(key, L"LogFilePath", REG_SZ, text.c_str(), stored), ERROR_SUCCESS);

  struct Case {
    const char* name;
    const wchar_t* value;
    bool withData;
    bool withSize;
    DWORD size;
    LSTATUS status;
    // What the size variable must hold after the call: the stored size on success or when the
    // buffer is short, and its old content when the value is missing.
    DWORD sizeAfter;
  };
  // The rows stand on both sides of the limit: one byte less than stored fails, exactly the stored
  // size succeeds. Data without a size pointer is refused, since the room is then unknown.
  const Case cases[] = {
      {"size only", L"LogFilePath", false, true, 0, ERROR_SUCCESS, stored},
      {"buffer too small", L"LogFilePath", true, true, stored - 1, ERROR_MORE_DATA, stored},
      {"exact buffer", L"LogFilePath", true, true, stored, ERROR_SUCCESS, stored},
      {"larger buffer", L"LogFilePath", true, true, stored + 64, ERROR_SUCCESS, stored},
      {"missing value", L"Nothing", true, true, stored, ERROR_FILE_NOT_FOUND, stored},
      {"data without size", L"LogFilePath", true, false, 0, ERROR_INVALID_PARAMETER, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The filler makes any write visible. The buffer's 64 characters are more than the largest
    // size claimed in the table, which is the stored size plus 64 bytes.
    std::vector<WCHAR> buffer(64, L'#');
    DWORD size = c.size, type = 0;
    EXPECT_EQ(RegQueryValueExW(key, c.value, nullptr, &type, c.withData ? reinterpret_cast<BYTE*>(buffer.data()) : nullptr,
                               c.withSize ? &size : nullptr),
              c.status);
    if (c.withSize) {
      EXPECT_EQ(size, c.sizeAfter);
    }
    if (c.status == ERROR_SUCCESS && c.withData) {
      EXPECT_EQ(std::wstring(buffer.data()), text);
    }
    if (c.status == ERROR_MORE_DATA) {
      EXPECT_EQ(buffer[0], L'#') << "a short buffer stays untouched";
    }
  }
}

TEST_F(RegistryApi, StringsReadBackExactlyAsStored) {
  HKEY key = create(HKEY_CURRENT_USER, L"Software\\Strings");
  struct Case {
    const char* name;
    DWORD type;
    std::wstring data;  // stored with exactly these elements
  };
  // The multi string counts 3 + 1 + 3 + 1 + 1 = 9 elements. The length is given because building
  // it from the bare literal would stop at the first null.
  const Case cases[] = {
      {"no terminator", REG_SZ, L"C:\\logs"},
      {"expand string without terminator", REG_EXPAND_SZ, L"%TEMP%"},
      {"multi string", REG_MULTI_SZ, std::wstring(L"one\0two\0\0", 9)},
      {"empty", REG_SZ, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto size = static_cast<DWORD>(c.data.size() * sizeof(WCHAR));
    // Every row writes the same value name, so a new type and size must fully replace those of the
    // row before.
    ASSERT_EQ(setBytes(key, L"v", c.type, c.data.data(), size), ERROR_SUCCESS);
    std::vector<WCHAR> buffer(32, L'X');
    DWORD read = static_cast<DWORD>(buffer.size() * sizeof(WCHAR)), type = 0;
    ASSERT_EQ(RegQueryValueExW(key, L"v", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &read),
              ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(read, size);
    EXPECT_EQ(std::wstring(buffer.data(), c.data.size()), c.data);
    // The element right after the data still holds the filler. For the empty string that is
    // element 0, so a successful read of 0 bytes writes nothing.
    EXPECT_EQ(buffer[c.data.size()], L'X') << "no terminator is added";
  }
}

TEST_F(RegistryApi, HandleRightsDecideWhatItMayDo) {
  // The key has neither values nor subkeys, so permitted reads end in "not found" and "no more
  // items", which are easily told from "access denied".
  create(HKEY_CURRENT_USER, L"Software\\Rights");
  const DWORD one = 1;
  struct Case {
    const char* name;
    REGSAM access;
    bool query, enumerate, set, createSubkey;
  };
  // Read rights and write rights do not include each other: KEY_WRITE may set values and create
  // subkeys but not query. MAXIMUM_ALLOWED gives the same results as KEY_ALL_ACCESS here.
  const Case cases[] = {
      {"KEY_READ", KEY_READ, true, true, false, false},
      {"KEY_QUERY_VALUE", KEY_QUERY_VALUE, true, false, false, false},
      {"KEY_SET_VALUE", KEY_SET_VALUE, false, false, true, false},
      {"KEY_WRITE", KEY_WRITE, false, false, true, true},
      {"KEY_ALL_ACCESS", KEY_ALL_ACCESS, true, true, true, true},
      {"MAXIMUM_ALLOWED", MAXIMUM_ALLOWED, true, true, true, true},
  };
  // Gives the status the call would have with the right, or "access denied" without it.
  auto expected = [](bool allowed, LSTATUS whenAllowed) { return allowed ? whenAllowed : ERROR_ACCESS_DENIED; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HKEY key = open(HKEY_CURRENT_USER, L"Software\\Rights", c.access);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"missing", nullptr, nullptr, nullptr, &size), expected(c.query, ERROR_FILE_NOT_FOUND));
    WCHAR name[8];
    DWORD chars = 8;
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              expected(c.enumerate, ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(setBytes(key, L"v", REG_DWORD, &one, sizeof one), expected(c.set, ERROR_SUCCESS));
    // Deleting a value needs the same right as setting one, and it leaves the key empty for the
    // next row.
    EXPECT_EQ(RegDeleteValueW(key, L"v"), expected(c.set, ERROR_SUCCESS));
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyExW(key, L"new", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr),
              expected(c.createSubkey, ERROR_SUCCESS));
    // The new subkey is removed again, or the next row's enumeration would find it and return
    // success instead of "no more items".
    if (sub) {
      RegCloseKey(sub);
      EXPECT_EQ(RegDeleteKeyW(key, L"new"), ERROR_SUCCESS);
    }
  }
}

TEST_F(RegistryApi, DeletingKeys) {
  // This also creates "Del", which therefore has a subkey and cannot be deleted until "Child" is
  // gone.
  HKEY child = create(HKEY_CURRENT_USER, L"Software\\Del\\Child");
  HKEY self = create(HKEY_CURRENT_USER, L"Software\\Self");
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Del"), ERROR_ACCESS_DENIED) << "it has a subkey";
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Del\\Nothing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L""), ERROR_ACCESS_DENIED) << "a root stays";
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"software\\del\\CHILD"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Del"), ERROR_SUCCESS);
  // The empty path is refused for a root above, but for an opened key it means that key.
  EXPECT_EQ(RegDeleteKeyW(self, L""), ERROR_SUCCESS) << "an empty subkey is the key itself";

  // Handles to deleted keys stay valid but find no key.
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(child, L"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  HKEY sub = nullptr;
  // Creating below a deleted key must fail too; it does not bring the key back.
  EXPECT_EQ(RegCreateKeyExW(self, L"again", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
  // The child was the first handle created and is already closed, so its entry at the front goes
  // and TearDown does not close it a second time.
  m_open.erase(m_open.begin());
}

TEST_F(RegistryApi, ClosingBadKeysFailsAndRootsStayOpen) {
  // Opened without the fixture's helper, because the test closes this handle itself, twice.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE);
  DWORD size = 0;
  // Use after closing is reported as an invalid handle, unlike use after deletion, where the
  // handle remains valid.
  EXPECT_EQ(RegQueryValueExW(key, L"v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);

  // Closing a root succeeds without effect: it can be opened right afterwards, and opening it with
  // a null path returns the root itself.
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_DYN_DATA}) {
    EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);
    HKEY same = nullptr;
    EXPECT_EQ(RegOpenKeyExW(root, nullptr, 0, KEY_READ, &same), ERROR_SUCCESS);
    EXPECT_EQ(same, root);
  }
  // The predefined handles are sign-extended 32-bit numbers: -0x7FFFFFFE is 0x80000002 in 32 bits
  // and 0xFFFFFFFF80000002 in 64.
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(HKEY_LOCAL_MACHINE), static_cast<ULONG_PTR>(static_cast<LONG_PTR>(-0x7FFFFFFE)));
}

TEST_F(RegistryApi, InfoGivesCountsAndLongestNamesAndData) {
  HKEY key = create(HKEY_CURRENT_USER, L"Software\\Info");
  create(key, L"ab");
  create(key, L"abcde");
  const BYTE data[10] = {};
  ASSERT_EQ(setBytes(key, L"x", REG_BINARY, data, 3), ERROR_SUCCESS);
  ASSERT_EQ(setBytes(key, L"longer", REG_BINARY, data, 10), ERROR_SUCCESS);
  DWORD subkeys = 0, maxSubkey = 0, values = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &maxSubkey, nullptr, &values, &maxName,
                             &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 2u);
  // Name lengths are in characters without the terminator: "abcde" gives 5 and "longer" gives 6,
  // so a caller must add one for its buffer. The data length is in bytes.
  EXPECT_EQ(maxSubkey, 5u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxName, 6u);
  EXPECT_EQ(maxData, 10u);
}

TEST_F(RegistryApi, OverlongNamesAndDataAreRefused) {
  HKEY key = create(HKEY_CURRENT_USER, L"Software\\Limits");
  // Each limit is exceeded by exactly one, so a check that is off by one would show.
  const std::wstring longPart(platform::kRegistryMaxKeyNameChars + 1, L'k');
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExW(key, longPart.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_INVALID_PARAMETER);
  const std::vector<BYTE> big(platform::kRegistryMaxValueBytes + 1);
  EXPECT_EQ(setBytes(key, L"big", REG_BINARY, big.data(), big.size()), ERROR_INVALID_PARAMETER);
  // A null pointer with a size above zero has its own error, distinct from the one for excessive
  // sizes.
  EXPECT_EQ(setBytes(key, L"null", REG_BINARY, nullptr, 4), ERROR_NOACCESS);
  const std::wstring longName(platform::kRegistryMaxValueNameChars + 1, L'n');
  // The data is a single valid byte, so the refusal can only come from the name.
  EXPECT_EQ(setBytes(key, longName.c_str(), REG_BINARY, big.data(), 1), ERROR_INVALID_PARAMETER);
}

}  // namespace
