// A fresh machine (and window manager) per test with a fast clock, and the
// caller's side of volume handles and SCSI pass-through.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/DeviceNotifier.h"
#include "platform/Machine.h"
#include "platform/PlugAndPlay.h"
#include "platform/VolumeManager.h"
#include "platform/WindowManager.h"
#include "windows.h"

namespace machinetest {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::WindowManager::instance().reset();
    platform::Machine::instance().reset(profile());
    // 60 s of machine time pass in 60 ms.
    platform::Machine::instance().clock().setScale(1000.0);
  }
  virtual platform::OsProfile profile() const { return {}; }
  // Starts the case over on another Windows (tables of profiles).
  static void resetTo(const platform::OsProfile& profile) {
    platform::WindowManager::instance().reset();
    machine().reset(profile);
    machine().clock().setScale(1000.0);
  }

  static platform::Machine& machine() { return platform::Machine::instance(); }
  // Waits for the delayed plug-and-play work and the notifications it raised.
  static void settle() {
    ASSERT_TRUE(machine().plugAndPlay().waitIdle());
    platform::DeviceNotifier::instance().waitDelivered();
  }
};

inline std::wstring root(WCHAR letter) { return {letter, L':', L'\\'}; }
inline std::wstring volumePath(WCHAR letter) { return std::wstring(L"\\\\.\\") + letter + L":"; }

inline HANDLE openVolume(WCHAR letter, DWORD access = GENERIC_READ | GENERIC_WRITE,
                         DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE) {
  return CreateFileW(volumePath(letter).c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

// What a pass-through answered.
struct Reply {
  BOOL ok = FALSE;
  DWORD error = 0;
  UCHAR status = 0xFF;
  ULONG transferred = 0;
  std::vector<BYTE> sense;  // SenseInfoLength bytes
  DWORD returned = 0;
};

// The buffered form, laid out as callers do: the structure, the sense area,
// then the data.
struct BufferedRequest {
  SCSI_PASS_THROUGH spt;
  BYTE sense[32];
  BYTE data[4096];
};

inline Reply buffered(HANDLE volume, std::span<const BYTE> cdb, UCHAR dataIn, std::span<BYTE> data,
                      ULONG timeoutSeconds = 10) {
  BufferedRequest request{};
  request.spt.Length = sizeof(SCSI_PASS_THROUGH);
  request.spt.CdbLength = static_cast<UCHAR>(cdb.size());
  request.spt.SenseInfoLength = sizeof request.sense;
  request.spt.SenseInfoOffset = offsetof(BufferedRequest, sense);
  request.spt.DataIn = dataIn;
  request.spt.DataTransferLength = static_cast<ULONG>(data.size());
  request.spt.DataBufferOffset = offsetof(BufferedRequest, data);
  request.spt.TimeOutValue = timeoutSeconds;
  std::memcpy(request.spt.Cdb, cdb.data(), cdb.size());
  if (dataIn == SCSI_IOCTL_DATA_OUT) std::memcpy(request.data, data.data(), data.size());
  Reply reply;
  reply.ok = DeviceIoControl(volume, IOCTL_SCSI_PASS_THROUGH, &request, sizeof request, &request, sizeof request,
                             &reply.returned, nullptr);
  reply.error = reply.ok ? 0 : GetLastError();
  reply.status = request.spt.ScsiStatus;
  reply.transferred = request.spt.DataTransferLength;
  reply.sense.assign(request.sense, request.sense + (reply.ok ? request.spt.SenseInfoLength : 0));
  if (dataIn == SCSI_IOCTL_DATA_IN && reply.ok) std::memcpy(data.data(), request.data, data.size());
  return reply;
}

// The direct form: the structure followed by the sense area.
struct DirectRequest {
  SCSI_PASS_THROUGH_DIRECT sptd;
  BYTE sense[32];
};

inline Reply direct(HANDLE volume, std::span<const BYTE> cdb, UCHAR dataIn, std::span<BYTE> data,
                    ULONG timeoutSeconds = 10) {
  DirectRequest request{};
  request.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  request.sptd.CdbLength = static_cast<UCHAR>(cdb.size());
  request.sptd.SenseInfoLength = sizeof request.sense;
  request.sptd.SenseInfoOffset = offsetof(DirectRequest, sense);
  request.sptd.DataIn = dataIn;
  request.sptd.DataTransferLength = static_cast<ULONG>(data.size());
  request.sptd.DataBuffer = data.data();
  request.sptd.TimeOutValue = timeoutSeconds;
  std::memcpy(request.sptd.Cdb, cdb.data(), cdb.size());
  Reply reply;
  reply.ok = DeviceIoControl(volume, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof request, &request, sizeof request,
                             &reply.returned, nullptr);
  reply.error = reply.ok ? 0 : GetLastError();
  reply.status = request.sptd.ScsiStatus;
  reply.transferred = request.sptd.DataTransferLength;
  reply.sense.assign(request.sense, request.sense + (reply.ok ? request.sptd.SenseInfoLength : 0));
  return reply;
}

// READ(10) / WRITE(10) blocks.
inline std::array<BYTE, 10> read10(DWORD lba, WORD count) {
  return {0x28, 0, BYTE(lba >> 24), BYTE(lba >> 16), BYTE(lba >> 8), BYTE(lba), 0, BYTE(count >> 8), BYTE(count), 0};
}
inline std::array<BYTE, 10> write10(DWORD lba, WORD count) {
  auto cdb = read10(lba, count);
  cdb[0] = 0x2A;
  return cdb;
}

// A volume control without buffers.
inline BOOL control(HANDLE volume, DWORD code) {
  DWORD returned = 0;
  return DeviceIoControl(volume, code, nullptr, 0, nullptr, 0, &returned, nullptr);
}

// A function of kernel32 that the system binds at run time.
template <class F>
F kernel32(const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

}  // namespace machinetest
