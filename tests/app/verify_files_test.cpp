// The restore's verifier on a table of trees, against diff -r where both
// judge the same thing; the shell copy and delete wrappers' refusals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "files/VerifyFiles.h"
#include "logging/HlvnLogging.h"
#include "platform/FileNamespace.h"
#include "platform/Machine.h"
#include "shell/ShellUtilities.h"

namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;  // '/' paths; folders end in '/'

// Checks the restore's verifier and the shell wrappers on real files, using diff as a second
// judge. Each test creates folders through emulated Windows paths, fills them directly on the host
// with writeTree, and lets CVerifyFiles or the wrappers work on the Windows paths while diffStatus
// looks at the same folders from the host. This function is the bridge between the two views and
// throws if a path has no host counterpart.
fs::path host(const std::wstring& path) { return platform::Machine::instance().files().hostPath(path).value(); }

void writeTree(const fs::path& root, const Tree& tree) {
  fs::create_directories(root);
  for (const auto& [path, content] : tree) {
    if (path.ends_with('/')) {
      fs::create_directories(root / path);
    } else {
      // Parents are made here as well, so a tree need not list the folder of each file.
      fs::create_directories((root / path).parent_path());
      std::ofstream(root / path, std::ios::binary) << content;
    }
  }
}

// Gives diff's own exit code: 0 for equal trees, 1 for a difference, 2 for trouble such as a
// missing folder. A command that did not exit normally gives -1.
int diffStatus(const fs::path& a, const fs::path& b) {
  const std::string command = "diff -r -q '" + a.string() + "' '" + b.string() + "' > /dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class VerifyFiles : public ::testing::Test {
 protected:
  // The tests assert that CreateDirectoryW succeeds, which it does not for a folder left over from
  // an earlier test.
  void SetUp() override { platform::Machine::instance().reset(); }
};

