// The Qt windows of the desktop's top-level windows, refreshed on the Qt
// thread whenever the desktop changed: a watcher thread waits for the
// changes and queues one refresh at a time.
#pragma once

#include <QEventLoop>
#include <QObject>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "qt/WindowView.h"
#include "ui/ProgramThread.h"

namespace ui {

class DesktopView : public QObject {
 public:
  explicit DesktopView(const ProgramThread& program);
  ~DesktopView() override;

  // Blocks in a Qt event loop until the program ended.
  void runUntilEnded();

 private:
  void watch();
  void queueRefresh();
  void refresh();

  const ProgramThread& m_program;
  std::map<HWND, std::unique_ptr<WindowView>> m_views;
  bool m_busy = false;
  QEventLoop* m_loop = nullptr;
  std::atomic<bool> m_refreshQueued{false};
  std::atomic<bool> m_stop{false};
  std::thread m_watcher;
};

}  // namespace ui
