// A plugged drive with its hidden area, as the hidden-area tests use it: the
// SDK's device object, a page manager on it with its handle open, and
// helpers that build and compare pages.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>
#include <windows.h>

#include "core/ServiceImpl.h"
#include "core/UFDImpl.h"
#include "kav/CookieImplKav.h"
#include "platform/Machine.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "storage/CookieImpl.h"
#include "storage/HAPageMgr.h"
#include "traits/Q5ServiceFactory.h"
#include "traits/VendorDeviceTraitsKAV.h"
#include "traits/VendorDeviceTraitsQ5.h"
#include "vorn/Version.h"

namespace hatest {

using Bytes = std::vector<std::uint8_t>;

// Service 8 as discovery would register it: the version the drive lists.
class HiddenAreaService : public vorn::CServiceImpl {
 public:
  explicit HiddenAreaService(WORD version) : CServiceImpl(8, version) {}
  std::unique_ptr<vorn::CKAVAPI> clone() const override { return std::make_unique<HiddenAreaService>(*this); }
};

// A 512-byte page: the type word, then `data` and zeros.
inline Bytes page(DWORD type, const Bytes& data = {}) {
  Bytes bytes(512, 0);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(type >> (8 * i));
  std::copy(data.begin(), data.end(), bytes.begin() + 4);
  return bytes;
}

// The Q5 drive's services with service 8 at `version`.
inline sim::DriveDescription q5Drive(std::uint16_t serviceVersion, std::uint16_t pages = 256) {
  sim::DriveDescription description = sim::DriveDescription::q5();
  for (sim::ServiceEntry& service : description.services)
    if (service.id == 8) service.version = serviceVersion;
  description.hiddenPages = pages;
  return description;
}

inline sim::DriveDescription kavDrive(const std::string& firmware) {
  sim::DriveDescription description = sim::DriveDescription::kav();
  description.identity.reportId->firmware = firmware;
  return description;
}

// What stands for service 8 on the device: the stand-in (page counts and
// versions only) or the SDK's cookie service (Q5 by the service factory,
// KAV the family's own).
enum class Service8 { StandIn, Cookie };

// The drive plugged, its SDK device object and a page manager whose handle
// is open.
class PluggedArea {
 public:
  explicit PluggedArea(const sim::DriveDescription& description, vorn::STATUS connection = vorn::STATUS_OK,
                       Service8 service = Service8::StandIn)
      : PluggedArea(std::make_unique<sim::Drive>(description), connection, service) {}
  PluggedArea(std::unique_ptr<sim::Drive> plugged, vorn::STATUS connection, Service8 service)
      : m_drive(std::move(plugged)), drive(*m_drive), plug(drive) {
    const sim::DriveDescription description = drive.description();
    vorn::CDeviceParams record;
    const std::string& serial = description.identity.serial;
    record.setSerialNumber(std::wstring(serial.begin(), serial.end()).c_str());
    record.setDriveLetters(DWORD{1} << (plug.letter(0) - L'A'));
    record.setInterfaceTypes(vorn::INTERFACE_REMOVABLE);
    record.setPath((std::wstring(L"\\\\.\\") + plug.letter(0) + L":").c_str(), vorn::PATH_DEFAULT);
    record.setConnectionStatus(connection);
    if (description.family == sim::Family::Q5) {
      record.setTraits(&q5Traits);
    } else {
      const std::string& firmware = description.identity.reportId->firmware;
      record.setFirmwareVersion(vorn::CVersion(std::wstring(firmware.begin(), firmware.end())));
      record.setTraits(&kavTraits);
    }
    device = std::make_unique<vorn::CUFDImpl>(record);
    registerService8(description, service);
    mgr = std::make_unique<vorn::CHAPageMgr>(*device);
    mgr->getDeviceHandle().openByType(vorn::PATH_DEFAULT, -1);
  }

  // The cookie service registered on the device (Service8::Cookie).
  vorn::CCookieImpl& cookie() const {
    auto* service = dynamic_cast<vorn::CCookieImpl*>(device->queryService(vorn::MakeServiceName(8)));
    if (!service) service = dynamic_cast<vorn::CCookieImpl*>(device->queryService("Cookie API"));
    if (!service) throw std::logic_error("no cookie service");
    return *service;
  }

  // Every page filled with bytes of a fixed seed.
  void fillRandom(unsigned seed = 7) {
    std::mt19937 engine(seed);
    for (std::uint16_t n = 0; n < drive.hiddenPageCount(); ++n) {
      Bytes bytes(512);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(engine());
      drive.setHiddenPage(n, bytes);
    }
  }

  std::vector<Bytes> pages() const {
    std::vector<Bytes> all;
    for (std::uint16_t n = 0; n < drive.hiddenPageCount(); ++n) all.push_back(drive.hiddenPage(n));
    return all;
  }

  // The vendor commands since the journal was last cleared, read from their
  // blocks (a command that a fault rule failed included): the code, the page
  // or value word (parameter bytes 0-1) and the type (2-5).
  struct Sent {
    std::uint16_t code;
    std::uint16_t page;
    DWORD type;
    bool ok;
  };
  std::vector<Sent> sent() const {
    std::vector<Sent> out;
    for (const sim::JournalEntry& e : drive.journal().entries()) {
      const auto b = e.block();
      if (b.size() < 12 || b[0] != 0xFF) continue;
      const auto code = static_cast<std::uint16_t>(b[1] | b[2] << 8);
      if (code == 0x00) continue;  // service queries aside
      out.push_back({code, static_cast<std::uint16_t>(b[3] | b[4] << 8),
                     static_cast<DWORD>(b[5] | b[6] << 8 | b[7] << 16 | static_cast<DWORD>(b[8]) << 24),
                     e.completion == sim::Completion::Succeeded});
    }
    return out;
  }

  vorn::CVendorDeviceTraitsQ5 q5Traits;
  vorn::CVendorDeviceTraitsKAV kavTraits;

 private:
  std::unique_ptr<sim::Drive> m_drive;

  void registerService8(const sim::DriveDescription& description, Service8 service) {
    for (const sim::ServiceEntry& entry : description.services) {
      if (entry.id != 8) continue;
      if (service == Service8::StandIn) {
        device->registerService(HiddenAreaService(entry.version));
      } else {
        vorn::RegisterQ5Services(*device, {{8, entry.version}}, vorn::Q5Services());
      }
    }
    if (description.family == sim::Family::Kav && service == Service8::Cookie)
      device->registerService(vorn::kav::CCookieImplKav());
  }

 public:
  sim::Drive& drive;
  sim::MachinePlug plug;
  std::unique_ptr<vorn::CUFDImpl> device;
  std::unique_ptr<vorn::CHAPageMgr> mgr;
};

class HiddenAreaTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::Machine::instance().reset(); }
};

}  // namespace hatest
