// SCSI pass-through on volume handles against a simulated drive: data both
// ways in both forms, CHECK CONDITION with sense, short transfers, transport
// failures, and requests whose lengths or offsets lie.
#include <cstdio>
#include <string>

#include "machine_fixture.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"

namespace {

using machinetest::MachineTest;
using machinetest::Reply;

// Sends SCSI commands through a volume handle in the buffered and the direct form and checks what
// comes back to the caller. The fixture plugs one drive and opens its first volume; the helpers
// pack a request and unpack the answer into a Reply. The tests separate three outcomes: a command
// the drive completed, even with a bad status, returns TRUE; one that never completed returns
// FALSE with a transport error; a malformed request returns FALSE without reaching the drive.
// Faults are set on the drive, and its journal shows whether a command arrived.
constexpr BYTE kInquiry[6] = {0x12, 0, 0, 0, 96, 0};
constexpr BYTE kTestUnitReady[6] = {0, 0, 0, 0, 0, 0};
constexpr BYTE kUnknownOpcode[6] = {0xC7, 0, 0, 0, 0, 0};

// Holds the drive and the plug by pointer because both can only be made after the machine has been
// reset in SetUp.
class PassThrough : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    m_drive = std::make_unique<sim::Drive>(sim::DriveDescription::q5());
    m_plug = std::make_unique<sim::MachinePlug>(*m_drive);
    m_volume = machinetest::openVolume(m_plug->letter(0));
    ASSERT_NE(m_volume, INVALID_HANDLE_VALUE);
  }
  // Undoes SetUp in reverse: the handle first, then the plug, which refers to the drive, and the
  // drive last.
  void TearDown() override {
    CloseHandle(m_volume);
    m_plug.reset();
    m_drive.reset();
  }

  std::unique_ptr<sim::Drive> m_drive;
  std::unique_ptr<sim::MachinePlug> m_plug;
  HANDLE m_volume = INVALID_HANDLE_VALUE;
};

TEST_F(PassThrough, BufferedReadReachesTheVolumesOwnUnit) {
  std::array<BYTE, 96> data{};
  const Reply removable = machinetest::buffered(m_volume, kInquiry, SCSI_IOCTL_DATA_IN, data);
  ASSERT_TRUE(removable.ok) << removable.error;
  EXPECT_EQ(removable.status, 0);
  EXPECT_EQ(removable.transferred, 96u);
  EXPECT_TRUE(removable.sense.empty());
  // The returned count runs from the start of the structure to the end of the data moved, not to
  // the end of the 4096-byte data area.
  EXPECT_EQ(removable.returned, offsetof(machinetest::BufferedRequest, data) + 96);
  EXPECT_EQ(data[0], 0x00);  // a disk
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&data[8]), 7), "Morvent");

  // The CD's volume addresses LUN 1, whatever the structure's Lun says.
  HANDLE cd = machinetest::openVolume(m_plug->letter(1));
  ASSERT_NE(cd, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(machinetest::buffered(cd, kInquiry, SCSI_IOCTL_DATA_IN, data).ok);
  EXPECT_EQ(data[0], 0x05);
  CloseHandle(cd);
}

TEST_F(PassThrough, DataGoesOutAndComesBackInBothForms) {
  std::array<BYTE, 1024> written{};
  // The bytes run 3, 10, 17 and so on, wrapping at 256, so a shifted or blank buffer would not
  // match.
  for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<BYTE>(i * 7 + 3);
  const Reply out = machinetest::direct(m_volume, machinetest::write10(40, 2), SCSI_IOCTL_DATA_OUT, written);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.transferred, written.size());
  std::array<BYTE, 1024> stored{};
  // Reads the drive's storage directly, past the pass-through: block 40 starts at byte 40 * 512 =
  // 20480. A fault shared by the write and read paths would therefore still show.
  ASSERT_TRUE(m_drive->readLun(0, 40 * 512, stored));
  EXPECT_EQ(stored, written);

  std::array<BYTE, 1024> back{};
  ASSERT_TRUE(machinetest::buffered(m_volume, machinetest::read10(40, 2), SCSI_IOCTL_DATA_IN, back).ok);
  EXPECT_EQ(back, written);
  // Cleared so that the direct read cannot pass on the bytes the buffered read left.
  back.fill(0);
  ASSERT_TRUE(machinetest::direct(m_volume, machinetest::read10(40, 2), SCSI_IOCTL_DATA_IN, back).ok);
  EXPECT_EQ(back, written);

  // Buffered data out leaves from the input buffer.
  written.fill(0x5A);
  // Block 41 is the second of the two written above. The span is cut to 512 bytes because its size
  // becomes the transfer length and must match the count of one block.
  ASSERT_TRUE(
      machinetest::buffered(m_volume, machinetest::write10(41, 1), SCSI_IOCTL_DATA_OUT, std::span(written).first(512))
          .ok);
  ASSERT_TRUE(m_drive->readLun(0, 41 * 512, std::span(stored).first(512)));
  EXPECT_EQ(stored[0], 0x5A);
  EXPECT_EQ(stored[511], 0x5A);
}

