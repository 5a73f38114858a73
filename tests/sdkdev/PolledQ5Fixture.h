// A Q5 drive plugged into a polling SDK process and announced, for the tests
// of the services whose changes re-plug the drive (configuration, utilities,
// single domains, private areas): its device object is the device list's,
// so the reconnections manager carries it across the re-plug, and the
// listening window hears how the application sees it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ReconnectFixture.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"

namespace sdktest {

// The drive and its plug; `device` is the device list's object for it once
// the fixture saw it announced.
struct PolledDrive {
  explicit PolledDrive(const sim::DriveDescription& description) : drive(description), plug(drive) {}

  // The vendor codes that reached the drive since its journal was cleared.
  std::vector<std::uint16_t> codes() const {
    std::vector<std::uint16_t> out;
    for (const sim::JournalEntry& e : drive.journal().entries())
      if (e.vendorCode) out.push_back(*e.vendorCode);
    return out;
  }

  sim::Drive drive;
  sim::MachinePlug plug;
  vorn::CUFDImpl* device = nullptr;
};

class PolledQ5Test : public ReconnectTest {
 protected:
  void TearDown() override {
    ReconnectTest::TearDown();
    q5.reset();
  }

  // Plugs `description` under a serial of its own in this test (a drive
  // plugged again would otherwise take back the pooled device object, whose
  // services keep the first drive's maximum and capacity), waits until it
  // is announced and the window heard it, then clears the journal and
  // forgets what the window heard.
  void plugQ5(sim::DriveDescription description) {
    char serial[32];
    std::snprintf(serial, sizeof serial, "Q5P%013u", ++m_plugs);
    description.identity.serial = serial;
    q5 = std::make_unique<PolledDrive>(description);
    drain();
    if (!m_listening) {
      listen(recorder());
      m_listening = true;
      drain();
    }
    q5->device = deviceOf(q5->drive);
    ASSERT_NE(q5->device, nullptr);
    q5->drive.journal().clear();
    forgetEvents();
  }

  // Lets every event so far reach the window, and forgets what it heard.
  void forgetEvents() {
    afterEvents();
    recorder().clear();
  }
  // What the window heard since the last look was one update with `code`
  // for the same device object: a re-plug carried by a reconnect, without
  // any disconnection or connection.
  void expectOneUpdate(LPARAM code) {
    const std::vector<WindowRecorder::Message> got = afterEvents();
    recorder().clear();
    std::string heard;
    for (const WindowRecorder::Message& m : got)
      heard += " " + std::to_string(m.message) + "/" + std::to_string(m.lParam);
    ASSERT_EQ(got.size(), 1u) << "heard (message/lParam):" << heard;
    EXPECT_EQ(got[0], (WindowRecorder::Message{vorn::WM_UFD_UPDATED, got[0].id, code}));
    EXPECT_EQ(serialOf(got[0].id), q5->device->getSerial());
    EXPECT_EQ(deviceOf(q5->drive), q5->device);
  }

  std::unique_ptr<PolledDrive> q5;

 private:
  unsigned m_plugs = 0;
  bool m_listening = false;
};

}  // namespace sdktest
