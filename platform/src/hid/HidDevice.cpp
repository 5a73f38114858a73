/*
 * Links one target to the files open on it: input reports go from the target to each file, output
 * reports from a file to the target. A non-null m_target means plugged, and it is tested under the
 * same lock that guards the file list. An open therefore either joins the list in time to be
 * disconnected by unplug(), or fails.
 */
#include "hid/HidDevice.h"

#include <algorithm>

#include "hid/HidFile.h"
#include "win/Errors.h"

namespace platform {

HidDevice::HidDevice(std::shared_ptr<HidTarget> target, HidIdentity identity, HidDescriptor descriptor)
    : m_identity(std::move(identity)), m_descriptor(std::move(descriptor)), m_target(std::move(target)) {}

std::shared_ptr<FileObject> HidDevice::open(const DeviceOpenRequest& request, DWORD& error) {
  // Held from check to reserve, so two conflicting opens cannot both pass the check.
  auto shareLock = m_share.lock();
  if ((error = m_share.check(L"", request.access, request.share))) return nullptr;
  // Declared outside the locked block: if the open fails, the file's destructor calls detach(),
  // which takes m_mutex itself.
  auto file = std::make_shared<HidFile>(request.access, shared_from_this());
  {
    std::lock_guard lock(m_mutex);
    if (m_target) {
      m_files.push_back(file.get());
      file->holdShare(m_share.reserve(L"", request.access, request.share));
      return file;
    }
  }
  error = ERROR_DEVICE_NOT_CONNECTED;
  return nullptr;
}

DWORD HidDevice::sendOutputReport(std::span<const std::uint8_t> report) {
  std::shared_ptr<HidTarget> target;
  {
    std::lock_guard lock(m_mutex);
    target = m_target;
  }
  // Without the lock: the target may wait for room, and its reports come back through it.
  return target && target->outputReport(report) ? ERROR_SUCCESS : ERROR_DEVICE_NOT_CONNECTED;
}

bool HidDevice::plugged() const {
  std::lock_guard lock(m_mutex);
  return m_target != nullptr;
}

void HidDevice::inputReport(std::span<const std::uint8_t> report) {
  if (report.size() != m_descriptor.inputReportByteLength) return;
  std::lock_guard lock(m_mutex);
  if (!m_target) return;
  for (HidFile* file : m_files) file->deliver(report);
}

std::shared_ptr<HidTarget> HidDevice::unplug() {
  std::lock_guard lock(m_mutex);
  for (HidFile* file : m_files) file->disconnect();
  // The move leaves m_target null, which is what marks the device unplugged.
  return std::move(m_target);
}

std::size_t HidDevice::openFiles() const {
  std::lock_guard lock(m_mutex);
  return m_files.size();
}

void HidDevice::detach(const HidFile* file) {
  std::lock_guard lock(m_mutex);
  m_files.erase(std::remove(m_files.begin(), m_files.end(), file), m_files.end());
}

}  // namespace platform
