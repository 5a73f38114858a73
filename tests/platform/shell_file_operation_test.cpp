// SHFileOperationW copying and deleting trees between C: (a host folder) and
// a FAT volume that mkfs.fat made; mtools and diff -r are the referees.
#include <condition_variable>
#include <thread>
#include <tuple>

#include "disk_image.h"
#include "platform/Desktop.h"
#include "platform/Machine.h"
#include "platform/ShellNotifications.h"
#include "win/Controls.h"
#include "win/Dialogs.h"
#include "win/Shell.h"
#include "win/Synch.h"

namespace {

using namespace disktest;

const Format kVolume = {"Fat16", 16, 16384, "", false};
// Serves the disk-full case: the Photos tree holds a file of 2 * 1024 * 1024 + 17 = 2,097,169
// bytes, more than this volume can take.
const Format kFloppy = {"Fat12", 12, 1440, "", false};
// Answers the shell's questions in advance, replacing files and making missing target folders, so
// that a call does not wait for a click. It does not hide the progress window; FOF_SILENT does
// that and is added by the callers that want it.
constexpr FILEOP_FLAGS kQuiet = FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR;

struct Outcome {
  // Starting values that no finished, successful operation leaves, so an Outcome that was never
  // filled in fails the checks.
  int result = -1;
  BOOL aborted = TRUE;
};

// The operation on lists of one path each (no target when `to` is empty).
Outcome fileOperation(UINT function, const std::wstring& from, const std::wstring& to, FILEOP_FLAGS flags,
                      LPCWSTR title = nullptr) {
  // pFrom and pTo are lists: each path ends in a null and the list in one more. The null added
  // here ends the path and the one from c_str() ends the list, so C:\src is passed as C:\src\0\0.
  // Both strings must live until the call returns, as the structure holds bare pointers.
  const std::wstring fromList = from + L'\0';
  const std::wstring toList = to + L'\0';
  SHFILEOPSTRUCTW operation{};
  operation.wFunc = function;
  operation.pFrom = fromList.c_str();
  operation.pTo = to.empty() ? nullptr : toList.c_str();
  operation.fFlags = flags;
  operation.lpszProgressTitle = title;
  operation.fAnyOperationsAborted = TRUE;  // written by every call
  const int result = SHFileOperationW(&operation);
  return {result, operation.fAnyOperationsAborted};
}

class ShellFileOperation : public VolumeTest {
 protected:
  std::shared_ptr<MemoryDisk> mountFresh(const Format& format) {
    // Makes the image, reads it into memory and mounts that. From here on changes reach m_disk and
    // not the file, so a test has to save m_disk to m_image->file() before fsck or mtools can see
    // them.
    m_image.emplace(format, temp() / "volume.img");
    EXPECT_EQ(m_image->create(), "");
    m_disk = MemoryDisk::load(m_image->file());
    mount(m_disk);
    return m_disk;
  }
  static int operate(UINT function, const std::wstring& from, const std::wstring& to = L"",
                     FILEOP_FLAGS flags = kQuiet | FOF_SILENT) {
    const Outcome outcome = fileOperation(function, from, to, flags);
    // Required of failures as well: a full disk or an overlong path comes back in the result and
    // does not count as an abort. Tests that expect a stop call fileOperation directly.
    EXPECT_FALSE(outcome.aborted);
    return outcome.result;
  }
  // The source tree on C:, with a hidden and a system file.
  fs::path makeSource() {
    EXPECT_TRUE(makeFolder(L"C:\\src"));
    const fs::path root = host(L"C:\\src");
    // Four entries at the top level (readme.txt, Photos, hidden.dat, system.dat), with an empty
    // folder and a large file further down. The extra 17 bytes keep the large file from ending on
    // a sector boundary.
    writeHostTree(root, {{"readme.txt", pattern(1000, 1)},
                         {"Photos/", ""},
                         {"Photos/Trip/", ""},
                         {"Photos/Trip/image one.jpg", pattern(2 * 1024 * 1024 + 17, 2)},
                         {"Photos/empty/", ""},
                         {"hidden.dat", pattern(10, 3)},
                         {"system.dat", pattern(20, 4)}});
    EXPECT_TRUE(SetFileAttributesW(L"C:\\src\\hidden.dat", FILE_ATTRIBUTE_HIDDEN));
    // Set after the contents are written, since a read-only file would refuse a later write.
    EXPECT_TRUE(SetFileAttributesW(L"C:\\src\\system.dat", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY));
    return root;
  }
  // Twelve files of sizes of their own in C:\\many.
  static Tree makeMany() {
    Tree many;
    // Gives file101.bin with 3700 bytes up to file112.bin with 11400. No two sizes are equal, so a
    // cut or mixed-up copy shows, and the names are the keys by which tests look up the contents.
    for (int i = 1; i <= 12; ++i) many["file" + std::to_string(100 + i) + ".bin"] = pattern(3000 + 700 * i, i);
    EXPECT_TRUE(makeFolder(L"C:\\many"));
    writeHostTree(host(L"C:\\many"), many);
    return many;
  }
  // The folder "copy" on the volume, checked by fsck.fat and read by mtools.
  std::vector<std::string> copyOnVolume() {
    // The volume lives in memory, so the image file is brought up to date first; otherwise the
    // tools would judge an old state.
    m_disk->save(m_image->file());
    const ToolRun checked = m_image->fsck();
    EXPECT_EQ(checked.status, 0) << checked.output;
    const fs::path extracted = temp() / "extracted";
    // Needed when a test calls this twice: into a folder that already exists mcopy would put the
    // tree one level deeper, as extracted/copy.
    fs::remove_all(extracted);
    const ToolRun copied = run("mcopy -s -n " + m_image->mtools() + " ::/copy " + shellQuoted(extracted));
    EXPECT_EQ(copied.status, 0) << copied.output;
    return summary(hostTree(extracted));
  }
  // Exit status 0 means same names and same contents. diff does not compare the DOS attributes, so
  // a test that cares about them asks GetFileAttributesW.
  static ToolRun diff(const fs::path& a, const fs::path& b) { return run("diff -r " + shellQuoted(a) + " " + shellQuoted(b)); }

