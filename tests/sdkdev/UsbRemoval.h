// A USB device interface removal for a drive the device list holds, as the
// poll window receives it; shared by the worlds that differ in what it does.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "DeviceFixtures.h"
#include "TestSupport.h"
#include "WindowRecorder.h"
#include "core/SimpleSingleton.h"
#include "discovery/DevicePoll.h"
#include "discovery/DevicePollWin.h"
#include "discovery/EventSubject.h"
#include "platform/DeviceNotifier.h"
#include "vorn/WMListening.h"

namespace sdktest {

// Connects a drive of `serial`, listens, raises the removal of its USB
// device interface and answers what the window was posted for it.
inline std::vector<WindowRecorder::Message> usbRemovalOf(const std::wstring& serial, DebugCapture& capture) {
  using namespace vorn;
  FakeTraits traits;
  CDeviceParams connected = record(serial, 0, &traits);
  CEventSubjectSingleton::instance().DeviceConnected(connected, 0);
  WindowRecorder recorder;
  WMListening::addListener(recorder.window(), nullptr);
  recorder.waitFor(1);
  CDevicePoll& poll = TSimpleSingleton<CDevicePoll, 1>::instance();
  const std::wstring path = L"\\\\?\\USB#VID_5135&PID_0005#" + serial + L"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  platform::DeviceNotifier::instance().raiseInterfaceEvent(DBT_DEVICEREMOVECOMPLETE,
                                                           GUID_DEVINTERFACE_USB_DEVICE, path);
  platform::DeviceNotifier::instance().waitDelivered();
  for (int cycle = 0; cycle < 100000 && poll.pendingEvents() > 0; ++cycle) Sleep(CDevicePoll::PERIOD_MS);
  EXPECT_FALSE(capture.linesWith(L"CDevicePollWin::WndProc - usb interface removal: " + path).empty());
  const std::vector<WindowRecorder::Message> posted = recorder.flush();
  WMListening::removeListener(recorder.window());
  CEventSubjectSingleton::instance().clear();
  return posted;
}

}  // namespace sdktest
