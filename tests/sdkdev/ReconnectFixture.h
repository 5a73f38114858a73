// A process polling for one plugged Q5 drive with a listening window, and
// the pieces that tests of transparent reconnects use with it: a callback
// that records how a reconnect ended and a strategy that runs a given step.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PollFixture.h"
#include "WindowRecorder.h"
#include "core/SimpleSingleton.h"
#include "core/StringCrc.h"
#include "core/UFDImpl.h"
#include "discovery/EventSubject.h"
#include "reconnect/TransparentReconnect.h"
#include "reconnect/TransparentReconnectionsManager.h"
#include "transport/DeviceHandle.h"
#include "vorn/Event.h"
#include "vorn/StatusCallback.h"

namespace sdktest {

inline vorn::CTransparentReconnectionsManager& reconnects() {
  return vorn::TSimpleSingleton<vorn::CTransparentReconnectionsManager, 1>::instance();
}

// Records the one status a reconnect delivers, and the thread it came on.
class RecordingCallback : public vorn::CStatusCallback {
 public:
  struct Result {
    bool error;
    vorn::STATUS status;
    std::string description;
    DWORD threadId;
  };

  void onDone(vorn::STATUS status) override { record({false, status, "", GetCurrentThreadId()}); }
  void onError(vorn::STATUS status, LPCSTR description) override {
    record({true, status, description ? description : "", GetCurrentThreadId()});
  }
  // The results once one came, or after 60 machine seconds.
  std::vector<Result> waitResults() {
    m_delivered.wait(60000);
    std::lock_guard lock(m_mutex);
    return m_results;
  }
  std::vector<Result> results() {
    std::lock_guard lock(m_mutex);
    return m_results;
  }

 private:
  void record(Result result) {
    std::lock_guard lock(m_mutex);
    m_results.push_back(std::move(result));
    m_delivered.set();
  }

  std::mutex m_mutex;
  std::vector<Result> m_results;
  vorn::CEvent m_delivered{true, false};
};

// A strategy of type 10 whose reconnect is `step` (true: started).
class StepReconnect : public vorn::CTransparentReconnect {
 public:
  StepReconnect(vorn::CUFDImpl& device, LONG timeoutSeconds, vorn::CStatusCallback* callback,
                const ParameterBlock& parameters, std::function<bool()> step, bool forgetOnFailure = true)
      : CTransparentReconnect(nullptr, device, timeoutSeconds, false, forgetOnFailure, callback, &parameters),
        m_step(std::move(step)) {}
  vorn::CKAVEvent::event_t getType() const override { return vorn::CKAVEvent::RECONNECTED_Q5; }

 protected:
  bool execImpl() override { return m_step(); }

 private:
  std::function<bool()> m_step;
};

// The default KAV drive with firmware `revision` ("4.80").
inline sim::DriveDescription kavWithFirmware(const char* revision) {
  sim::DriveDescription description = sim::DriveDescription::kav();
  description.identity.revision = revision;
  description.identity.reportId->firmware = revision;
  return description;
}

class ReconnectTest : public PollTest {
 protected:
  static constexpr const wchar_t* SERIAL = L"Q5P0000000000001";

  void SetUp() override {
    PollTest::SetUp();
    // After the machine's reset, which would destroy its window.
    m_recorder.emplace();
  }

  // The drive (`m_drive` by default) plugged and announced, the window
  // listening with its messages cleared; the drive's device object.
  vorn::CUFDImpl* connect() { return connect(m_drive); }
  vorn::CUFDImpl* connect(sim::Drive& drive) {
    m_plug = plug(drive);
    settle();
    listen(recorder());
    drain();
    const std::vector<WindowRecorder::Message> found = recorder().flush();
    EXPECT_FALSE(found.empty());
    if (!found.empty()) {
      EXPECT_EQ(found[0].message, vorn::WM_UFD_CONNECTED);
    }
    recorder().clear();
    return deviceOf(drive);
  }
  static vorn::CUFDImpl* deviceOf(const sim::Drive& drive) {
    const std::string& serial = drive.identity().serial;
    return vorn::CEventSubjectSingleton::instance().findDeviceBySerialCrc(
        vorn::CalcStringCrc(std::wstring(serial.begin(), serial.end()).c_str()));
  }
  // The connected device object of the drive, or null.
  static vorn::CUFDImpl* device() {
    return vorn::CEventSubjectSingleton::instance().findDeviceBySerialCrc(vorn::CalcStringCrc(SERIAL));
  }
  // The drive leaves the bus now and comes back after `absentMs` (0: not
  // until attached).
  bool leave(std::uint32_t absentMs) {
    sim::DetachEvent event;
    event.absentMs = absentMs;
    m_drive.detach(event);
    return true;
  }
  // Waits until the drive's re-enumeration was delivered and its events
  // fired; the messages posted meanwhile.
  std::vector<WindowRecorder::Message> afterEvents() {
    drain();
    return recorder().flush();
  }

  WindowRecorder& recorder() { return *m_recorder; }

  sim::Drive m_drive{q5("Q5P0000000000001")};
  std::unique_ptr<sim::MachinePlug> m_plug;

 private:
  std::optional<WindowRecorder> m_recorder;
};

}  // namespace sdktest
