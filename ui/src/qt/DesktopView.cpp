#include "qt/DesktopView.h"

#include <QApplication>
#include <QCursor>

#include <set>

#include "platform/Desktop.h"
#include "ui/QtFrontEnd.h"

namespace ui {

using platform::Desktop;

DesktopView::DesktopView(const ProgramThread& program) : m_program(program) {
  refresh();
  m_watcher = std::thread([this] { watch(); });
}

DesktopView::~DesktopView() {
  m_stop = true;
  m_watcher.join();
  if (m_busy) QApplication::restoreOverrideCursor();
}

void DesktopView::runUntilEnded() {
  QEventLoop loop;
  m_loop = &loop;
  if (!m_program.ended()) loop.exec();
  m_loop = nullptr;
  refresh();
}

void DesktopView::watch() {
  auto& desktop = Desktop::instance();
  while (!m_stop) {
    const auto seen = desktop.changes();
    if (m_program.ended()) {
      queueRefresh();
      return;
    }
    if (desktop.waitForChange(seen, std::chrono::seconds(1))) queueRefresh();
  }
}

void DesktopView::queueRefresh() {
  if (m_refreshQueued.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_refreshQueued = false;
        refresh();
        if (m_program.ended() && m_loop) m_loop->quit();
      },
      Qt::QueuedConnection);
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
      view = std::make_unique<WindowView>(*window, [this] { queueRefresh(); });
    view->show();
    view->raise();
  }
  for (auto at = m_views.begin(); at != m_views.end();)
    at = present.count(at->first) ? std::next(at) : m_views.erase(at);
  if (!windows.empty()) m_views[windows.front().handle]->activateWindow();

  const bool busy = desktop.cursor() == L"IDC_WAIT" && !m_program.ended();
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
