/*
 * Keeps a table of running processes and their images, either in memory or, once attach() has run,
 * as files in a shared folder, one for each process and named by its id. Adding, removing and
 * listing choose between the two by whether `m_folder` is set. Lookups go through entries(), which
 * leaves out processes no longer running. The list of programs with host paths is held in memory
 * in both cases.
 */
#include "platform/ProcessTable.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/CaseFold.h"
#include "platform/FileNamespace.h"
#include "platform/Machine.h"
#include "platform/Utf.h"

namespace platform {
namespace {

// Counts bytes of the UTF-8 entry file; entries() reads no more than this.
constexpr std::size_t kMaxImage = 32767;

// Signal 0 delivers nothing and only checks the target. EPERM means that the process exists but
// may not be signalled, so it counts as alive.
bool alive(DWORD processId) { return ::kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM; }

DWORD self() { return static_cast<DWORD>(::getpid()); }

}  // namespace

void ProcessTable::reset(std::wstring programImage) {
  std::lock_guard lock(m_mutex);
  m_folder.reset();
  m_entries.clear();
  m_programs.clear();
  m_entries[self()] = std::move(programImage);
}

bool ProcessTable::attach(const std::filesystem::path& folder, std::wstring programImage) {
  std::error_code error;
  std::filesystem::create_directories(folder / "processes", error);
  if (error) return false;
  {
    std::lock_guard lock(m_mutex);
    m_folder = folder / "processes";
    m_entries.clear();
  }
  // Called after the block has released the lock, because add() takes it itself.
  add(self(), std::move(programImage));
  return true;
}

void ProcessTable::addProgram(std::wstring_view windowsPath, std::filesystem::path hostProgram) {
  std::lock_guard lock(m_mutex);
  // Keys are case-folded here and in program(), so both must use the same folding.
  m_programs[foldCase(windowsPath)] = std::move(hostProgram);
}

std::optional<std::filesystem::path> ProcessTable::program(std::wstring_view windowsPath) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_programs.find(foldCase(windowsPath));
  if (it == m_programs.end()) return std::nullopt;
  return it->second;
}

void ProcessTable::add(DWORD processId, std::wstring image) {
  std::lock_guard lock(m_mutex);
  if (!m_folder) {
    m_entries[processId] = std::move(image);
    return;
  }
  // Written aside and renamed, so that a reader never sees half an entry.
  const auto file = *m_folder / std::to_string(processId);
  const auto partial = *m_folder / (std::to_string(processId) + ".new");
  std::ofstream(partial, std::ios::binary) << toUtf8(image);
  std::error_code error;
  std::filesystem::rename(partial, file, error);
}

void ProcessTable::remove(DWORD processId) {
  std::lock_guard lock(m_mutex);
  if (!m_folder) {
    m_entries.erase(processId);
    return;
  }
  std::error_code error;
  std::filesystem::remove(*m_folder / std::to_string(processId), error);
}

std::vector<ProcessTable::Entry> ProcessTable::entries() const {
  std::map<DWORD, std::wstring> found;
  {
    std::lock_guard lock(m_mutex);
    if (!m_folder) {
      found = m_entries;
    } else {
      std::error_code error;
      for (const auto& file : std::filesystem::directory_iterator(*m_folder, error)) {
        const std::string name = file.path().filename().string();
        // Takes plain ids only, which skips the ".new" files of add(). Ten digits are enough for
        // the largest DWORD, 4294967295, and keep std::stoul in range where unsigned long has 64
        // bits.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 10) continue;
        std::ifstream in(file.path(), std::ios::binary);
        std::string image(kMaxImage, '\0');
        in.read(image.data(), static_cast<std::streamsize>(image.size()));
        image.resize(static_cast<std::size_t>(in.gcount()));
        found[static_cast<DWORD>(std::stoul(name))] = fromUtf8(image);
      }
    }
  }
  std::vector<Entry> live;
  // This process comes first and needs no check; the others follow in order of id.
  if (auto it = found.find(self()); it != found.end()) live.push_back({it->first, it->second});
  for (const auto& [id, image] : found)
    if (id != self() && alive(id)) live.push_back({id, image});
  return live;
}

std::optional<ProcessTable::Entry> ProcessTable::find(DWORD processId) const {
  for (auto& entry : entries())
    if (entry.processId == processId) return entry;
  return std::nullopt;
}

// Loads the machine from the folder named in the environment. An unset or empty folder variable
// gives false without loading; a missing image variable passes an empty image.
bool joinMachineFromEnvironment() {
  const char* folder = std::getenv("QB_MACHINE_FOLDER");
  if (!folder || !*folder) return false;
  const char* image = std::getenv("QB_IMAGE");
  return Machine::instance().load(folder, image ? fromUtf8(image) : std::wstring());
}

}  // namespace platform
