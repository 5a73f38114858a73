// The Q5 crypto engine's firmware: which 3DES requests it refuses, the one
// result that waits for its read, and the random stream a test installs.
#include <gtest/gtest.h>

#include <numeric>

#include "DriveHarness.h"
#include "sim/Drive.h"

namespace {

using namespace simtest;
using sim::Drive;
using sim::DriveDescription;

// Drives the Q5 crypto engine by its vendor commands. process sends 24 key bytes and the data with
// code 0xE0 or 0x123, the drive holds the one result, and result fetches it with 0xE1. lengthBlock
// states the length of the data phase low byte first, so 512 becomes 00 02. Sense 0x9/0x80 marks a
// request the engine refuses and leaves a code in lastError; 0x5/0x24 marks a command whose
// lengths do not fit.
Bytes lengthBlock(std::uint16_t code, std::size_t length) {
  return q5Block(code, {std::uint8_t(length), std::uint8_t(length >> 8)});
}

// The key and `dataLength` bytes of data, out.
Reply process(Drive& drive, std::uint16_t code, std::size_t dataLength) {
  Bytes data(24 + dataLength, 0x5A);
  return send(drive, 0, lengthBlock(code, data.size()), ScsiDirection::Out, data);
}

Reply result(Drive& drive, std::size_t length) { return sendIn(drive, 0, lengthBlock(0xE1, length), length); }

TEST(Q5CryptoEngine, RefusesDataThatIsNoWholeBlocks) {
  Drive drive(DriveDescription::q5());
  // Data must come in blocks of 8 bytes: 488 is 61 blocks and with the key fills 512 bytes
  // exactly, while 12 leaves 4 bytes over.
  const struct {
    std::size_t dataLength;
    std::uint32_t lastError;  // 0: taken
  } cases[] = {{8, 0}, {488, 0}, {12, 0x00E00002}, {4, 0x00E00002}};
  for (const auto& c : cases) {
    const Reply reply = process(drive, 0xE0, c.dataLength);
    if (c.lastError == 0) {
      EXPECT_TRUE(reply.result.good()) << c.dataLength;
    } else {
      EXPECT_TRUE(reply.checkCondition(0x9, 0x80)) << c.dataLength;
      // The upper half of lastError names the command and the lower half the error: 0x00E00002 is
      // error 2 of command 0xE0.
      EXPECT_EQ(drive.firmwareState().lastError, c.lastError) << c.dataLength;
    }
  }
  EXPECT_TRUE(process(drive, 0x123, 0).checkCondition(0x5, 0x24)) << "the key alone is no data";
  // 496 bytes are 62 whole blocks, but with the key they make 520.
  EXPECT_TRUE(process(drive, 0xE0, 496).checkCondition(0x5, 0x24)) << "beyond one command's 512 bytes";
  // 40 bytes are sent while the block announces 32.
  Bytes data(24 + 16, 0);
  EXPECT_TRUE(send(drive, 0, lengthBlock(0xE0, 24 + 8), ScsiDirection::Out, data).checkCondition(0x5, 0x24))
      << "a length parameter unlike the data phase";
}

TEST(Q5CryptoEngine, OneResultWaitsForAReadOfItsLength) {
  Drive drive(DriveDescription::q5());
  EXPECT_TRUE(result(drive, 16).checkCondition(0x9, 0x80)) << "nothing waits";
  ASSERT_TRUE(process(drive, 0xE0, 16).result.good());
  EXPECT_TRUE(result(drive, 8).checkCondition(0x9, 0x80)) << "another length";
  const Reply first = result(drive, 16);
  ASSERT_TRUE(first.result.good()) << "the refused read left the result waiting";
  // The data sent was 0x5A throughout, so an engine that merely echoed it would fail here.
  EXPECT_NE(first.data, Bytes(16, 0x5A));
  EXPECT_TRUE(result(drive, 16).checkCondition(0x9, 0x80)) << "a result is read once";
  // Error 1 of command 0xE1: no result of that length is waiting.
  EXPECT_EQ(drive.firmwareState().lastError, 0x00E10001u);

  ASSERT_TRUE(process(drive, 0x123, 16).result.good());
  EXPECT_TRUE(result(drive, 16).result.good()) << "decryption results wait the same way";
}

TEST(Q5CryptoEngine, RandomNumbersComeFromTheInstalledStream) {
  Drive drive(DriveDescription::q5());
  const Reply fresh = sendIn(drive, 0, q5Block(0xE2), 64);
  ASSERT_TRUE(fresh.result.good());
  // Without an installed stream, two reads in a row must differ.
  EXPECT_NE(fresh.data, sendIn(drive, 0, q5Block(0xE2), 64).data);

  Bytes stream(100);
  std::iota(stream.begin(), stream.end(), 0);
  drive.setRandomStream(stream);
  Bytes expected(stream.begin(), stream.begin() + 64);
  EXPECT_EQ(sendIn(drive, 0, q5Block(0xE2), 64).data, expected);
  // The second read takes the remaining 36 bytes, 64 to 99, and then 28 from the start, 64 in
  // total.
  expected.assign(stream.begin() + 64, stream.end());
  expected.insert(expected.end(), stream.begin(), stream.begin() + 28);
  EXPECT_EQ(sendIn(drive, 0, q5Block(0xE2), 64).data, expected) << "the stream starts again after its end";
  // A random read is 64 bytes long; another length is refused.
  EXPECT_TRUE(sendIn(drive, 0, q5Block(0xE2), 32).checkCondition(0x5, 0x24));
}

}  // namespace
