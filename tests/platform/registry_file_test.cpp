// The registry in a machine folder: shared with a second process, written as
// UTF-16LE text, and read safely when the file is damaged.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Machine.h"
#include "platform/Registry.h"
#include "platform/Utf.h"
#include "win/Errors.h"
#include "win/Registry.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::RegistryRoot;
using platform::RegistryValue;
using namespace std::literals;

// Set only in the environment that runChild builds; ChildSide skips itself when it is missing.
constexpr const char* kChildFolderVariable = "QB_REGISTRY_CHILD_FOLDER";

// Owns a new folder for one test and deletes it with its content at the end of the scope, also
// when an ASSERT leaves the test early.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "qbreg-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string.
    m_path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // With an error code remove_all does not throw for file system errors, which would be fatal in
    // a destructor.
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& file, const std::string& text) {
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the caller attaches a registry to it.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Runs this test program again with only `test` selected and `folder` in the
// environment; returns its exit status.
int runChild(const char* test, const fs::path& folder) {
  const std::string filter = std::string("--gtest_filter=") + test;
  const std::string variable = std::string(kChildFolderVariable) + "=" + folder.string();
  std::vector<char*> env;
  // Only pointers are copied. The strings they point to, including the added variable, must live
  // until the spawn call has returned.
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);
  // The path leads to the running program itself, so no name or location has to be passed in. The
  // list ends in null, as the spawn call requires.
  std::array<char*, 3> argv = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), env.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal has no exit status and gives -1, so a crash cannot pass for the 0 of
  // a successful run.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

LSTATUS setBytes(HKEY key, const wchar_t* name, DWORD type, const void* data, std::size_t size) {
  return RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
}

// Asks for the size first, then fetches the data. A missing value returns an empty vector, just
// like a value with no data.
std::vector<BYTE> query(HKEY key, const wchar_t* name, DWORD& type) {
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
  std::vector<BYTE> data(size);
  EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, data.data(), &size), ERROR_SUCCESS);
  return data;
}

