// A long-lived worker thread that runs one step at a time.
#pragma once

#include <memory>

#include <windows.h>

namespace vorn {

// The loop on the worker: OnStart; while not asked to stop: RunOnce, then
// wait for the wake event (signalled unless resetWake reset it); OnStop.
// An exception from a hook is logged on the worker and ends the loop.
//
// start, stop and requestStop belong to one controlling thread; resetWake
// and setWake may be called from any thread, the worker included. A derived
// class stops the thread before it is destroyed.
class CThread {
 public:
  CThread();
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Starts the worker and blocks until OnStart has run. False when it is
  // running already or cannot be started.
  bool start(DWORD* threadId = nullptr);
  // Asks the loop to end after its current step; does not wait.
  void requestStop();
  // Asks the loop to end and blocks until it has, unless called on the worker
  // itself (then it only asks). Nothing when the worker is not running.
  void stop();
  // The loop blocks after its next step until setWake. A stop request that
  // came or comes meanwhile still ends the loop.
  bool resetWake();
  bool setWake();
  bool isRunning() const;

 protected:
  virtual void RunOnce() = 0;
  virtual void OnStart() = 0;
  virtual void OnStop() = 0;

 private:
  struct CState;

  static DWORD WINAPI threadMain(LPVOID parameter);
  void runLoop();
  // Waits for an ended worker and closes its handle.
  void join();

  std::unique_ptr<CState> m_pState;
};

}  // namespace vorn