TEST_F(VerifyFiles, AgreesWithDiffOnATableOfTrees) {
  struct Case {
    const char* name;
    Tree source;
    Tree copy;
    bool verified;
    bool diffAgrees;  // diff -r judges the same (not for excluded files)
  };
  const Tree base = {{"a.txt", "alpha"}, {"Docs/", ""}, {"Docs/b.bin", std::string(5000, 'b')}};
  Tree missing = base;
  missing.erase("Docs/b.bin");
  Tree otherBytes = base;
  // The last of 5000 bytes, so neither the size nor the start of the file gives the difference
  // away.
  otherBytes["Docs/b.bin"][4999] = 'c';
  Tree withThumbs = base;
  // Present in the source only. The verifier passes over this name, while diff reports the file,
  // so the two are not compared for this case.
  withThumbs["Docs/Thumbs.db"] = "cache";
  Tree withLowerThumbs = base;
  withLowerThumbs["Docs/thumbs.db"] = "cache";
  const Tree nested = {{"x/", ""}, {"x/y/", ""}, {"x/y/z/", ""}};
  const Case cases[] = {
      {"identical", base, base, true, true},
      {"a missing file", base, missing, false, true},
      {"equal sizes, other bytes", base, otherBytes, false, true},
      {"excluded and absent", withThumbs, base, true, false},
      {"the exclusion has case", withLowerThumbs, base, false, true},
      {"nested empty folders", nested, nested, true, true},
      {"empty trees", {}, {}, true, true},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring source = L"C:\\case" + std::to_wstring(index) + L"src";
    // The copy's path ends in a backslash and the source's does not, so both forms are tried. The
    // number goes up only here, which gives the pair the same one: case0src and case0copy.
    const std::wstring copy = L"C:\\case" + std::to_wstring(index++) + L"copy\\";
    ASSERT_TRUE(CreateDirectoryW(source.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(copy.c_str(), nullptr));
    writeTree(host(source), c.source);
    writeTree(host(copy), c.copy);
    CVerifyFiles verifier(source.c_str(), copy.c_str());
    EXPECT_EQ(verifier.StartVerifyFiles(), c.verified);
    if (c.diffAgrees) {
      EXPECT_EQ(diffStatus(host(source), host(copy)) == 0, c.verified);
    }
  }
}

TEST_F(VerifyFiles, SparseFilesOfFiveGigabytesCompareInFull) {
  ASSERT_TRUE(CreateDirectoryW(L"C:\\big", nullptr));
  ASSERT_TRUE(CreateDirectoryW(L"C:\\bigcopy", nullptr));
  // LL keeps the product from overflowing a 32-bit int. At 5368709120 bytes the size is past 4
  // GiB, so a size held in 32 bits would be cut to 1 GiB.
  constexpr off_t kSize = 5LL * 1024 * 1024 * 1024;
  for (const auto* folder : {L"C:\\big", L"C:\\bigcopy"}) {
    const fs::path file = host(folder) / "disk.img";
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data. The hole reads as zeros, so both files are equal and
    // take up hardly any disk space.
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    ::close(fd);
  }
  EXPECT_TRUE(CVerifyFiles(L"C:\\big", L"C:\\bigcopy").StartVerifyFiles());
  {
    // Opened for reading and writing, because `out` alone would empty the file. The block closes
    // it, so the changed byte is written before the next comparison.
    std::fstream file(host(L"C:\\bigcopy") / "disk.img", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096);
    file.put('x');
  }
  // The first difference ends the comparison: this one is quick.
  EXPECT_FALSE(CVerifyFiles(L"C:\\big", L"C:\\bigcopy").StartVerifyFiles());
  EXPECT_EQ(diffStatus(host(L"C:\\big"), host(L"C:\\bigcopy")), 1);
}

TEST_F(VerifyFiles, PathsPastTheirBuffersFailWithoutOverflow) {
  const std::wstring deep = L"C:\\" + std::wstring(200, L'd');
  ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
  // Written through the host, where such a length is allowed; MAX_PATH holds 260 characters
  // including the terminator.
  writeTree(host(deep), {{std::string(57, 'f'), "x"}});  // 3 + 200 + 1 + 57 = 261 characters
  CVerifyFiles verifier(deep.c_str(), L"C:\\elsewhere");
  EXPECT_FALSE(verifier.StartVerifyFiles());
  const std::wstring tooLong(261, L'l');
  EXPECT_FALSE(CVerifyFiles(tooLong.c_str(), L"C:\\x").StartVerifyFiles());

  WCHAR small[8] = L"C:\\ab";
  // 5 characters and 2 more make 7, which with the terminator fills the 8 exactly. The "d" below
  // would need a ninth and must be refused, with the terminator left in place.
  EXPECT_TRUE(verifier.AppendFileName(small, L"\\c", 8));
  EXPECT_STREQ(small, L"C:\\ab\\c");
  EXPECT_FALSE(verifier.AppendFileName(small, L"d", 8));
  EXPECT_EQ(small[7], L'\0');
}

TEST_F(VerifyFiles, ShellWrappersRefuseWhatTheyWouldCut) {
  ASSERT_TRUE(CreateDirectoryW(L"C:\\keep", nullptr));
  writeTree(host(L"C:\\keep"), {{"file.txt", "data"}});
  // 8 + 300 characters do not fit in MAX_PATH. A wrapper that cut the path would act on a
  // different name from the one it was given.
  const std::wstring longPath = L"C:\\keep\\" + std::wstring(300, L'x');
  EXPECT_FALSE(DeleteFiles(nullptr, longPath.c_str(), nullptr));
  EXPECT_FALSE(DeleteFiles(nullptr, L"", nullptr));
  // A relative path is refused even though a folder named keep exists.
  EXPECT_FALSE(DeleteFiles(nullptr, L"keep", nullptr));
  EXPECT_FALSE(CopyFiles(nullptr, L"C:\\keep", longPath.c_str(), nullptr));
  // The refused calls must have left the folder and its file alone.
  EXPECT_TRUE(fs::exists(host(L"C:\\keep") / "file.txt"));

  // The target does not exist yet, so the copy becomes C:\copied itself and not a folder inside
  // it; diff on the two would otherwise report a difference.
  EXPECT_TRUE(CopyFiles(nullptr, L"C:\\keep", L"C:\\copied", nullptr));
  EXPECT_EQ(diffStatus(host(L"C:\\keep"), host(L"C:\\copied")), 0);
  EXPECT_TRUE(DeleteFiles(nullptr, L"C:\\copied", nullptr));
  EXPECT_FALSE(fs::exists(host(L"C:\\copied")));
  EXPECT_TRUE(IsInternetConnected());
}

}  // namespace
