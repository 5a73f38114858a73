// The registry of window listeners and device ids.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <windows.h>

#include "core/ThreadMutex.h"
#include "discovery/DeviceListener.h"
#include "vorn/DeviceFilter.h"
#include "vorn/UFD.h"

namespace vorn {

// The process's one instance is TSimpleSingleton<CWMListeningMgr, 1>.
// Thread-safe. Its lock is the innermost of the device-event path: listeners
// are built and destroyed (which takes the poll's registration-queue lock and
// the subject's) with it released. Ids are assigned on the poll thread and
// looked up on the application's.
class CWMListeningMgr {
 public:
  // Posts the WM_UFD_* messages (vorn/WMListening.h) to one window.
  class CHWNDListener : public CDeviceListener {
   public:
    // Keeps a clone of `filter` and starts listening.
    CHWNDListener(HWND window, const IDeviceFilter* filter);
    ~CHWNDListener() override;

    HWND window() const { return m_window; }

    void onDeviceConnected(const CUFD& device) override;
    void onDeviceDisconnected(const CUFD& device) override;
    void onDeviceUpdated(const CUFD& device, unsigned code) override;
    void onDeviceEvent4(const CUFD& device) override;

   private:
    // Posts `message` with the device's id, unless the window filter refuses
    // the device or the window is gone; a failed post is not reported.
    void post(UINT message, const CUFD& device, LPARAM lParam);

    HWND m_window;
    std::unique_ptr<IDeviceFilter> m_pFilter;
  };

  CWMListeningMgr();
  ~CWMListeningMgr();
  CWMListeningMgr(const CWMListeningMgr&) = delete;
  CWMListeningMgr& operator=(const CWMListeningMgr&) = delete;

  // Registers `window` unless it is registered already. Additions are
  // serialised, so two threads adding one window make one listener.
  void addHWNDListener(HWND window, const IDeviceFilter* filter);
  // Unregisters and destroys the listener of `window`, if any; nothing is
  // posted to it once this returns.
  void removeHWNDListener(HWND window);
  // The device of `id`; false for 0, unknown ids and ids whose device is
  // gone (forgetDevices).
  bool getCUFD(DWORD id, CUFD& device) const;
  // The id of `device`, assigned on first sight: 1, 2, 3 ...
  DWORD getCUFDId(const CUFD& device);
  // The last SDK::fini deletes the device objects: the ids given so far stay
  // used and name no device any more.
  void forgetDevices();

 private:
  using ListenerList = std::list<std::unique_ptr<CHWNDListener>>;

  // Under m_lock.
  ListenerList::iterator findListener(HWND window);

  // Serialises additions; taken before m_lock, never under it, and never by
  // the poll thread.
  CThreadMutex m_addLock;
  mutable CThreadMutex m_lock;
  // A forgotten device's entry holds an empty CUFD.
  std::map<DWORD, CUFD> m_ids;
  ListenerList m_listeners;
};

}  // namespace vorn