// Copies the characters as they lie in memory and adds no terminator, so comparisons cover exactly
// the stored bytes.
std::vector<BYTE> bytesOf(std::wstring_view text) {
  std::vector<BYTE> bytes(text.size() * sizeof(WCHAR));
  std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

// What the parent stores and the child expects, exactly.
const std::wstring kPathWithoutTerminator = L"C:\\logs";
// The text has 3 + 1 + 12 + 1 characters and two written nulls, 19 in all; the length 20 also
// takes in the literal's own terminator. The space and the line break would upset a file split
// into lines and fields if they were stored raw.
const std::wstring kMulti(L"a b\0zweite Zeile\n\0\0", 20);
// Holds a null, both line end characters and a space, again to show that data cannot break the
// lines of the file.
const std::vector<BYTE> kBinary = {0x00, 0xFF, 0x0A, 0x20, 0x0D, 0x2D};
const wchar_t* const kSdkKey = L"Software\\VORN\\SDK";
const wchar_t* const kNonAscii = L"Software\\Schl\u00fcssel\\\u65e5\u672c";

TEST(RegistryFile, SecondProcessSeesAndChangesTheSameRegistry) {
  TempFolder folder;
  auto& machine = platform::Machine::instance();
  ASSERT_TRUE(machine.load(folder.path()));

  HKEY sdk = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSdkKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sdk, nullptr),
            ERROR_SUCCESS);
  const DWORD logger = 1;
  ASSERT_EQ(setBytes(sdk, L"LogFilePath", REG_SZ, kPathWithoutTerminator.data(),
                     kPathWithoutTerminator.size() * sizeof(WCHAR)),
            ERROR_SUCCESS);
  ASSERT_EQ(setBytes(sdk, L"Logger", REG_DWORD, &logger, sizeof logger), ERROR_SUCCESS);
  // The empty name stands for the default value of the key.
  ASSERT_EQ(setBytes(sdk, L"", REG_BINARY, kBinary.data(), kBinary.size()), ERROR_SUCCESS);
  // The key has not been created before; put makes it along with the value.
  ASSERT_EQ(machine.registry().put(RegistryRoot::CurrentUser, kNonAscii, L"multi",
                                   RegistryValue::binary(bytesOf(kMulti), REG_MULTI_SZ)),
            ERROR_SUCCESS);

  // Exit status 0 alone is not proof that the child did its work, since a skipped test also gives
  // 0. The values read below show that it ran.
  ASSERT_EQ(runChild("RegistryFile.ChildSide", folder.path()), 0);

  // The open handle sees what the other process wrote.
  DWORD type = 0, fromChild = 0, size = sizeof fromChild;
  ASSERT_EQ(RegQueryValueExW(sdk, L"FromChild", nullptr, &type, reinterpret_cast<BYTE*>(&fromChild), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(fromChild, 2u);
  size = 0;
  // The child deleted this value, so the parent must not go on answering from what it held in
  // memory.
  EXPECT_EQ(RegQueryValueExW(sdk, L"Logger", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  const auto mounted = machine.registry().value(RegistryRoot::LocalMachine, L"SYSTEM\\MountedDevices",
                                                L"\\DosDevices\\E:");
  ASSERT_TRUE(mounted);
  EXPECT_EQ(mounted->data, bytesOf(L"\\??\\STORAGE#RemovableMedia#7&1"));

  // A change here keeps the other process's changes.
  ASSERT_EQ(setBytes(sdk, L"Later", REG_DWORD, &logger, sizeof logger), ERROR_SUCCESS);
  RegCloseKey(sdk);
  // A second registry object knows nothing of this process's memory, so what it finds comes from
  // the file. Both changes must be there: the write of "Later" must not have put back the state
  // from before the child ran.
  platform::Registry fromFile;
  fromFile.reset(platform::OsProfile{});
  ASSERT_TRUE(fromFile.attach(folder.path()));
  EXPECT_TRUE(fromFile.value(RegistryRoot::CurrentUser, kSdkKey, L"FromChild"));
  EXPECT_TRUE(fromFile.value(RegistryRoot::CurrentUser, kSdkKey, L"Later"));
  // The machine is shared by the whole test program; it is reset here while the folder still
  // exists, as the folder is removed on leaving the test.
  machine.reset();
}

TEST(RegistryFile, ChildSide) {
  const char* folder = std::getenv(kChildFolderVariable);
  // In a normal run of all tests the variable is missing and there is no folder to work on.
  if (!folder) GTEST_SKIP() << "runs as the second process of SecondProcessSeesAndChangesTheSameRegistry";
  ASSERT_TRUE(platform::Machine::instance().load(folder));

  HKEY sdk = nullptr;
  // Opened in other letter case than the parent used, so matching without case must also hold for
  // keys read from the file.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"software\\vorn\\sdk", 0, KEY_ALL_ACCESS, &sdk), ERROR_SUCCESS);
  DWORD type = 0;
  EXPECT_EQ(query(sdk, L"LogFilePath", type), bytesOf(kPathWithoutTerminator));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(query(sdk, L"", type), kBinary);
  EXPECT_EQ(type, REG_BINARY);
  HKEY nonAscii = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kNonAscii, 0, KEY_READ, &nonAscii), ERROR_SUCCESS);
  EXPECT_EQ(query(nonAscii, L"multi", type), bytesOf(kMulti));
  EXPECT_EQ(type, REG_MULTI_SZ);
  RegCloseKey(nonAscii);

  const DWORD two = 2;
  // From here on the child changes things the parent checks afterwards: one value added, one
  // deleted, and one set in another root.
  EXPECT_EQ(setBytes(sdk, L"FromChild", REG_DWORD, &two, sizeof two), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(sdk, L"Logger"), ERROR_SUCCESS);
  RegCloseKey(sdk);
  const auto device = bytesOf(L"\\??\\STORAGE#RemovableMedia#7&1");
  EXPECT_EQ(platform::Machine::instance().registry().setValue(RegistryRoot::LocalMachine, L"SYSTEM\\MountedDevices",
                                                              L"\\DosDevices\\E:", RegistryValue::binary(device)),
            ERROR_SUCCESS);
}

TEST(RegistryFile, NamesAreStoredAsUtf16LittleEndian) {
  TempFolder folder;
  platform::Registry registry;
  registry.reset(platform::OsProfile{});
  ASSERT_TRUE(registry.attach(folder.path()));
  ASSERT_EQ(registry.createKey(RegistryRoot::CurrentUser, kNonAscii), ERROR_SUCCESS);

  // Decode the hexadecimal of the key's line and let iconv read the bytes.
  std::istringstream lines(readFile(folder.path() / "registry.txt"));
  std::string line, hex;
  while (std::getline(lines, line)) {
    // The prefix "key HKCU " has 9 characters. The longest name is kept because parent keys such
    // as "Software" may have lines of their own.
    if (line.rfind("key HKCU ", 0) == 0 && line.size() - 9 > hex.size()) hex = line.substr(9);
  }
  std::string bytes;
  // Two digits make one byte, so "5300" becomes 53 00, the letter S with its low byte first.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  writeFile(folder.path() / "name.bin", bytes);
  const std::string command = "iconv -f UTF-16LE -t UTF-8 '" + (folder.path() / "name.bin").string() + "'";
  // An outside converter reads the bytes, so an error made alike in the program's own writing and
  // reading would still be noticed.
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string utf8;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) utf8 += buffer;
  // A converter that is missing or rejects the bytes ends with a status other than 0.
  ASSERT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(utf8, "Software\\Schl\xC3\xBCssel\\\xE6\x97\xA5\xE6\x9C\xAC");
}

