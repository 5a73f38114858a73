// A plugged KAV drive of a given firmware that the SDK identified, for the
// tests of the older family's services, and what they read of its journal.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ReconnectFixture.h"

namespace sdktest {

class KavDriveTest : public ReconnectTest {
 protected:
  void TearDown() override {
    ReconnectTest::TearDown();
    m_plug.reset();
  }
  // The drive plugged and announced; its device object (null when it did
  // not arrive). The journal holds what came after.
  vorn::CUFDImpl* plugged(const char* firmware) { return plugged(kavWithFirmware(firmware)); }
  // The same for a drive of `description` (another maker's, say).
  vorn::CUFDImpl* plugged(const sim::DriveDescription& description) {
    m_kav = std::make_unique<sim::Drive>(description);
    vorn::CUFDImpl* device = connect(*m_kav);
    m_kav->journal().clear();
    return device;
  }
  // The service `Service` (Service::NAME) of `device`.
  template <class Service>
  static Service& service(vorn::CUFDImpl& device) {
    auto* found = dynamic_cast<Service*>(device.queryService(Service::NAME));
    EXPECT_NE(found, nullptr);
    return *found;
  }

  // The vendor codes in the journal, in order.
  std::vector<std::uint16_t> codes() const {
    std::vector<std::uint16_t> out;
    for (const sim::JournalEntry& entry : m_kav->journal().entries())
      if (entry.vendorCode) out.push_back(*entry.vendorCode);
    return out;
  }
  // The data lengths of the journal's commands of `code`.
  std::vector<std::uint32_t> lengthsOf(std::uint16_t code) const {
    std::vector<std::uint32_t> out;
    for (const sim::JournalEntry& entry : m_kav->journal().entries())
      if (entry.vendorCode == code) out.push_back(entry.dataLength);
    return out;
  }
  std::size_t commands(std::uint16_t code) const { return lengthsOf(code).size(); }

  std::unique_ptr<sim::Drive> m_kav;
};

}  // namespace sdktest