  std::optional<FatImage> m_image;
  // The disk under the mounted volume, shared with it, so saving it captures what the operation
  // wrote.
  std::shared_ptr<MemoryDisk> m_disk;
};

TEST_F(ShellFileOperation, ATreeCopiedToAFatVolumeAndBackMatchesItsSource) {
  const fs::path source = makeSource();
  mountFresh(kVolume);
  // The pattern names what is in src and not src itself, so E:\backup mirrors src directly and
  // diff can compare the two roots. The target does not exist yet and is made without a question
  // thanks to FOF_NOCONFIRMMKDIR.
  ASSERT_EQ(operate(FO_COPY, L"C:\\src\\*", L"E:\\backup"), 0);  // wildcards match hidden and system files
  // Masked, because other attributes such as the archive bit may be set as well.
  EXPECT_EQ(GetFileAttributesW(L"E:\\backup\\hidden.dat") & FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(GetFileAttributesW(L"E:\\backup\\system.dat") & (FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY),
            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);

  m_disk->save(m_image->file());
  EXPECT_EQ(m_image->fsck().status, 0);
  const fs::path extracted = temp() / "extracted";
  const ToolRun copied = run("mcopy -s -n " + m_image->mtools() + " ::/backup " + shellQuoted(extracted));
  ASSERT_EQ(copied.status, 0) << copied.output;
  const ToolRun compared = diff(extracted, source);
  EXPECT_EQ(compared.status, 0) << compared.output;

  // Back again: one source without wildcards becomes the target.
  ASSERT_EQ(operate(FO_COPY, L"E:\\backup", L"C:\\restore"), 0);
  const ToolRun restored = diff(host(L"C:\\restore"), source);
  EXPECT_EQ(restored.status, 0) << restored.output;
  // Replacing what is there, read-only files too.
  ASSERT_EQ(operate(FO_COPY, L"E:\\backup\\*", L"C:\\restore"), 0);
}

TEST_F(ShellFileOperation, DeletesAreWholeAndPermanent) {
  makeSource();
  mountFresh(kVolume);
  ASSERT_EQ(operate(FO_COPY, L"C:\\src", L"E:\\copy"), 0);
  ASSERT_EQ(operate(FO_DELETE, L"E:\\copy"), 0);
  EXPECT_EQ(GetFileAttributesW(L"E:\\copy"), INVALID_FILE_ATTRIBUTES);
  // With a wildcard the contents go and the folder stays, hidden and read-only files included; the
  // delete above, without one, takes the folder itself.
  ASSERT_EQ(operate(FO_DELETE, L"C:\\src\\*"), 0);
  EXPECT_TRUE(fs::is_empty(host(L"C:\\src")));
  m_disk->save(m_image->file());
  EXPECT_EQ(m_image->fsck().status, 0);
  const ToolRun listed = run("mdir -b " + m_image->mtools() + " ::");
  EXPECT_EQ(listed.output.find("copy"), std::string::npos) << listed.output;
  EXPECT_EQ(operate(FO_DELETE, L"C:\\nothing"), static_cast<int>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ShellFileOperation, AFullVolumeAndOverLongPathsStopTheOperation) {
  makeSource();
  mountFresh(kFloppy);
  EXPECT_EQ(operate(FO_COPY, L"C:\\src\\Photos", L"E:\\photos"), static_cast<int>(ERROR_DISK_FULL));

  // 300 characters are over MAX_PATH (260) on their own, so the source path is refused whether or
  // not it exists.
  const std::wstring longName(300, L'x');
  EXPECT_EQ(operate(FO_COPY, L"C:\\" + longName, L"C:\\dest"), static_cast<int>(ERROR_FILENAME_EXCED_RANGE));
  // A target deep enough that the tree's files pass MAX_PATH.
  const std::wstring deep = L"C:\\" + std::wstring(230, L'd');
  // The folder's path has 3 + 230 = 233 characters and must itself be allowed. With \src the
  // target has 237, and \Photos\Trip\image one.jpg adds 26, which makes 263 and passes MAX_PATH,
  // while \readme.txt ends at 248 and would fit.
  ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
  EXPECT_EQ(operate(FO_COPY, L"C:\\src", deep + L"\\src"), static_cast<int>(ERROR_FILENAME_EXCED_RANGE));
  SHFILEOPSTRUCTW move{};
  move.wFunc = FO_MOVE;
  EXPECT_EQ(SHFileOperationW(&move), static_cast<int>(ERROR_INVALID_PARAMETER));
}

// The thread's stop event, signalled by the machine's watcher at the
// operation's `at`-th file: that file and the rest are never begun.
class StopAtFile {
 public:
  // Manual reset and not signalled at first: once set, the event stays set however often the
  // operation looks at it.
  explicit StopAtFile(int at) : m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // The former event is kept and handed back in the destructor, so the thread ends up as it was.
    m_previous = SHSetFileOperationStopEvent(m_event);
    platform::Machine::instance().shellNotifications().watchFileSteps([this, at](UINT, const std::wstring& path) {
      m_steps.push_back(path);
      // The file is counted before the comparison, so with at = 4 the fourth path is recorded and
      // the event set before that file is begun. Three files are then done and steps() holds four.
      if (static_cast<int>(m_steps.size()) == at) SetEvent(m_event);
    });
  }
  ~StopAtFile() {
    // The watcher goes first because it uses this object and its event. The thread gets its former
    // event back before the handle is closed, so it is not left with a closed one.
    platform::Machine::instance().shellNotifications().watchFileSteps(nullptr);
    SHSetFileOperationStopEvent(m_previous);
    CloseHandle(m_event);
  }
  // The watcher holds this object's address, and a copy would close the same event a second time.
  StopAtFile(const StopAtFile&) = delete;
  StopAtFile& operator=(const StopAtFile&) = delete;

  const std::vector<std::wstring>& steps() const { return m_steps; }

 private:
  HANDLE m_event;
  HANDLE m_previous = nullptr;
  std::vector<std::wstring> m_steps;  // the watcher runs on this thread
};

// Turns E:\copy\file103.bin into file103.bin, the form of the keys in a Tree. Without a backslash
// find_last_of gives npos, npos + 1 wraps to 0 and the whole string is kept.
std::string nameOf(const std::wstring& path) { return platform::toUtf8(path.substr(path.find_last_of(L'\\') + 1)); }

TEST_F(ShellFileOperation, AStopEndsACopyOrDeleteBeforeItsNextFileAndKeepsWhatWasDone) {
  const Tree many = makeMany();
  mountFresh(kVolume);

  {
    // Lives in a block of its own: its event stays signalled, and the full copy after the block
    // would be stopped by it.
    StopAtFile stop(4);
    const auto [copied, aborted] = fileOperation(FO_COPY, L"C:\\many\\*", L"E:\\copy", kQuiet | FOF_SILENT);
    EXPECT_EQ(copied, static_cast<int>(ERROR_CANCELLED));
    EXPECT_TRUE(aborted);
    ASSERT_EQ(stop.steps().size(), 4u) << "no file after the stop is looked at";
    // The three files before the stop are whole, the other nine absent.
    Tree begun;
    // Takes the names from the recorded steps, so the test does not depend on the order in which
    // the files are visited.
    for (std::size_t i = 0; i < 3; ++i) begun[nameOf(stop.steps()[i])] = many.at(nameOf(stop.steps()[i]));
    EXPECT_EQ(copyOnVolume(), summary(begun));
  }
  // Copied whole, then deleted up to the fifth file: four go, eight stay.
  ASSERT_EQ(operate(FO_COPY, L"C:\\many\\*", L"E:\\copy"), 0);
  StopAtFile stop(5);
  const auto [deleted, aborted] = fileOperation(FO_DELETE, L"E:\\copy\\*", L"", kQuiet | FOF_SILENT);
  EXPECT_EQ(deleted, static_cast<int>(ERROR_CANCELLED));
  EXPECT_TRUE(aborted);
  ASSERT_EQ(stop.steps().size(), 5u);
  Tree left = many;
  // Stops before steps()[4]: the fifth file was looked at but not deleted, so it belongs to what
  // is left.
  for (std::size_t i = 0; i < 4; ++i) left.erase(nameOf(stop.steps()[i]));
  EXPECT_EQ(copyOnVolume(), summary(left));
}

// A disk whose writes wait while it is held: an operation caught in the
// middle, with its progress window up.
class HeldDisk final : public platform::BlockDevice {
 public:
  explicit HeldDisk(std::shared_ptr<MemoryDisk> disk) : m_disk(std::move(disk)) {}

  // Lets the waiting write and later ones through; nothing here sets the hold again.
  void release() {
    std::lock_guard lock(m_mutex);
    m_held = false;
    m_released.notify_all();
  }

  DWORD sectorSize() const override { return m_disk->sectorSize(); }
  ULONGLONG sectorCount() const override { return m_disk->sectorCount(); }
  bool isWriteProtected() const override { return false; }
  // Reads pass even while the disk is held, so the volume can be mounted and searched before
  // release().
  DWORD readSectors(ULONGLONG first, DWORD count, void* buffer) override {
    return m_disk->readSectors(first, count, buffer);
  }
  DWORD writeSectors(ULONGLONG first, DWORD count, const void* buffer) override {
    std::unique_lock lock(m_mutex);
    // The condition is tested before waiting, so a write that comes after release() goes straight
    // on, and a spurious wake-up goes back to waiting.
    m_released.wait(lock, [this] { return !m_held; });
    // The mutex guards the flag alone and is not kept during the write itself.
    lock.unlock();
    return m_disk->writeSectors(first, count, buffer);
  }

 private:
  std::shared_ptr<MemoryDisk> m_disk;
  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_held = true;
};

TEST_F(ShellFileOperation, SimpleProgressShowsTheOperationAndLeavesNoWindowBehind) {
  using platform::DesktopWindow;
  makeSource();
  // Does the steps of mountFresh by hand, because the folder has to be in the image before it is
  // loaded, and the disk has to be wrapped before it is mounted.
  m_image.emplace(kVolume, temp() / "volume.img");
  ASSERT_EQ(m_image->create(), "");
  const ToolRun made = run("mmd " + m_image->mtools() + " ::/copy");  // so the first write is a source's
  ASSERT_EQ(made.status, 0) << made.output;
  m_disk = MemoryDisk::load(m_image->file());
  // The volume writes through the wrapper, while m_disk still names the disk inside it, which is
  // saved for the tools later.
  auto held = std::make_shared<HeldDisk>(m_disk);
  mount(held);

  int result = -1;
  // SHFileOperationW returns only when the operation ends, so it runs on a thread of its own while
  // this one watches the desktop. result is read after the join.
  std::thread copying([&] {
    result = fileOperation(FO_COPY, L"C:\\src\\*", L"E:\\copy", kQuiet | FOF_SIMPLEPROGRESS, L"Backing up").result;
  });
  // The first source is being copied: the window names it.
  const auto shown = platform::Desktop::instance().waitFor(
      [](const std::vector<DesktopWindow>& windows) {
        // False until the progress window is there and names a source, so a window whose text is
        // not filled in yet is waited for too.
        if (windows.empty() || windows.front().kind != DesktopWindow::Kind::ShellProgress) return false;
        const auto* file = windows.front().control(3);
        return file && file->text.starts_with(L"C:\\src\\");
      },
      std::chrono::seconds(20));
  // Release and join come before shown is checked: the copy cannot end while its writes are held,
  // and leaving the test with a thread still joinable would end the whole program.
  held->release();
  copying.join();
  ASSERT_TRUE(shown);
  // Looks at what waitFor returned; on the desktop the window is already gone.
  const DesktopWindow& window = shown->front();
  EXPECT_EQ(window.caption, L"Backing up");
  const auto* bar = window.control(1);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->className, PROGRESS_CLASSW);
  // The range is 0 to 4 and the position still 0, as the first source is held in its write. src\*
  // matches four entries; the tree happens to hold four files as well, so this number does not
  // tell which of the two is counted.
  EXPECT_EQ(std::tuple(bar->low, bar->high, bar->position), std::tuple(0, 4, 0));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(platform::Desktop::instance().windows().empty());
  m_disk->save(m_image->file());
  EXPECT_EQ(m_image->fsck().status, 0);
  const fs::path extracted = temp() / "extracted";
  const ToolRun copied = run("mcopy -s -n " + m_image->mtools() + " ::/copy " + shellQuoted(extracted));
  ASSERT_EQ(copied.status, 0) << copied.output;
  const ToolRun compared = diff(extracted, host(L"C:\\src"));
  EXPECT_EQ(compared.status, 0) << compared.output;

  // Silent wins over simple progress: no window at all.
  const auto seen = platform::Desktop::instance().changes();
  ASSERT_EQ(operate(FO_COPY, L"C:\\src", L"C:\\copy", kQuiet | FOF_SIMPLEPROGRESS | FOF_SILENT), 0);
  // Compares changes() and not the list of windows, which would be empty again after a window that
  // opened and closed within the call.
  EXPECT_EQ(platform::Desktop::instance().changes(), seen);
}

TEST_F(ShellFileOperation, TheProgressWindowsCancelStopsTheOperationBeforeItsNextFile) {
  using platform::DesktopWindow;
  const Tree many = makeMany();
  mountFresh(kVolume);
  // At the second file the operation waits until the Cancel was clicked.
  std::mutex mutex;
  // One condition variable serves both directions: the copying thread reports its steps with it
  // and then waits on it for clicked.
  std::condition_variable changed;
  std::vector<std::wstring> steps;
  bool clicked = false;
  platform::Machine::instance().shellNotifications().watchFileSteps([&](UINT, const std::wstring& path) {
    // The watcher is called on the copying thread, so steps and clicked are shared between two
    // threads and touched under this mutex while it runs.
    std::unique_lock lock(mutex);
    steps.push_back(path);
    changed.notify_all();
    // Parks the operation before its second file is begun. The wait gives up the mutex, so the
    // test thread can see the two steps and set clicked; the 30 seconds keep a failed click from
    // hanging the test.
    if (steps.size() == 2) changed.wait_for(lock, std::chrono::seconds(30), [&] { return clicked; });
  });
  Outcome outcome;
  std::thread copying(
      [&] { outcome = fileOperation(FO_COPY, L"C:\\many\\*", L"E:\\copy", kQuiet | FOF_SIMPLEPROGRESS, L"Copying"); });
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return steps.size() == 2; }));
  }
  // The operation stands still at this point, so the window and its Cancel button stay in place
  // until the click.
  const auto shown = platform::Desktop::instance().windows();
  ASSERT_FALSE(shown.empty());
  ASSERT_EQ(shown.front().kind, DesktopWindow::Kind::ShellProgress);
  const auto* cancel = shown.front().control(IDCANCEL);
  ASSERT_TRUE(cancel);
  EXPECT_TRUE(platform::Desktop::instance().click(cancel->handle));
  {
    std::lock_guard lock(mutex);
    // Set after the click has been made, so when the watcher returns the Cancel is already there
    // to be noticed.
    clicked = true;
  }
  changed.notify_all();
  copying.join();
  // The watcher refers to locals of this test and has to be removed before they go; after the join
  // it is no longer running.
  platform::Machine::instance().shellNotifications().watchFileSteps(nullptr);

  EXPECT_EQ(outcome.result, static_cast<int>(ERROR_CANCELLED));
  EXPECT_TRUE(outcome.aborted);
  ASSERT_EQ(steps.size(), 2u);
  // Two files were looked at and one was copied: the second was announced but not begun.
  EXPECT_EQ(copyOnVolume(), summary(Tree{{nameOf(steps[0]), many.at(nameOf(steps[0]))}}));
  EXPECT_TRUE(platform::Desktop::instance().windows().empty());
}

}  // namespace