// ---------------------------------------------------------------------------

std::string hexUtf16(std::wstring_view text) {
  std::string out;
  // Room for four digits and the terminator.
  char digits[5];
  for (wchar_t c : text) {
    // The low byte is printed first, so the letter S (0x0053) becomes "5300".
    std::snprintf(digits, sizeof digits, "%02x%02x", static_cast<unsigned>(c & 0xFF),
                  static_cast<unsigned>((c >> 8) & 0xFF));
    out += digits;
  }
  return out;
}

const std::string kHeader = "qbregistry 1\n";
// A sound key with one value: type 4 is REG_DWORD, "b" introduces plain bytes, and 01 00 00 00
// with the low byte first is 1.
const std::string kGood = "key HKCU " + hexUtf16(L"Software\\Good") + "\nvalue 4 " + hexUtf16(L"ok") + " b 01000000\n";
// Has no line end, so a case can add to the same line or start a new one.
const std::string kBadKey = "key HKCU " + hexUtf16(L"Software\\Bad");

TEST(RegistryFile, DamagedLinesAreSkipped) {
  struct Case {
    const char* name;
    std::string lines;  // between the header and the good key
  };
  // Each case spoils one thing. An added "0" leaves half a byte, 410000 is three bytes and so no
  // whole number of UTF-16 units, and 99999999999 does not fit in 32 bits. The name with a NUL has
  // 12 + 1 + 1 = 14 characters. The data over the limit needs two digits for each byte.
  const Case cases[] = {
      {"bad hex digit", "key HKCU zz" + hexUtf16(L"Software\\Bad") + "\n"},
      {"odd hex length", kBadKey + "0\n"},
      {"unknown root", "key HKXX " + hexUtf16(L"Software\\Bad") + "\n"},
      {"name part over 255 characters", "key HKCU " + hexUtf16(L"Software\\Bad" + std::wstring(256, L'x')) + "\n"},
      {"NUL in a name", "key HKCU " + hexUtf16(std::wstring(L"Software\\Bad\0x", 14)) + "\n"},
      {"extra field", kBadKey + " more\n"},
      {"value before any key", "value 4 " + hexUtf16(L"stray") + " b 01000000\n"},
      {"type out of range", kBadKey + "\nvalue 99999999999 " + hexUtf16(L"v") + " b 00\n"},
      {"unknown form", kBadKey + "\nvalue 1 " + hexUtf16(L"v") + " x 4100\n"},
      {"text of odd length", kBadKey + "\nvalue 1 " + hexUtf16(L"v") + " u 410000\n"},
      {"data over the limit", kBadKey + "\nvalue 3 " + hexUtf16(L"v") + " b " +
                                  std::string(2 * (platform::kRegistryMaxValueBytes + 1), 'a') + "\n"},
      {"binary junk", std::string("\xff\xfe\x00\x01 key value \x80\n"sv)},
      {"missing fields", "key\nvalue\nkey HKCU\n"},
  };
  TempFolder folder;
  const auto file = folder.path() / "registry.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The good key comes after the damage, so finding it shows that reading went on past the bad
    // lines.
    writeFile(file, kHeader + c.lines + kGood);
    platform::Registry registry;
    registry.reset(platform::OsProfile{});
    ASSERT_TRUE(registry.attach(folder.path()));
    // Only the good key's value and, where its line was sound, an empty "Bad" key.
    EXPECT_EQ(registry.value(RegistryRoot::CurrentUser, L"Software\\Good", L"ok"), RegistryValue::dword(1));
    platform::RegistryKeyInfo good;
    ASSERT_EQ(registry.queryInfo(RegistryRoot::CurrentUser, L"Software\\Good", good), ERROR_SUCCESS);
    // A count of 1 shows that no value from the damaged lines ended up under the good key.
    EXPECT_EQ(good.values, 1u);
    EXPECT_FALSE(registry.value(RegistryRoot::CurrentUser, L"Software\\Bad", L"v"));
    for (const auto& name : registry.subkeyNames(RegistryRoot::CurrentUser, L"Software"))
      EXPECT_TRUE(name == L"Good" || name == L"Bad") << platform::toUtf8(name);
    // reset filled this root with the profile's system keys, but the file lists none: attaching
    // replaces the content instead of merging it.
    EXPECT_TRUE(registry.subkeyNames(RegistryRoot::LocalMachine, L"").empty());
  }
}

