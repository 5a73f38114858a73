// The drive validators' stand-in for the poll tests, linked in place of the
// SDK's (include it in one source of the test executable): Q5 validation
// recognises the drives the test registered, by drive letter (a volume's
// record) or by the serial number that a HID record already carries, and
// fills in the serial number; every other family answers no. Tests can make
// it answer "cannot tell", and count its calls.
#pragma once

#include <atomic>
#include <functional>
#include <utility>
#include <map>
#include <mutex>
#include <string>
#include <windows.h>

#include "core/DeviceParams.h"
#include "platform/Machine.h"
#include "platform/VolumeManager.h"
#include "sim/MachinePlug.h"
#include "traits/DeviceValidation.h"

namespace sdktest {

class ValidatorStandIn {
 public:
  static ValidatorStandIn& instance() {
    static ValidatorStandIn standIn;
    return standIn;
  }

  // The drive behind `plug` is recognised while it is plugged.
  void add(const sim::MachinePlug& plug, const sim::Drive& drive) {
    std::lock_guard lock(m_mutex);
    m_serials[plug.id()] = std::wstring(drive.identity().serial.begin(), drive.identity().serial.end());
  }
  void reset() {
    std::lock_guard lock(m_mutex);
    m_serials.clear();
    cantTell = false;
    calls = 0;
    hidCalls = 0;
    delayMs = 0;
    m_onCall = nullptr;
  }
  // Runs once, on the poll thread, at the next call.
  void atNextCall(std::function<void()> action) {
    std::lock_guard lock(m_mutex);
    m_onCall = std::move(action);
  }

  std::atomic<bool> cantTell{false};
  std::atomic<int> calls{0};
  // Calls for records of HID interfaces.
  std::atomic<int> hidCalls{0};
  // How long each call takes, in machine ms.
  std::atomic<DWORD> delayMs{0};

  vorn::ValidationAnswer validate(vorn::DeviceValidatorKind kind, vorn::CDeviceParams& record) {
    if (kind != vorn::DeviceValidatorKind::PLATFORM_SCSI && kind != vorn::DeviceValidatorKind::PLATFORM_HID)
      return vorn::VALIDATION_NO;
    ++calls;
    if (record.interfaceTypes() & vorn::INTERFACE_HID) ++hidCalls;
    if (delayMs) Sleep(delayMs);
    // Outside the lock: an action that blocks must not hold up add().
    std::function<void()> action;
    {
      std::lock_guard lock(m_mutex);
      action = std::exchange(m_onCall, nullptr);
    }
    if (action) action();
    std::lock_guard lock(m_mutex);
    if (cantTell) return vorn::VALIDATION_CANT_TELL;
    if (!record.serialNumber().empty()) {
      for (const auto& [id, serial] : m_serials)
        if (serial == record.serialNumber()) return vorn::VALIDATION_YES;
      return vorn::VALIDATION_NO;
    }
    for (const platform::VolumeInfo& volume : platform::Machine::instance().volumes().volumes()) {
      if (!volume.letter || !(record.getDriveLetters() & (DWORD{1} << (volume.letter - L'A')))) continue;
      const auto found = m_serials.find(volume.device);
      if (found == m_serials.end()) continue;
      record.setSerialNumber(found->second.c_str());
      return vorn::VALIDATION_YES;
    }
    return vorn::VALIDATION_NO;
  }

 private:
  std::mutex m_mutex;
  std::map<platform::DeviceId, std::wstring> m_serials;
  std::function<void()> m_onCall;
};

}  // namespace sdktest

namespace vorn {

ValidationAnswer RunDeviceValidator(DeviceValidatorKind kind, LPCWSTR, CDeviceParams& record) {
  return sdktest::ValidatorStandIn::instance().validate(kind, record);
}

}  // namespace vorn
