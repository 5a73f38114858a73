// The installer's door to the device SDK: starts and stops it, keeps the ids
// of the connected drives from the SDK's window messages, turns those
// messages and its worker threads' completions into virtual calls, and
// answers the application's device questions and hidden-area entries.
//
// Threads: the hidden window, the virtual calls and every change of the
// list of connected ids run on the thread that calls StartListening (the
// user-interface thread). The queries and entries may be called from any
// thread (the configuration and image-write threads call them): the list is
// read under its own lock, which is never held across an SDK call. The
// queries block for the commands they send to the drive.
//
// Errors: an id that is not in the list fails every query but IsQ5Device at
// once (false, 0, empty text), logged, without an SDK call; SDK statuses are
// logged ("SDK function:...") and collapse to false or 0.
//
// Lifetime: the destructor waits for a running configuration or image-write
// thread, then removes the listener, stops the SDK and destroys the window.
// A derived class whose members those threads reach calls WaitForWorkers
// first in its own destructor.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "vorn/DomainTypes.h"
#include "vorn/DomainsContainer.h"
#include "vorn/ProgressCallback.h"
#include "vorn/Status.h"
#include "vorn/UFD.h"
#include "vorn/q5/ConfigService.h"
#include "windows.h"

// Completions posted by the manager's worker threads to its hidden window.
inline constexpr UINT WM_DEVICE_CONFIG_COMPLETE = WM_USER + 1;  // wParam id, lParam success
inline constexpr UINT WM_DEVICE_BURN_COMPLETE = WM_USER + 2;    // wParam id, lParam HRESULT

// Domain indices of the installer's two-domain layouts.
inline constexpr UINT E_REMOVABLE_INDEX = 0;
inline constexpr UINT E_CD_INDEX = 1;
inline constexpr UINT E_WP_INDEX = 1;

// A layout's size that asks for the rest of the capacity.
inline constexpr ULONGLONG kRemainingCapacity = ~0ULL;
// setDomains of a layout: no formatting by the service, no device lock, force (11).
inline constexpr WORD kLayoutFlags = vorn::DISABLE_FORMAT | vorn::DISABLE_DEVICE_LOCK | vorn::ENABLE_FORCE;
// configureWriteProtection of the launcher domain: no device lock, force (9).
inline constexpr WORD kWriteProtectionFlags = vorn::DISABLE_DEVICE_LOCK | vorn::ENABLE_FORCE;

// Kinds of GetNumConnectedDevices.
inline constexpr UINT DEVICES_ALL = 0;
inline constexpr UINT DEVICES_PLATFORM = 1;  // the maker's platform drives, Tamble included
inline constexpr UINT DEVICES_TAMBLE = 2;

class CQ5DeviceManager : public vorn::CProgressCallback {
 public:
  static constexpr const wchar_t* kHiddenWindowClass = L"MVQ5DeviceManagerHiddenWindow";
  static constexpr const wchar_t* kHiddenWindowTitle = L"MVQ5DeviceManagerWindow";
  static constexpr UINT kTimerSlots = 4;

  // Starts the SDK (no flags, no log output).
  CQ5DeviceManager();
  ~CQ5DeviceManager() override;
  CQ5DeviceManager(const CQ5DeviceManager&) = delete;
  CQ5DeviceManager& operator=(const CQ5DeviceManager&) = delete;

  // The events; the base does nothing.
  void onProgress(WORD percentage) override;
  virtual void OnTimer(UINT_PTR timerId);
  virtual void OnConnected(DWORD deviceId);
  virtual void OnDisconnected(DWORD deviceId);
  virtual void OnUpdated(DWORD deviceId);
  virtual void OnConfigComplete(DWORD deviceId, bool success);
  virtual void OnCDBurnComplete(DWORD deviceId, HRESULT result);

  // S_OK once the window exists (made on the calling thread), else E_FAIL.
  HRESULT CreateHiddenWindow();
  void DestroyHiddenWindow();
  void StopTimer(UINT slot);
  // The window and its listener (registered once); false without a window.
  bool StartListening();
  bool StopListening();

  void BeforeOnConnected(DWORD deviceId);
  // Removes every entry of the id.
  void BeforeOnDisconnected(DWORD deviceId);
  void BeforeOnUpdated(DWORD deviceId);

  bool IsConnected(DWORD deviceId) const;
  // The ids in order of arrival (an id arriving twice is there twice).
  std::vector<DWORD> GetConnectedDevices() const;
  bool GetCDVolumePath(DWORD deviceId, std::wstring& path) const;
  bool GetRemovableVolumePath(DWORD deviceId, std::wstring& path) const;
  bool GetDeviceSerialNumber(DWORD deviceId, LPWSTR buffer, DWORD capacity) const;
  // 1 full speed, 2 high speed, 0 unknown or not connected.
  int GetUSBType(DWORD deviceId) const;
  bool IsQ5Device(DWORD deviceId) const;
  bool IsTarrowbyDevice(DWORD deviceId) const;
  bool IsTambleDevice(DWORD deviceId) const;
  // DEVICES_ALL, DEVICES_PLATFORM or DEVICES_TAMBLE; another kind counts all.
  UINT GetNumConnectedDevices(UINT kind) const;
  int GetVendorID(DWORD deviceId) const;
  int GetProductID(DWORD deviceId) const;
  ULONGLONG GetDeviceCapacity(DWORD deviceId) const;
  double GetFwVersion(DWORD deviceId) const;
  bool GetDomains(DWORD deviceId, vorn::CDomainsContainer& domains, vorn::DOMAIN_TYPE type) const;
  // Firmware 2.17 to 2.2 emulates its CD badly; kept in m_Is2RemovableConfiguration.
  bool Is2RemovableConfiguration(DWORD deviceId);
  // The same test without keeping its answer.
  bool IsFaultyCdFirmware(DWORD deviceId) const;
  bool IsBurning() const { return m_isBurning; }
  bool IsConfiguring() const { return m_configuring; }

