// Helpers of the command and transport tests.
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <windows.h>

#include "TestSupport.h"
#include "logger/Log.h"
#include "commands/DiskInterfaceNotSupported.h"
#include "commands/VendorSCSICommands.h"
#include "transport/DeviceRecord.h"
#include "transport/SCSIExec.h"

namespace cmdtest {

// Bytes written as hexadecimal numbers separated by blanks ("ff 03 00").
inline std::vector<BYTE> hex(const char* text) {
  std::vector<BYTE> bytes;
  std::istringstream in(text);
  for (unsigned value; in >> std::hex >> value;) bytes.push_back(static_cast<BYTE>(value));
  return bytes;
}

// first, first + 1, ... as a caller's buffer.
inline std::vector<BYTE> counting(std::size_t length, BYTE first = 1) {
  std::vector<BYTE> bytes(length);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// The consistency checks logged while the test runs.
class AssertLog {
 public:
  AssertLog() {
    static sdktest::RecordingOutput* output = [] {
      auto* recording = new sdktest::RecordingOutput;
      vorn::CLogHandlerSingleton::instance().addOutput("assert-capture", recording, vorn::LOG_ALERT);
      return recording;
    }();
    m_output = output;
    m_output->lines.clear();
  }

  // The expressions of the failed checks, in order.
  std::vector<std::wstring> expressions() const {
    std::vector<std::wstring> found;
    for (const auto& line : m_output->lines) {
      const auto open = line.find(L"kav_assert --- [");
      const auto close = line.find(L"] (", open);
      if (open != std::wstring::npos && close != std::wstring::npos)
        found.push_back(line.substr(open + 16, close - open - 16));
    }
    return found;
  }

 private:
  sdktest::RecordingOutput* m_output;
};

// An executor that answers every command from a script: up to
// `transferLimit` bytes of `reply` are copied into a reading command's
// buffer; `sense` goes back when the command fails.
class ScriptedExec : public vorn::CSCSIExec {
 public:
  std::vector<BYTE> reply;
  DWORD transferLimit = 0xFFFFFFFF;
  bool succeed = true;
  std::array<BYTE, 32> sense{};
  std::vector<BYTE> lastCdb;

  bool Exec(HANDLE, const BYTE* cdb, DWORD cdbLength, BYTE* data, DWORD dataLength, BYTE* senseOut, BYTE direction,
            BYTE, DWORD, DWORD* transferred) override {
    lastCdb.assign(cdb, cdb + cdbLength);
    DWORD moved = 0;
    if (direction == 1 && data) {
      moved = std::min<DWORD>({static_cast<DWORD>(reply.size()), dataLength, transferLimit});
      std::copy_n(reply.begin(), moved, data);
    }
    if (transferred) *transferred = moved;
    if (!succeed && senseOut) std::copy(sense.begin(), sense.end(), senseOut);
    return succeed;
  }
};

// The command blocks of a drive family, as its traits make them.
struct FamilyBlocks : vorn::IVendorTransportTraits {
  enum Family { Q5, KAV, None } family = Q5;
  explicit FamilyBlocks(Family f = Q5) : family(f) {}

  vorn::CSCSICommand* createCommand(void* data, DWORD length, WORD code, BYTE direction, BYTE lun,
                                    DWORD timeoutMs) const override {
    switch (family) {
      case Q5: return new vorn::CQ5SCSICommand(data, length, code, direction, lun, timeoutMs);
      case KAV: return new vorn::CKAVSCSICommand(data, length, code, direction, lun);
      default: return nullptr;
    }
  }
  vorn::CDiskInterface* createDiskInterface() const override { return new vorn::CDiskInterfaceNotSupported; }
};

// A device record with the fields the transport reads; paths by (type,
// index), an index without its own path falling back to the type's -1.
struct FakeRecord : vorn::IDeviceRecord {
  std::wstring serial = L"Q5P0000000000001";
  DWORD mask = 0;
  DWORD types = 0;
  const vorn::IVendorTransportTraits* traits = nullptr;
  BYTE sectorDomain = 0;
  vorn::CVersion firmware;
  std::map<std::pair<DWORD, int>, std::wstring> paths;
  int pathRequests = 0;

  const std::wstring& serialNumber() const override { return serial; }
  DWORD driveMask() const override { return mask; }
  DWORD interfaceTypes() const override { return types; }
  const vorn::IVendorTransportTraits* transportTraits() const override { return traits; }
  BYTE sectorDomainIndex() const override { return sectorDomain; }
  vorn::CVersion getFirmwareVersion() const override { return firmware; }
  std::wstring getPath(DWORD type, int index) override {
    ++pathRequests;
    auto it = paths.find({type, index});
    if (it == paths.end()) it = paths.find({type, -1});
    return it == paths.end() ? std::wstring() : it->second;
  }
};

}  // namespace cmdtest
