/*
 * Keeps one WindowView per handle in the desktop's window list and hands it each new snapshot. A
 * change travels one way: watch() blocks on the desktop off the Qt thread, wake() adds to the
 * eventfd, and woken() drains it on the Qt thread and calls refresh(), which alone creates,
 * updates and drops views. The views get wake() as their callback for user input, so a refresh,
 * which may delete widgets, does not run inside a widget's own handler.
 */
#include "qt/DesktopView.h"

#include <QApplication>
#include <QCursor>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <set>

#include "platform/Desktop.h"
#include "ui/QtFrontEnd.h"

namespace ui {

using platform::Desktop;

DesktopView::DesktopView(const ProgramThread& program)
    : m_program(program), m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_woken(std::make_unique<QSocketNotifier>(m_wake, QSocketNotifier::Read)) {
  QObject::connect(m_woken.get(), &QSocketNotifier::activated, this, [this] { woken(); });
  // Counted before the first look, so that no change after it is missed.
  const auto seen = Desktop::instance().changes();
  refresh();
  m_watcher = std::thread([this, seen] { watch(seen); });
}

DesktopView::~DesktopView() {
  // The watcher writes to m_wake, so it is joined before the descriptor closes. Its wait times out
  // after a second, so the join can take about that long.
  m_stop = true;
  m_watcher.join();
  m_woken.reset();
  close(m_wake);
  if (m_busy) QApplication::restoreOverrideCursor();
}

void DesktopView::runUntilEnded() {
  QEventLoop loop;
  m_loop = &loop;
  // If the end was already handled, no later wake would quit the loop, hence the check.
  if (!m_program.ended()) loop.exec();
  m_loop = nullptr;
  refresh();
}

void DesktopView::watch(std::uint64_t seen) {
  auto& desktop = Desktop::instance();
  while (!m_stop) {
    if (m_program.ended()) {
      wake();
      return;
    }
    if (!desktop.waitForChange(seen, std::chrono::seconds(1))) continue;
    // Counted before the refresh it asks for looks.
    seen = desktop.changes();
    wake();
  }
}

void DesktopView::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(m_wake, &one, sizeof one);
}

void DesktopView::woken() {
  std::uint64_t count;
  // Reading resets the counter to zero, so several wakes merge into one refresh and the notifier
  // stops firing.
  [[maybe_unused]] const auto got = read(m_wake, &count, sizeof count);
  refresh();
  if (m_program.ended() && m_loop) m_loop->quit();
}

void DesktopView::refresh() {
  auto& desktop = Desktop::instance();
  const auto windows = desktop.windows();
  std::set<HWND> present;
  // Back to front, so that the front window is raised last.
  for (auto window = windows.rbegin(); window != windows.rend(); ++window) {
    present.insert(window->handle);
    auto& view = m_views[window->handle];
    if (view)
      view->update(*window);
    else
      view = std::make_unique<WindowView>(*window, [this] { wake(); });
    view->show();
    view->raise();
  }
  for (auto at = m_views.begin(); at != m_views.end();)
    at = present.count(at->first) ? std::next(at) : m_views.erase(at);
  if (!windows.empty()) m_views[windows.front().handle]->activateWindow();

  const bool busy = desktop.cursor() == L"IDC_WAIT" && !m_program.ended();
  // Qt stacks override cursors, so one is set or restored only on a change.
  if (busy != m_busy) {
    m_busy = busy;
    if (busy)
      QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
      QApplication::restoreOverrideCursor();
  }
}

QtFrontEnd::QtFrontEnd(const ProgramThread& program) : m_view(std::make_unique<DesktopView>(program)) {}

QtFrontEnd::~QtFrontEnd() = default;

int QtFrontEnd::run() {
  m_view->runUntilEnded();
  return 0;
}

}  // namespace ui