  // Lays out the drive for the image and formats its data domains: a CD
  // domain of `cdSize` and a removable domain of `removableSize` (either may
  // be kRemainingCapacity), or, on faulty CD-emulation firmware, a removable
  // domain and the launcher domain of `cdSize` at E_WP_INDEX. A drive with a
  // private area is not changed. Asynchronous: true once the thread runs,
  // which posts WM_DEVICE_CONFIG_COMPLETE; false (nothing posted) while a
  // reconfiguration runs, for a drive not connected or without a thread.
  // Synchronous: blocks, the layout's result.
  bool ConfigDevice(DWORD deviceId, ULONGLONG hiddenSize, ULONGLONG cdSize, ULONGLONG removableSize,
                    bool asynchronous);
  // The layouts; each blocks and clears the configuring flag.
  bool ConfigCDAndRemovable(DWORD deviceId, ULONGLONG hiddenSize, ULONGLONG cdSize, ULONGLONG removableSize);
  bool Config2Removable(DWORD deviceId, ULONGLONG launcherSize, ULONGLONG removableSize);
  // Writes the image into the drive's CD domain (the one at `drivePath` when
  // several), or on faulty firmware unpacks it into the launcher domain.
  // Asynchronous: S_OK once the thread runs, which posts
  // WM_DEVICE_BURN_COMPLETE; E_FAIL (nothing posted) after an earlier image
  // write, for a drive not connected, without an image or a thread.
  // Synchronous: blocks, the write's result.
  HRESULT BurnCDImage(DWORD deviceId, LPCWSTR imagePath, LPCWSTR drivePath, bool asynchronous);
  // E_FAIL also when the domain is smaller than the image + 2048 bytes.
  HRESULT DoBurnCDImage(DWORD deviceId, LPCWSTR imagePath, LPCWSTR drivePath);
  // 7z, found by the search for commands, unpacks into domain E_WP_INDEX,
  // which is write-protected afterwards; the archiver's wait is bounded on
  // the machine's clock (then it is ended), an exit code of 2 or more fails.
  HRESULT DoCreateQBRemoval(DWORD deviceId, LPCWSTR imagePath, LPCWSTR drivePath);

  bool ReadHiddenInt(DWORD deviceId, LPCWSTR section, LPCWSTR item, int& value) const;
  // `size`: the buffer's in, the entry's out.
  bool ReadHiddenBinary(DWORD deviceId, LPCWSTR section, LPCWSTR item, BYTE* buffer, DWORD& size) const;
  bool WriteHiddenBinary(DWORD deviceId, LPCWSTR section, LPCWSTR item, const BYTE* data, DWORD size) const;
  bool DeleteHiddenEntry(DWORD deviceId, LPCWSTR section, LPCWSTR item) const;

  // Formats the data domains of a two-domain layout: domain 0, and domain 1
  // when it is removable. Two tries, each after 3 s. Blocks.
  bool FormatDevice(DWORD deviceId) const;

  static const wchar_t* GetDomainTypeName(vorn::DOMAIN_TYPE type);

 protected:
  // Blocks until the configuration and image-write threads have ended.
  void WaitForWorkers();

  std::atomic<bool> m_Is2RemovableConfiguration = false;
  HWND m_hHiddenWnd = nullptr;
  UINT m_timerID[kTimerSlots] = {};

  std::atomic<bool> m_configuring = false;  // cleared by the configuration thread
  DWORD m_configDeviceId = 0;
  HANDLE m_hConfigThread = INVALID_HANDLE_VALUE;
  ULONGLONG m_configHiddenSize = 0;
  ULONGLONG m_configCDSize = 0;
  ULONGLONG m_configRemovableSize = 0;

  bool m_isBurning = false;
  DWORD m_burnDeviceId = 0;
  HANDLE m_hCDBurnThread = INVALID_HANDLE_VALUE;
  WCHAR m_burnImagePath[MAX_PATH] = {};
  WCHAR m_burnDrivePath[MAX_PATH] = {};

 private:
  static LRESULT CALLBACK HiddenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // The device of a connected id (logged when it is not connected).
  bool ConnectedDevice(DWORD deviceId, vorn::CUFD& device) const;
  bool VolumePath(DWORD deviceId, vorn::DOMAIN_TYPE type, std::wstring& path) const;
  static void WaitForWorker(HANDLE& thread);
  static unsigned WINAPI DeviceConfigThread(void* context);
  static unsigned WINAPI BurnCDThread(void* context);
  bool ReadLayoutBeforeChange(const vorn::CUFD& device, vorn::CDomainsContainer& current) const;
  // setDomains with kLayoutFlags, then FormatDevice once the new data
  // domains have mount points (at most 30 s).
  bool ApplyLayout(DWORD deviceId, const vorn::q5::CConfigService& config, vorn::CDomainsContainer& domains) const;
  bool WaitForDataMountPoints(DWORD deviceId) const;

  mutable std::mutex m_connectedMutex;
  std::vector<DWORD> m_connectedIds;  // guarded by m_connectedMutex
  bool m_listening = false;
};
