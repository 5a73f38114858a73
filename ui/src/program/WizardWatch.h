// Watches the desktop for the wizard's sheet while the program runs and
// keeps the pages it showed: the run finished when the finish page showed
// and the failure page never did.
//
// The watch runs on a thread of its own from construction to stop() (or the
// destructor); the accessors are for after stop().
#pragma once

#include <atomic>
#include <set>
#include <string>
#include <thread>

namespace program {

class WizardWatch {
 public:
  // The sheet's page indices of the finish and failure pages.
  static constexpr int kFinishPage = 6;
  static constexpr int kFailurePage = 7;

  WizardWatch();
  ~WizardWatch();
  WizardWatch(const WizardWatch&) = delete;
  WizardWatch& operator=(const WizardWatch&) = delete;

  // Blocks until the thread has looked at the desktop a last time.
  void stop();
  bool finished() const;
  // "last page N" of the last page seen, or "no wizard".
  std::string lastPage() const;

 private:
  void look();

  std::atomic<bool> m_stopping{false};
  std::set<int> m_pages;
  int m_lastPage = -1;
  std::thread m_thread;
};

}  // namespace program
