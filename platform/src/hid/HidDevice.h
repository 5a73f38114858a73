// The platform's side of one plugged HID interface: the target, what it
// described when plugged, and the files open on it. It is the target's
// report sink and fans every input report out to the open files.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/DeviceNamespace.h"
#include "platform/HidTarget.h"
#include "platform/ShareAccess.h"

namespace platform {

class HidFile;

// Thread-safe. Lock order: the device's lock, then a file's.
class HidDevice final : public HidReportSink, public std::enable_shared_from_this<HidDevice> {
 public:
  // The identity and descriptor are checked by the caller.
  HidDevice(std::shared_ptr<HidTarget> target, HidIdentity identity, HidDescriptor descriptor);

  const HidIdentity& identity() const { return m_identity; }
  const HidDescriptor& descriptor() const { return m_descriptor; }

  // The device namespace's opener: share modes are honoured between the
  // open files; ERROR_DEVICE_NOT_CONNECTED once unplugged.
  std::shared_ptr<FileObject> open(const DeviceOpenRequest& request, DWORD& error);
  // ERROR_DEVICE_NOT_CONNECTED when unplugged or when the target refuses.
  DWORD sendOutputReport(std::span<const std::uint8_t> report);
  bool plugged() const;
  // Reports of another length than the descriptor's are dropped.
  void inputReport(std::span<const std::uint8_t> report) override;
  // Disconnects every open file; later opens and reports fail. Answers the
  // target, which the device no longer holds (null when already unplugged).
  std::shared_ptr<HidTarget> unplug();
  std::size_t openFiles() const;

  // A file leaves the device when it ends.
  void detach(const HidFile* file);

 private:
  const HidIdentity m_identity;
  const HidDescriptor m_descriptor;
  ShareAccess m_share;
  mutable std::mutex m_mutex;           // the members below
  std::shared_ptr<HidTarget> m_target;  // null once unplugged
  std::vector<HidFile*> m_files;
};

}  // namespace platform
