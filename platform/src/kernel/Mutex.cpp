/*
 * Implements recursive mutexes with abandonment, within the process or across processes through a
 * lock file. A wait asks isSignaled() and then claims with satisfyWait(), both under one hold of
 * the dispatcher's mutex; release() undoes the claim. Each claiming thread lists what it owns, and
 * its exit hook abandons whatever is left.
 */
#include "kernel/Mutex.h"

#include <vector>

#include "kernel/NamedObjects.h"
#include "platform/HandleTable.h"
#include "platform/ThreadIdentity.h"
#include "win/Errors.h"
#include "win/Synch.h"

namespace platform {
namespace {

// The mutexes a thread owns, abandoned by its exit hook.
struct OwnedMutexes {
  // Weak, so that being owned does not keep a mutex alive once its handles are gone.
  std::vector<std::weak_ptr<Mutex>> mutexes;
};

OwnedMutexes& ownedByCallingThread() {
  thread_local std::shared_ptr<OwnedMutexes> owned;
  if (!owned) {
    owned = std::make_shared<OwnedMutexes>();
    const DWORD tid = currentThreadId();
    // The hook holds its own reference to the list, because the thread_local pointer may already
    // be destroyed when it runs.
    atThreadExit([owned = owned, tid] {
      std::vector<std::shared_ptr<Mutex>> abandoned;  // released after the lock
      {
        std::lock_guard lock(Dispatcher::instance().mutex());
        for (auto& weak : owned->mutexes)
          if (auto mutex = weak.lock()) {
            mutex->abandon(tid);
            abandoned.push_back(std::move(mutex));
          }
        owned->mutexes.clear();
      }
      Dispatcher::instance().notifyAll();
    });
  }
  return *owned;
}

// Searches the calling thread's list, so it must run on the owner. Expired entries are dropped on
// the way.
void forgetOwned(const Mutex* mutex) {
  auto& list = ownedByCallingThread().mutexes;
  std::erase_if(list, [mutex](const std::weak_ptr<Mutex>& weak) {
    auto locked = weak.lock();
    return !locked || locked.get() == mutex;
  });
}

}  // namespace

Mutex::Mutex(std::unique_ptr<SharedMutexFile> file) : m_file(std::move(file)) {}

bool Mutex::isSignaled(DWORD tid) const {
  if (m_owner == tid) return true;
  if (m_owner != 0) return false;
  // Not a pure query: for a shared mutex, success leaves the file lock held. The caller must go on
  // to satisfyWait() or give the lock back with dropUnclaimedLock().
  return !m_file || m_file->tryLock();
}

DWORD Mutex::satisfyWait(DWORD tid) {
  // A recursive claim changes only the depth; the marker and the list already record this owner.
  if (m_owner == tid) {
    ++m_depth;
    return WAIT_OBJECT_0;
  }
  bool abandoned = m_abandoned;
  m_abandoned = false;
  if (m_file) {
    // Read before markHeld() overwrites it. The file lock is ours, so a "held" marker still there
    // means the last owner went away without releasing.
    abandoned = m_file->markedHeld();
    m_file->markHeld();
  }
  m_owner = tid;
  m_depth = 1;
  ownedByCallingThread().mutexes.push_back(weak_from_this());
  return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}

bool Mutex::release(DWORD tid) {
  {
    std::lock_guard lock(Dispatcher::instance().mutex());
    if (m_owner != tid || m_depth == 0) return false;
    // With a depth of 2 the first release leaves 1 and the mutex stays owned.
    if (--m_depth > 0) return true;
    m_owner = 0;
    forgetOwned(this);
    if (m_file) {
      // The marker is written while the lock is still held. After unlock() another process could
      // already have marked the file held, and "free" would erase that.
      m_file->markFree();
      m_file->unlock();
    }
  }
  Dispatcher::instance().notify(*this);
  return true;
}

void Mutex::dropUnclaimedLock() {
  // An owned mutex keeps its file lock, since that lock is part of the ownership.
  if (m_owner == 0 && m_file) m_file->unlock();
}

void Mutex::abandon(DWORD tid) {
  if (m_owner != tid) return;
  m_owner = 0;
  m_depth = 0;
  // A shared mutex keeps its "held" marker, which tells the next owner.
  if (m_file)
    m_file->unlock();
  else
    m_abandoned = true;
}

}  // namespace platform

using platform::Mutex;
using platform::ObjectName;
using platform::SharedMutexFile;

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
  return platform::createNamedObject<Mutex>(lpName, [&](const ObjectName& name, bool& existed) {
    std::unique_ptr<SharedMutexFile> file;
    if (name.sharedFile) {
      file = SharedMutexFile::open(*name.sharedFile, SharedMutexFile::Mode::CreateOrOpen, existed);
      if (!file) return std::shared_ptr<Mutex>();
    }
    auto mutex = std::make_shared<Mutex>(std::move(file));
    // Initial ownership is granted only on creation. If the name is live in this process the
    // factory does not run at all; if another process has it open, existed is true here.
    if (bInitialOwner && !existed) {
      const DWORD tid = platform::currentThreadId();
      std::lock_guard lock(platform::Dispatcher::instance().mutex());
      // isSignaled() comes first because it takes the file lock that satisfyWait() relies on.
      if (mutex->isSignaled(tid)) mutex->satisfyWait(tid);
    }
    return mutex;
  });
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR lpName) {
  return platform::openNamedObject<Mutex>(lpName, [](const ObjectName& name, bool& existed) {
    if (!name.sharedFile) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return std::shared_ptr<Mutex>();
    }
    // OpenExisting succeeds only while some other opener has the file open; a leftover file alone
    // is not a mutex.
    auto file = SharedMutexFile::open(*name.sharedFile, SharedMutexFile::Mode::OpenExisting, existed);
    return file ? std::make_shared<Mutex>(std::move(file)) : nullptr;
  });
}

BOOL ReleaseMutex(HANDLE hMutex) {
  auto mutex = platform::HandleTable::instance().lookupAs<Mutex>(hMutex);
  if (!mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!mutex->release(platform::currentThreadId())) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}
