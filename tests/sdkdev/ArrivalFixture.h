// Arrivals end to end: the steps of the Arrival tests, and a case of drives
// plugged at once that are each announced under an id of their own, by
// their family, with the marks their confirmations left.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "PollFixture.h"
#include "TestSupport.h"
#include "platform/DeviceTree.h"
#include "vorn/UFD.h"

namespace sdktest {

class Arrival : public PollTest {
 protected:
  void TearDown() override {
    platform::Machine::instance().deviceTree().setInstallsHeld(false);
    PollTest::TearDown();
  }
  static void holdInstalls(bool held) { platform::Machine::instance().deviceTree().setInstallsHeld(held); }
  // The marks written meanwhile, from the log.
  static std::vector<std::wstring> marksWritten(const DebugCapture& capture) {
    std::vector<std::wstring> marks;
    const std::wstring prefix = L"CRegistryHandler::insert - ";
    for (const auto& line : capture.linesWith(L" was inserted")) {
      const std::size_t start = line.find(prefix) + prefix.size();
      marks.push_back(line.substr(start, line.find(L" was inserted") - start));
    }
    return marks;
  }
  static bool keyExists(const std::wstring& path, HKEY root = HKEY_LOCAL_MACHINE) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
};

struct ArrivalCase {
  const char* name;
  std::vector<sim::DriveDescription> drives;
  std::vector<const wchar_t*> vendorTypes;  // by drive
  HKEY markRoot;                            // of every drive's mark
  std::vector<const wchar_t*> lines;        // each logged at least once
};

inline void PrintTo(const ArrivalCase& arrival, std::ostream* out) { *out << arrival.name; }

inline std::string caseName(const testing::TestParamInfo<ArrivalCase>& info) { return info.param.name; }

inline sim::DriveDescription storageOnlyQ5(const char* serial) {
  sim::DriveDescription description = q5(serial);
  description.identity.usb.composite = false;
  return description;
}

class DrivesArrival : public Arrival, public testing::WithParamInterface<ArrivalCase> {
 protected:
  // Plugs the case's drives at once: each is connected once under an id of
  // its own that names its serial and family, and leaves a mark. Then
  // unplugs them one by one: each disconnects its own id only.
  void expectEachAnnouncedAndGone();

 private:
  static std::wstring wide(const std::string& text) { return {text.begin(), text.end()}; }
  static std::wstring vendorTypeOf(WPARAM id) {
    vorn::CUFD device;
    if (!vorn::WMListening::getCUFD(static_cast<DWORD>(id), device) || device.getVendorType() == nullptr) return L"";
    return device.getVendorType();
  }
};

inline void DrivesArrival::expectEachAnnouncedAndGone() {
  using namespace vorn;
  using Message = WindowRecorder::Message;
  const ArrivalCase& param = GetParam();
  WindowRecorder recorder;
  listen(recorder);
  DebugCapture capture;
  std::vector<std::unique_ptr<sim::Drive>> drives;
  std::vector<std::unique_ptr<sim::MachinePlug>> plugged;
  for (const sim::DriveDescription& description : param.drives) {
    drives.push_back(std::make_unique<sim::Drive>(description));
    plugged.push_back(plug(*drives.back()));
  }
  drain();

  std::map<std::wstring, WPARAM> idOf;  // by serial
  std::set<WPARAM> connected;
  for (const Message& message : recorder.flush()) {
    if (message.message == WM_UFD_CONNECTED) {
      EXPECT_TRUE(connected.insert(message.id).second) << "connected twice: " << message.id;
      idOf[serialOf(message.id)] = message.id;
    } else {
      EXPECT_EQ(message, (Message{WM_UFD_UPDATED, message.id, 0}));
      EXPECT_TRUE(connected.contains(message.id)) << "updated before connected: " << message.id;
    }
  }
  ASSERT_EQ(connected.size(), drives.size());
  const auto marks = marksWritten(capture);
  for (std::size_t i = 0; i < drives.size(); ++i) {
    const std::wstring serial = wide(param.drives[i].identity.serial);
    SCOPED_TRACE(serial);
    ASSERT_TRUE(idOf.contains(serial));
    EXPECT_EQ(vendorTypeOf(idOf[serial]), param.vendorTypes[i]);
    EXPECT_TRUE(std::ranges::any_of(marks, [&](const std::wstring& mark) {
      return mark.find(L"\\" + serial + L"\\") != std::wstring::npos && keyExists(mark, param.markRoot);
    }));
  }
  for (const wchar_t* line : param.lines) EXPECT_FALSE(capture.linesWith(line).empty()) << line;

  recorder.clear();
  for (std::size_t i = 0; i < drives.size(); ++i) {
    const WPARAM id = idOf[wide(param.drives[i].identity.serial)];
    SCOPED_TRACE(id);
    plugged[i].reset();
    drain();
    const std::vector<Message> left = recorder.flush();
    ASSERT_FALSE(left.empty());
    for (const Message& message : left) EXPECT_EQ(message, (Message{WM_UFD_DISCONNECTED, id, 0}));
    recorder.clear();
    for (std::size_t j = i + 1; j < drives.size(); ++j)
      EXPECT_EQ(serialOf(idOf[wide(param.drives[j].identity.serial)]), wide(param.drives[j].identity.serial));
  }
}

}  // namespace sdktest
