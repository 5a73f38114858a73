/*
 * Records which wizard pages appear on the desktop, from a background thread, so that the run's
 * outcome can be told afterwards. The thread fills the page records without a lock, so they may be
 * read only after stop() has joined it.
 */
#include "WizardWatch.h"

#include "platform/Desktop.h"

namespace program {

using platform::Desktop;
using platform::DesktopWindow;

WizardWatch::WizardWatch() : m_thread([this] { look(); }) {}

WizardWatch::~WizardWatch() { stop(); }

void WizardWatch::stop() {
  m_stopping = true;
  if (m_thread.joinable()) m_thread.join();
}

void WizardWatch::look() {
  auto& desktop = Desktop::instance();
  for (bool last = false; !last;) {
    // Read before the look, so a stop request is still followed by one full pass that catches the
    // final page.
    last = m_stopping;
    const std::uint64_t seen = desktop.changes();
    for (const DesktopWindow& window : desktop.windows()) {
      if (window.kind != DesktopWindow::Kind::Sheet || window.pageIndex < 0) continue;
      m_pages.insert(window.pageIndex);
      m_lastPage = window.pageIndex;
    }
    if (!last) desktop.waitForChange(seen, std::chrono::milliseconds(100));
  }
}

bool WizardWatch::finished() const { return m_pages.count(kFinishPage) && !m_pages.count(kFailurePage); }

std::string WizardWatch::lastPage() const {
  // Indices start at 0, so index 6 prints as "last page 7".
  return m_lastPage < 0 ? "no wizard" : "last page " + std::to_string(m_lastPage + 1);
}

}  // namespace program
