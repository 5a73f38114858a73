// Helpers for driving a simulated drive the way the platform's pass-through
// does, and for checking its answers with outside tools.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/ScsiTarget.h"
#include "sim/Drive.h"

namespace simtest {

using Bytes = std::vector<std::uint8_t>;
using platform::ScsiDirection;

// Sends SCSI commands to a simulated drive and gathers the answers for the tests. A block builder
// such as read10 or q5Block makes the command, send passes it with its data phase to
// Drive::execute, and the Reply carries back the result and the buffer. Reply reads fixed-format
// sense data: the key from the low half of byte 2 and the two additional codes from bytes 12 and
// 13, or 0 without sense. The remaining helpers handle temporary files and run outside tools on
// them.
struct Reply {
  platform::ScsiResult result;
  Bytes data;

  std::uint8_t senseKey() const { return result.senseLength ? result.sense[2] & 0x0F : 0; }
  std::uint8_t asc() const { return result.senseLength ? result.sense[12] : 0; }
  std::uint8_t ascq() const { return result.senseLength ? result.sense[13] : 0; }
  bool checkCondition(std::uint8_t key, std::uint8_t asc_, std::uint8_t ascq_ = 0) const {
    return result.transportError == platform::ScsiTransportError::None &&
           result.status == platform::kScsiStatusCheckCondition && senseKey() == key && asc() == asc_ &&
           ascq() == ascq_;
  }
};

// Sends `cdb` to `lun` with a data phase of `data` (its size is the length).
inline Reply send(sim::Drive& drive, std::uint8_t lun, const Bytes& cdb, ScsiDirection direction, Bytes data,
                  std::uint32_t timeoutMs = 0) {
  platform::ScsiRequest request;
  request.lun = lun;
  request.cdb = cdb;
  request.direction = direction;
  // execute works on this buffer, so what an In command delivers lands in `data`; it is moved into
  // the reply after the call for that reason.
  request.data = data;
  request.timeoutMs = timeoutMs;
  Reply reply;
  reply.result = drive.execute(request);
  reply.data = std::move(data);
  return reply;
}

// The buffer's size sets the length of the data phase, and the zeros remain where the drive writes
// nothing.
inline Reply sendIn(sim::Drive& drive, std::uint8_t lun, const Bytes& cdb, std::size_t length) {
  return send(drive, lun, cdb, ScsiDirection::In, Bytes(length, 0));
}

inline Reply sendNone(sim::Drive& drive, std::uint8_t lun, const Bytes& cdb) {
  return send(drive, lun, cdb, ScsiDirection::None, {});
}

// SCSI fields put the high byte first: read10(0x01020304, 2) gives 28 00 01 02 03 04 00 00 02 00.
inline Bytes read10(std::uint32_t lba, std::uint16_t count) {
  return {0x28, 0, std::uint8_t(lba >> 24), std::uint8_t(lba >> 16), std::uint8_t(lba >> 8), std::uint8_t(lba), 0,
          std::uint8_t(count >> 8), std::uint8_t(count), 0};
}

// The two commands share one layout, so just the operation code is replaced.
inline Bytes write10(std::uint32_t lba, std::uint16_t count) {
  Bytes cdb = read10(lba, count);
  cdb[0] = 0x2A;
  return cdb;
}

// The 12-byte Q5 vendor block.
inline Bytes q5Block(std::uint16_t code, std::initializer_list<std::uint8_t> params = {}) {
  // The vendor code goes low byte first, unlike the SCSI fields: 0x123 becomes 23 01. Parameters
  // start at byte 3, which leaves room for nine.
  Bytes cdb(12, 0);
  cdb[0] = 0xFF;
  cdb[1] = std::uint8_t(code);
  cdb[2] = std::uint8_t(code >> 8);
  std::copy(params.begin(), params.end(), cdb.begin() + 3);
  return cdb;
}

// The 14-byte KAV vendor block with its tag.
inline Bytes kavBlock(std::uint16_t code, std::initializer_list<std::uint8_t> params = {}) {
  // The tag takes bytes 10 to 13, so at most seven parameters fit, in bytes 3 to 9.
  Bytes cdb(14, 0);
  cdb[0] = 0xFF;
  cdb[1] = std::uint8_t(code);
  cdb[2] = std::uint8_t(code >> 8);
  std::copy(params.begin(), params.end(), cdb.begin() + 3);
  cdb[10] = 'T';
  cdb[11] = 'O';
  cdb[12] = 'R';
  cdb[13] = 'M';
  return cdb;
}

// The range from `at` to `at + length` must lie within `bytes`; it is not checked here.
inline std::string text(const Bytes& bytes, std::size_t at, std::size_t length) {
  return std::string(bytes.begin() + at, bytes.begin() + at + length);
}

// A temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "simtest-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error code remove_all reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Runs a shell command and returns what it printed (stdout and stderr).
inline std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  // A command that could not be started gives an empty text, the same as one that printed nothing.
  if (!pipe) return output;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
  ::pclose(pipe);
  return output;
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// sg_decode_sense's reading of fixed-format sense bytes.
inline std::string decodeSense(const std::uint8_t* sense, std::size_t length) {
  std::string command = "sg_decode_sense";
  // A space, two hex digits and the terminating zero fill the four characters exactly.
  char hex[4];
  for (std::size_t i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, " %02x", sense[i]);
    command += hex;
  }
  return run(command);
}

}  // namespace simtest