// The sense decoded by sg3-utils' decoder.
std::string decodeSense(const std::vector<BYTE>& sense) {
  std::string command = "sg_decode_sense";
  for (BYTE b : sense) {
    // Room for a space, two hex digits and the terminator.
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", b);
    command += hex;
  }
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) text += line;
    ::pclose(pipe);
  }
  return text;
}

TEST_F(PassThrough, CheckConditionAnswersTrueWithTheSense) {
  for (const bool isDirect : {false, true}) {
    SCOPED_TRACE(isDirect ? "direct" : "buffered");
    const Reply reply = isDirect ? machinetest::direct(m_volume, kUnknownOpcode, SCSI_IOCTL_DATA_UNSPECIFIED, {})
                                 : machinetest::buffered(m_volume, kUnknownOpcode, SCSI_IOCTL_DATA_UNSPECIFIED, {});
    // TRUE means only that the command ran to its end; the failure is in the status, 2 for CHECK
    // CONDITION.
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, 2);
    // 32 bytes were asked for and 18 came. The driver lowers SenseInfoLength to the count
    // delivered, and the helper copies just that many.
    ASSERT_EQ(reply.sense.size(), 18u);
    const std::string decoded = decodeSense(reply.sense);
    EXPECT_NE(decoded.find("Illegal Request"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("Invalid command operation code"), std::string::npos) << decoded;
  }

  // Not ready, into a sense area of 8 bytes: only those are written.
  m_drive->setNotReady(0);
  // Built by hand because buffered() asks for 32 sense bytes and starts with a zeroed area, which
  // would hide a write past byte 8. The zeroed command block is TEST UNIT READY.
  machinetest::BufferedRequest request{};
  std::memset(request.sense, 0xEE, sizeof request.sense);
  request.spt.Length = sizeof(SCSI_PASS_THROUGH);
  request.spt.CdbLength = 6;
  request.spt.SenseInfoLength = 8;
  request.spt.SenseInfoOffset = offsetof(machinetest::BufferedRequest, sense);
  request.spt.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(m_volume, IOCTL_SCSI_PASS_THROUGH, &request, sizeof request, &request, sizeof request,
                              &returned, nullptr));
  EXPECT_EQ(request.spt.ScsiStatus, 2);
  EXPECT_EQ(request.spt.SenseInfoLength, 8);
  // Sense key 2 is not ready. Byte 8 lies just past the 8 bytes asked for and must keep its
  // filler.
  EXPECT_EQ(request.sense[2], 0x02);
  EXPECT_EQ(request.sense[8], 0xEE);
  // With no data to return, the count ends after the sense bytes.
  EXPECT_EQ(returned, offsetof(machinetest::BufferedRequest, sense) + 8);
}

TEST_F(PassThrough, ShortTransferReportsTheBytesMoved) {
  // The read asks for one block of 512 bytes but the drive moves 100. Bytes 0 to 99 are written,
  // so data[100] is the first that must keep the filler.
  m_drive->faults().add(sim::FaultRule::shortTransfer(100).onOpcode(0x28));
  std::array<BYTE, 512> data;
  data.fill(0xAB);
  const Reply reply = machinetest::direct(m_volume, machinetest::read10(0, 1), SCSI_IOCTL_DATA_IN, data);
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.transferred, 100u);
  EXPECT_EQ(data[100], 0xAB);  // untouched past the transfer
}

TEST_F(PassThrough, CommandsThatDoNotCompleteAnswerFalse) {
  m_drive->faults().add(sim::FaultRule::timeout().onOpcode(0x00));
  // Unlike CHECK CONDITION, a command that gets no answer fails the call itself, and the reason is
  // in the last error.
  Reply reply = machinetest::buffered(m_volume, kTestUnitReady, SCSI_IOCTL_DATA_UNSPECIFIED, {}, 2);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, static_cast<DWORD>(ERROR_SEM_TIMEOUT));

  m_drive->faults().add(sim::FaultRule::detach(0).onOpcode(0x00));
  reply = machinetest::buffered(m_volume, kTestUnitReady, SCSI_IOCTL_DATA_UNSPECIFIED, {});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

