// A plugged drive with its SDK device object, as the secure-session tests use
// it, and the helpers they share: the drive's vendor codes in order, whether
// the drive's session lock is free, and the configuration service that the
// domain check needs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

#include "core/UFDImpl.h"
#include "platform/Machine.h"
#include "q5/ConfigServiceImpl.h"
#include "q5/SecureSessionServiceImpl.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "traits/VendorDeviceTraitsKAV.h"
#include "traits/VendorDeviceTraitsQ5.h"
#include "vorn/Version.h"

namespace sessiontest {

using Bytes = std::vector<std::uint8_t>;

inline sim::DriveDescription kavDrive(const std::string& firmware) {
  sim::DriveDescription description = sim::DriveDescription::kav();
  description.identity.reportId->firmware = firmware;
  return description;
}

// The drive plugged and its device object, the journal cleared after its
// identification; on Q5 drives the secure-session and configuration services
// are registered unless asked otherwise (the drive's own service 10 when it
// lists one).
class PluggedDrive {
 public:
  explicit PluggedDrive(const sim::DriveDescription& description = sim::DriveDescription::q5(),
                        bool services = true, bool composite = false)
      : drive(description), plug(drive) {
    vorn::CDeviceParams record;
    record.composite(composite);
    const std::string& serial = description.identity.serial;
    record.setSerialNumber(std::wstring(serial.begin(), serial.end()).c_str());
    record.setVendorID(description.identity.usbVendorId);
    record.setProductID(description.identity.usbProductId);
    record.setDriveLetters(DWORD{1} << (plug.letter(0) - L'A'));
    record.setInterfaceTypes(vorn::INTERFACE_REMOVABLE);
    const std::wstring volume = std::wstring(L"\\\\.\\") + plug.letter(0) + L":";
    record.setPath(volume.c_str(), vorn::PATH_DEFAULT);
    record.setPath(volume.c_str(), vorn::PATH_REMOVABLE);
    record.setConnectionStatus(vorn::STATUS_OK);
    if (description.family == sim::Family::Q5) {
      record.setTraits(&q5Traits);
    } else {
      const std::string& firmware = description.identity.reportId->firmware;
      record.setFirmwareVersion(vorn::CVersion(std::wstring(firmware.begin(), firmware.end())));
      record.setTraits(&kavTraits);
    }
    device = std::make_unique<vorn::CUFDImpl>(record);
    if (services && description.family == sim::Family::Q5) {
      device->registerService(vorn::q5::CConfigServiceImpl(1, device.get()));
      device->registerService(vorn::q5::CSecureSessionServiceImpl(1, device.get()));
    }
    drive.journal().clear();
  }

  vorn::q5::CSecureSessionServiceImpl& service() {
    return dynamic_cast<vorn::q5::CSecureSessionServiceImpl&>(
        *device->queryService(vorn::MakeServiceName(vorn::q5::CSecureSessionServiceImpl::SERVICE_ID)));
  }

  std::wstring lockName(LPCWSTR prefix) const { return std::wstring(prefix) + device->getSerial(); }

  // The vendor codes that reached the drive since the journal was cleared.
  std::vector<std::uint16_t> codes() const {
    std::vector<std::uint16_t> out;
    for (const sim::JournalEntry& e : drive.journal().entries())
      if (e.vendorCode) out.push_back(*e.vendorCode);
    return out;
  }
  bool sent(std::uint16_t code) const {
    for (std::uint16_t c : codes())
      if (c == code) return true;
    return false;
  }

  sim::DriveSession session() const { return drive.firmwareState().session; }

  vorn::CVendorDeviceTraitsQ5 q5Traits;
  vorn::CVendorDeviceTraitsKAV kavTraits;
  sim::Drive drive;
  sim::MachinePlug plug;
  std::unique_ptr<vorn::CUFDImpl> device;
};

// Whether another thread takes the named mutex at once.
inline bool lockFree(const std::wstring& name) {
  bool free = false;
  std::thread([&] {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD result = WaitForSingleObject(mutex, 0);
    free = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    if (free) ReleaseMutex(mutex);
    CloseHandle(mutex);
  }).join();
  return free;
}

inline Bytes bytesOf(const sim::RsaNumber& number) { return Bytes(number.begin(), number.end()); }

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::Machine::instance().reset(); }
};

}  // namespace sessiontest
