// The Qt windows of the desktop's top-level windows, refreshed on the Qt
// thread whenever the desktop changed: a watcher thread waits for the
// changes and counts them into an eventfd, which Qt's event loop watches,
// so no Qt call is made off the Qt thread.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>

#include <atomic>
#include <cstdint>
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
  void watch(std::uint64_t seen);
  void wake();
  void woken();
  void refresh();

  const ProgramThread& m_program;
  std::map<HWND, std::unique_ptr<WindowView>> m_views;
  bool m_busy = false;
  QEventLoop* m_loop = nullptr;
  int m_wake;  // eventfd
  std::unique_ptr<QSocketNotifier> m_woken;
  std::atomic<bool> m_stop{false};
  std::thread m_watcher;
};

}  // namespace ui
