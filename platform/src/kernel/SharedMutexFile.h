// The file under <machine folder>/objects/ that shares one named mutex with
// the other processes of the machine.
#pragma once

#include <filesystem>
#include <memory>

namespace platform {

// Byte 0 carries an exclusive open-file-description lock while a thread of
// this process owns the mutex; byte 1 a shared one while this process has
// the mutex open. The file's first bytes are the owner marker: "held <pid>"
// from acquisition to release, so a process that finds it on acquiring knows
// the previous owner ended without releasing (abandoned). Locks vanish with
// their process, the marker does not.
//
// Not thread-safe: the owning Mutex calls it under the dispatcher's lock.
class SharedMutexFile {
 public:
  enum class Mode { CreateOrOpen, OpenExisting };

  // Opens (or creates) the file and takes the open lock. `openElsewhere`
  // tells whether another process has the mutex open. With OpenExisting a
  // mutex that no other process has open is not found. Null with the last
  // error set on failure.
  static std::unique_ptr<SharedMutexFile> open(const std::filesystem::path& file, Mode mode, bool& openElsewhere);
  ~SharedMutexFile();
  SharedMutexFile(const SharedMutexFile&) = delete;
  SharedMutexFile& operator=(const SharedMutexFile&) = delete;

  // Takes the ownership lock without blocking; false while another process has it.
  bool tryLock();
  void unlock();
  bool locked() const { return m_locked; }

  bool markedHeld() const;
  void markHeld();
  void markFree();

 private:
  explicit SharedMutexFile(int fd) : m_fd(fd) {}
  bool setLock(short type, off_t byte, bool wait);
  void writeMarker(const char* text);

  int m_fd;
  bool m_locked = false;
};

}  // namespace platform
