// Closes the system's pop-up windows that a reconnect of a drive raises: the
// shell's prompt for a volume it cannot read, the unsafe-removal warning and
// the new-hardware wizard, found by their captions in the system language.
#pragma once

#include <mutex>
#include <string>

namespace vorn {

// The process's one instance is TSimpleSingleton<CWindowCloser, 1>.
// Thread-safe: the captions are loaded once, under the closer's lock, and
// several threads may close at once.
class CWindowCloser {
 public:
  // How often one window is asked to close before the closer gives up on it.
  static constexpr int MAX_ATTEMPTS = 50;

  // Closes each of the three windows while it is there (at most MAX_ATTEMPTS
  // times each); true when any was found. Blocks at least 1000 machine ms
  // (the second look for the unsafe-removal warning) and 20 ms per attempt.
  bool closeWindow();
  // String 4272 of "Shell32.dll", the caption of the shell's prompt; empty
  // when it cannot be loaded.
  static std::wstring GetLocalizedName();

 private:
  struct Captions {
    std::wstring hotPlug;
    std::wstring shell;
  };
  // Loads them at the first call; the shell caption again while it is empty.
  Captions captions();

  std::mutex m_mutex;
  std::wstring m_hotPlugCaption;
  bool m_captionsLoaded = false;
  std::wstring m_shellCaption;
};

}  // namespace vorn
