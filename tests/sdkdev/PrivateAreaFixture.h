// A plugged Q5 drive with a file-backed removable LUN and the private area
// service's calls as the tests make them, with the outside tools' views of
// the LUN's parts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <windows.h>

#include "Q5ServicesFixture.h"
#include "q5/PrivateAreaImpl.h"
#include "q5/UtilsImpl.h"
#include "storage/CookieImpl.h"
#include "traits/DriveHandle.h"
#include "vorn/StringConvertor.h"

namespace q5test {

using namespace vorn;
using namespace vorn::q5;

constexpr ULONGLONG kMiB = 1024 * 1024;
constexpr DWORD kDomainSectors = 131072;  // 64 MiB
// The umlauts make the password differ between encodings: U+00E4 is one wide character here but
// the two bytes C3 A4 in the UTF-8 twin below. Both constants must spell the same text, so change
// them together.
constexpr LPCWSTR kPassword = L"P\u00E4ssw\u00F6rd 1";
constexpr const char* kPasswordUtf8 = "P\xC3\xA4ssw\xC3\xB6rd 1";

class Progress : public CProgressCallback {
 public:
  void onProgress(WORD percent) override { reported.push_back(percent); }
  std::vector<WORD> reported;
};

// Keeps the error statuses in call order. The status given to onDone and the text given to onError
// are dropped, so a test sees only how often the end was announced.
class Errors : public CStatusCallback {
 public:
  void onDone(STATUS) override { ++done; }
  void onError(STATUS status, LPCSTR) override { reported.push_back(status); }
  std::vector<STATUS> reported;
  int done = 0;
};

class PrivateAreaTest : public Q5ServicesTest {
 public:
  CPrivateAreaImpl& area() { return service<CPrivateAreaImpl>(); }
  CUtilsImpl& utils() { return service<CUtilsImpl>(); }

  // Must run before the other helpers, which use the drive, its device object or `handle`.
  void plugDrive(const std::string& firmware = "2.30", bool digestsOnlyInSession = false) {
    sim::DriveDescription d = description(kDomainSectors, 4096);
    d.identity.firmware = firmware;
    d.serviceFields.privateArea.digestsOnlyInSession = digestsOnlyInSession;
    plug(d);
    handle = std::make_unique<CDriveHandle>(*q5->device);
  }
  void TearDown() override {
    // The handle was built on the device object of `q5`, so it goes before the base class shuts
    // the SDK down and destroys the drive.
    handle.reset();
    Q5ServicesTest::TearDown();
  }

  // The address is built anew from the current drive letter on each call, so a letter changed by a
  // re-plug is picked up.
  STATUS configure(ULONGLONG size, LPCWSTR password = kPassword, bool format = true, bool force = false,
                   CProgressCallback* progress = nullptr, CStatusCallback* status = nullptr) {
    CPrivateAreaConfig config;
    config.setPassword(password);
    config.setHint(L"the usual");
    config.setSize(size);
    config.setSafeAreaLabel(L"SAFE");
    config.setPublicAreaLabel(L"OPEN");
    CDomainAddress removable = address(kRemovable);
    return area().configure(*handle, removable, config, progress, status, force, format);
  }
  // Passes the password's digest, not its text, so a wrong password is tried by giving other text
  // here.
  STATUS login(LPCWSTR password = kPassword) {
    const CMD5Convertor digest(password);
    CDomainAddress removable = address(kRemovable);
    CPrivateAreaExec exec(q5->device);
    return area().login(*handle, removable, digest.getData(), exec);
  }
  STATUS logout() {
    CDomainAddress removable = address(kRemovable);
    return area().logout(*handle, removable);
  }
  CPrivateAreaConfiguration configuration() {
    CPrivateAreaConfiguration c;
    CDomainAddress removable = address(kRemovable);
    EXPECT_EQ(area().getPrivateAreaConfiguration(removable, c), STATUS_OK);
    return c;
  }
  std::wstring lastErrorText() {
    WCHAR text[256] = {};
    DWORD length = 256;
    EXPECT_EQ(utils().getLastErrorText(text, length), STATUS_OK);
    return text;
  }
  // A copy of the simulated firmware's own state, read without the SDK; fetch it again after each
  // operation.
  sim::PrivateAreaState areaState() const { return q5->drive.firmwareState().domains[kRemovable].area; }

  // Each successful cut replaces "part.img" in the folder, which listing() then reads.
  std::optional<fs::path> cutPart(std::uint64_t first, std::uint64_t sectors) const {
    return cutPartition(lunFile(kRemovable), folder(), first, sectors);
  }
  ToolRun fsckPart(std::uint64_t first, std::uint64_t sectors) const {
    return fsckPartition(lunFile(kRemovable), folder(), first, sectors);
  }
  // The label mlabel reads there.
  std::string labelOf(std::uint64_t first, std::uint64_t sectors) const {
    const auto cut = cutPart(first, sectors);
    if (!cut) return "<none>";
    std::string said = run("mlabel -s -i " + shellQuoted(*cut) + " ::").output;
    const std::string prefix = "Volume label is ";
    const std::size_t at = said.find(prefix);
    if (at == std::string::npos) return "<none>";
    said = said.substr(at + prefix.size());
    // Drops the padding and line end: "SAFE       \n" has its last other character at 3, so
    // substr(0, 4) gives "SAFE". For blanks alone, npos + 1 wraps to 0 and the result is empty.
    return said.substr(0, said.find_last_not_of(" \n") + 1);
  }
  bool writeFile(const std::wstring& name, const std::string& contents) const {
    HANDLE file = CreateFileW((root(kRemovable) + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr);
    // CloseHandle comes first so that the file is closed even when the write failed; a short write
    // counts as failure too.
    return CloseHandle(file) && ok && written == contents.size();
  }
  // The root folder that mdir lists of the part cut last.
  std::string listing() const { return run("mdir -b -i " + shellQuoted(folder() / "part.img") + " ::").output; }
  // Whether the FAT on LUN 0's file holds kept.txt.
  bool keptOnLun() const {
    // The cut must come first and succeed: without a partition it returns before removing an older
    // "part.img", which listing() would then show.
    return cutPart(0, kDomainSectors) && listing().find("kept.txt") != std::string::npos;
  }
  CCookieImpl& cookie() { return dynamic_cast<CCookieImpl&>(*q5->device->queryService(MakeServiceName(8))); }
  bool exists(const std::wstring& name) const {
    return GetFileAttributesW((root(kRemovable) + name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  // Counts commands, not sectors, since the journal was last cleared: one command writing 8
  // sectors adds 1.
  std::size_t sectorWrites() const {
    std::size_t writes = 0;
    for (const sim::JournalEntry& e : q5->drive.journal().entries())
      if (e.opcode() == 0x2A || e.vendorCode == 0x6A) ++writes;
    return writes;
  }

  std::unique_ptr<CDriveHandle> handle;
};


}  // namespace q5test