TEST(RegistryFile, ValuesAfterASkippedKeyDoNotJoinTheKeyBefore) {
  TempFolder folder;
  // Here the good key comes first. The damaged key line must end it, or the value that follows
  // would be added to "Software\\Good".
  writeFile(folder.path() / "registry.txt",
            kHeader + kGood + "key HKCU zz\nvalue 4 " + hexUtf16(L"stray") + " b 01000000\n");
  platform::Registry registry;
  registry.reset(platform::OsProfile{});
  ASSERT_TRUE(registry.attach(folder.path()));
  EXPECT_TRUE(registry.value(RegistryRoot::CurrentUser, L"Software\\Good", L"ok"));
  EXPECT_FALSE(registry.value(RegistryRoot::CurrentUser, L"Software\\Good", L"stray"));
}

TEST(RegistryFile, WindowsLineEndsAreRead) {
  TempFolder folder;
  std::string text = kHeader + kGood;
  // Inserting moves the line feed to at + 1, so a step of 2 goes past both characters; a smaller
  // step would find the same line feed again.
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
  writeFile(folder.path() / "registry.txt", text);
  platform::Registry registry;
  registry.reset(platform::OsProfile{});
  ASSERT_TRUE(registry.attach(folder.path()));
  EXPECT_EQ(registry.value(RegistryRoot::CurrentUser, L"Software\\Good", L"ok"), RegistryValue::dword(1));
}

TEST(RegistryFile, AFileThatIsNotARegistryIsRefusedAndKept) {
  struct Case {
    const char* name;
    std::string content;
    std::uintmax_t sparseSize;  // grows the file to this size when not 0
  };
  // The literal is split after \x7f because E is a hexadecimal digit and would be read as part of
  // the escape. The last case has sound content and is refused for its size alone.
  const Case cases[] = {
      {"empty", "", 0},
      {"other header", "qbregistry 2\n" + kGood, 0},
      {"no header", kGood, 0},
      {"binary", std::string("\x7f" "ELF\x02\x01\x01\x00\x00"sv), 0},
      {"over the size bound", kHeader + kGood, 65u * 1024 * 1024},
  };
  TempFolder folder;
  const auto file = folder.path() / "registry.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file, c.content);
    // The file grows with zeros up to 65 MiB without that much data being written.
    if (c.sparseSize) fs::resize_file(file, c.sparseSize);
    const auto before = fs::file_size(file);
    platform::Registry registry;
    registry.reset(platform::OsProfile{});
    EXPECT_FALSE(registry.attach(folder.path()));
    // The registry goes on in memory and leaves the file alone.
    EXPECT_EQ(registry.put(RegistryRoot::CurrentUser, L"Software\\X", L"v", RegistryValue::dword(1)), ERROR_SUCCESS);
    // A refused file leaves the keys that reset made from the profile in place.
    EXPECT_TRUE(registry.keyExists(RegistryRoot::LocalMachine, L"SYSTEM\\MountedDevices"));
    EXPECT_EQ(fs::file_size(file), before);
    // For the enlarged file the size check above has to do, as its content no longer equals the
    // text in the table.
    if (!c.sparseSize) {
      EXPECT_EQ(readFile(file), c.content);
    }
  }
}

}  // namespace
