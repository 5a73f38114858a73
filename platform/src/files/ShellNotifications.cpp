/*
 * Collects shell change notices and opened folders so that they can be read back later, and passes
 * file steps to a callback that can be set. SHChangeNotify feeds the list of changes through the
 * machine's single instance. One mutex guards both lists and the callback, and readers receive
 * copies.
 */
#include "platform/ShellNotifications.h"

#include "files/FilesCommon.h"
#include "platform/Machine.h"
#include "win/ShellNotify.h"

namespace platform {

void ShellNotifications::record(ShellChange change) {
  std::lock_guard lock(m_mutex);
  m_changes.push_back(std::move(change));
}

std::vector<ShellChange> ShellNotifications::changes() const {
  std::lock_guard lock(m_mutex);
  return m_changes;
}

void ShellNotifications::recordOpened(std::wstring folder) {
  std::lock_guard lock(m_mutex);
  m_opened.push_back(std::move(folder));
}

std::vector<std::wstring> ShellNotifications::openedFolders() const {
  std::lock_guard lock(m_mutex);
  return m_opened;
}

void ShellNotifications::watchFileSteps(FileStep step) {
  std::lock_guard lock(m_mutex);
  m_fileStep = std::move(step);
}

void ShellNotifications::fileStep(UINT function, const std::wstring& path) const {
  FileStep step;
  {
    std::lock_guard lock(m_mutex);
    // The callback is copied and then run without the mutex, so it may call back into this object.
    // A call already under way can still finish after clear() or a replacement.
    step = m_fileStep;
  }
  if (step) step(function, path);
}

void ShellNotifications::clear() {
  std::lock_guard lock(m_mutex);
  m_changes.clear();
  m_opened.clear();
  m_fileStep = nullptr;
}

}  // namespace platform

void SHChangeNotify(LONG wEventId, UINT uFlags, LPCVOID dwItem1, LPCVOID dwItem2) {
  platform::ShellChange change{wEventId, uFlags, {}, {}};
  // Only with SHCNF_PATHW are the items read as wide text; for other types they stay empty.
  if ((uFlags & SHCNF_TYPE) == SHCNF_PATHW) {
    change.item1 = platform::files::text(static_cast<LPCWSTR>(dwItem1));
    change.item2 = platform::files::text(static_cast<LPCWSTR>(dwItem2));
  }
  platform::Machine::instance().shellNotifications().record(std::move(change));
}