TEST_F(PassThrough, LyingLengthsAndOffsetsAreRefusedBeforeTheDrive) {
  using Request = machinetest::BufferedRequest;
  // The sizes default to the full request, so only the entries about short buffers name their own.
  struct Case {
    const char* what;
    void (*lie)(Request&);
    DWORD inSize = sizeof(Request);
    DWORD outSize = sizeof(Request);
  };
  // Each entry breaks one rule on a request that is otherwise good. Among the limits: the command
  // may not be 0 or 17 bytes long, data of 4097 bytes passes the 4096-byte area, a sense offset 4
  // bytes before the end leaves no room for 32, and an output with 100 data bytes cannot take 512.
  const Case cases[] = {
      {"Length", [](Request& r) { r.spt.Length = sizeof(SCSI_PASS_THROUGH) - 4; }},
      {"CdbLength 0", [](Request& r) { r.spt.CdbLength = 0; }},
      {"CdbLength 17", [](Request& r) { r.spt.CdbLength = 17; }},
      {"DataIn", [](Request& r) { r.spt.DataIn = 3; }},
      {"data past the output", [](Request& r) { r.spt.DataTransferLength = sizeof r.data + 1; }},
      {"data over the structure", [](Request& r) { r.spt.DataBufferOffset = 8; }},
      {"data offset wraps",
       [](Request& r) {
         // Adding 512 to this offset wraps around to 503, which looks like a small, valid end. A
         // check that merely compares offset plus length with the buffer size would let it
         // through.
         r.spt.DataBufferOffset = ~ULONG_PTR{0} - 8;
         r.spt.DataTransferLength = 512;
       }},
      {"sense past the output", [](Request& r) { r.spt.SenseInfoOffset = sizeof(Request) - 4; }},
      {"sense over the structure", [](Request& r) { r.spt.SenseInfoOffset = 0; }},
      {"above the adapter's limit", [](Request& r) { r.spt.DataTransferLength = platform::kMaxScsiTransfer + 1; }},
      {"short input", [](Request&) {}, sizeof(SCSI_PASS_THROUGH) - 1},
      {"output too short for the data", [](Request&) {}, sizeof(Request), offsetof(Request, data) + 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from a complete, good READ(10) of one block, so the single lie is the only cause of a
    // refusal.
    Request request{};
    request.spt.Length = sizeof(SCSI_PASS_THROUGH);
    request.spt.CdbLength = 10;
    std::memcpy(request.spt.Cdb, machinetest::read10(0, 1).data(), 10);
    request.spt.DataIn = SCSI_IOCTL_DATA_IN;
    request.spt.DataTransferLength = 512;
    request.spt.DataBufferOffset = offsetof(Request, data);
    request.spt.SenseInfoLength = sizeof request.sense;
    request.spt.SenseInfoOffset = offsetof(Request, sense);
    c.lie(request);
    const std::size_t before = m_drive->journal().entries().size();
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(m_volume, IOCTL_SCSI_PASS_THROUGH, &request, c.inSize, &request, c.outSize, &returned,
                                 nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // An unchanged journal shows that the request was turned down before any command was sent.
    EXPECT_EQ(m_drive->journal().entries().size(), before);
  }

  // The direct form needs a buffer for its data.
  machinetest::DirectRequest request{};
  request.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  request.sptd.CdbLength = 10;
  request.sptd.DataIn = SCSI_IOCTL_DATA_IN;
  request.sptd.DataTransferLength = 512;
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(m_volume, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof request, &request,
                               sizeof request, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(PassThrough, NeedsAHandleOpenedForReadingAndWriting) {
  // Opening for reading alone succeeds; the refusal comes only when the request is sent.
  HANDLE readOnly = machinetest::openVolume(m_plug->letter(0), GENERIC_READ);
  ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
  const Reply reply = machinetest::buffered(readOnly, kTestUnitReady, SCSI_IOCTL_DATA_UNSPECIFIED, {});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(readOnly);

  // A user who is no administrator cannot open a volume for writing.
  machine().profile().administrator = false;
  EXPECT_EQ(machinetest::openVolume(m_plug->letter(0)), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(PassThrough, OtherCodesAndOtherHandles) {
  // A control code the volume does not know is told apart from a bad request: invalid function,
  // not invalid parameter.
  EXPECT_FALSE(machinetest::control(m_volume, CTL_CODE(FILE_DEVICE_DISK, 0x7FF, METHOD_BUFFERED, FILE_ANY_ACCESS)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  // A file is no device.
  HANDLE file = CreateFileW(L"C:\\probe.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(machinetest::control(file, FSCTL_LOCK_VOLUME));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  CloseHandle(file);
  // A value that was never opened as a handle must give ERROR_INVALID_HANDLE, while the open file
  // above gave ERROR_INVALID_FUNCTION for the same code.
  EXPECT_FALSE(machinetest::control(reinterpret_cast<HANDLE>(0x12340), FSCTL_LOCK_VOLUME));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
