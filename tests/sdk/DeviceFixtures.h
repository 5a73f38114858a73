// Device records, traits and services that the device-object tests share.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/DeviceParams.h"
#include "core/ServiceImpl.h"
#include "core/UFDImpl.h"
#include "storage/HAUtils.h"
#include "traits/VendorDeviceTraits.h"

namespace sdktest {

// A service that counts the calls it receives.
class CountingService : public vorn::CServiceImpl {
 public:
  CountingService(WORD serviceId, WORD version) : CServiceImpl(serviceId, version) {}
  // Copies the whole object, so a clone starts with the count reached so far and then counts on
  // its own.
  std::unique_ptr<vorn::CKAVAPI> clone() const override { return std::make_unique<CountingService>(*this); }
  int touch() { return ++calls; }
  int calls = 0;
};

// A drive family that registers one CountingService per id it was given.
class FakeTraits : public vorn::CVendorDeviceTraits {
 public:
  std::vector<WORD> serviceIds;
  // The null test comes first, so a null serial is refused without being read; an empty one is
  // refused too. A replacement must hold a callable, since calling an empty std::function throws.
  std::function<bool(LPCWSTR)> acceptsSerial = [](LPCWSTR serial) { return serial && *serial; };
  ULONGLONG capacity = 0;
  bool capacityReadable = false;
  vorn::CVersion firmware;
  vorn::STATUS firmwareStatus = vorn::STATUS_OK;
  // Atomic, so overlapping registerAPIs calls still draw distinct round numbers.
  std::atomic<int> registrations{0};
  int firmwareReads = 0;

  vorn::ValidationAnswer validate(LPCWSTR, vorn::CDeviceParams&, bool) override { return vorn::VALIDATION_YES; }
  bool registerAPIs(vorn::CUFDImpl& device) override {
    // The round becomes the version of each service registered below: the first call registers
    // version 1, the second version 2, which tells apart the services of different rounds.
    const int round = ++registrations;
    for (WORD id : serviceIds) device.registerService(CountingService(id, static_cast<WORD>(round)));
    return true;
  }
  LPCWSTR getName() const override { return L"Q5"; }
  bool isValidSerial(LPCWSTR serial) const override { return acceptsSerial(serial); }
  bool calculateCapacity(vorn::CDeviceHandle&, ULONGLONG& bytes) override {
    // Written even when the answer is false, so the result alone tells whether the capacity counts
    // as read.
    bytes = capacity;
    return capacityReadable;
  }
  vorn::STATUS setFwVersion(vorn::CDeviceParams& record) override {
    // Counts failed reads too; on a failure status the record's firmware version stays untouched.
    ++firmwareReads;
    if (firmwareStatus == vorn::STATUS_OK) record.setFirmwareVersion(firmware);
    return firmwareStatus;
  }
  vorn::STATUS getLunsNum(vorn::CDeviceParams&, DWORD& luns) override {
    luns = 1;
    return vorn::STATUS_OK;
  }
  vorn::CSCSICommand* createCommand(void*, DWORD, WORD, BYTE, BYTE, DWORD) const override { return nullptr; }
  std::unique_ptr<vorn::CHAUtils> createHAUtils() const override { return nullptr; }
};

// Bit of drive letter `letter`.
constexpr DWORD letterBit(wchar_t driveLetter) { return DWORD{1} << (driveLetter - L'A'); }

// `letters` is a mask, not a letter: letterBit(L'C') gives 1 << 2 = 4, and several letters are
// combined with |.
inline vorn::CDeviceParams record(const std::wstring& serial, DWORD letters, vorn::CVendorDeviceTraits* traits = nullptr) {
  vorn::CDeviceParams params;
  params.setSerialNumber(serial.c_str());
  params.setDriveLetters(letters);
  params.setTraits(traits);
  params.setConnectionStatus(vorn::STATUS_OK);
  return params;
}

}  // namespace sdktest
