// The drive's HID side through the platform's HID class: identity and
// report layout, commands in each direction with multi-report data, the
// status report, detach, framing refusals, reset, fault rules and knobs.
// (The host sends commands without data as direction 0 with length 0.)
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/HidInterface.h"
#include "platform/Machine.h"
#include "sim/Drive.h"
#include "sim/HidSide.h"
#include "win/Errors.h"
#include "win/Files.h"
#include "win/Handles.h"
#include "win/Hid.h"
#include "win/Overlapped.h"
#include "win/Synch.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::DataDirection;

// Plugs a simulated drive into the platform's HID class and talks to it with Windows file and HID
// calls, as a host would. send() writes a command block and its data as output reports, the
// drive's HID side gathers them and runs the command, and answer() reads the data reports and then
// the status report. Input reports queue up in order, so a test must read each answer in full
// before the next one. To show that a command stayed silent, a test sends the unknown code 0x7777
// after it and expects that answer first.
constexpr const wchar_t* kName = L"hid#vid_5135&pid_0005#8&2&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
// A report is 63 bytes: the report ID at index 0, which stays 0, and 62 bytes of payload.
constexpr DWORD kReport = sim::kHidReportLength;
constexpr DWORD kWaitMs = 60000;  // for replies that must come

// ReadFileEx leaves hEvent to the caller, so it serves here as a "done" flag: any non-null value
// ends the wait in next(). The routine runs only while the thread is in an alertable wait.
void CALLBACK noteCompletion(DWORD, DWORD, LPOVERLAPPED overlapped) { overlapped->hEvent = overlapped; }

struct Status {
  std::uint16_t code;
  std::uint16_t status;
  std::uint32_t transferred;
};

class HidSideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Machine::instance().reset();
    // At this scale the 60000 ms of kWaitMs pass in 600 ms of real time, so a missing reply does
    // not hold up the run for long.
    platform::Machine::instance().clock().setScale(100.0);
    plug(sim::DriveDescription::q5());
  }
  void TearDown() override { unplug(); }

  // Builds the chain from the inside out: the side works on the drive, the HID interface holds the
  // side, and only then does the path exist for CreateFileW to open.
  void plug(const sim::DriveDescription& description) {
    drive = std::make_unique<sim::Drive>(description);
    side = std::make_shared<sim::HidSide>(*drive);
    hid = std::make_unique<platform::HidInterface>(kName, side);
    handle = CreateFileW((std::wstring(L"\\\\?\\") + kName).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // A full HID input queue drops its oldest reports. 128 leaves ample room for the longest
    // answer here, 9 data reports and a status.
    ASSERT_TRUE(HidD_SetNumInputBuffers(handle, 128));
  }
  // Goes in the reverse order of plug(), because the side refers to the drive and must be gone
  // before it.
  void unplug() {
    CloseHandle(handle);
    hid.reset();
    side.reset();
    drive.reset();
  }

  bool write(const Bytes& payload) {
    Bytes report(kReport, 0);
    // A short payload is padded with zeros to 62 bytes and a longer one is cut there. Index 0 is
    // skipped because it holds the report ID.
    std::copy_n(payload.begin(), std::min<std::size_t>(payload.size(), kReport - 1), report.begin() + 1);
    DWORD done = 0;
    return WriteFile(handle, report.data(), kReport, &done, nullptr) && done == kReport;
  }
  static Bytes block(std::uint16_t code, DataDirection direction, std::uint32_t length, Bytes params = {},
                     std::optional<std::uint32_t> count = std::nullopt) {
    // Numbers go in low byte first: code at 0, length at 2, report count at 6, then the tag at 10,
    // the direction at 14 and parameters from 16. Code 0x103 with length 24 starts 03 01 18 00 00
    // 00 01 00 00 00. The parameters must fit in the rest of the block, as the copy does not
    // check.
    Bytes b(sim::kHidCommandBlockLength, 0);
    // Rounds up to whole reports: 0 bytes give 0, 65 give 2, and 2048 give 34. A caller passes
    // `count` to send a number that does not match the length.
    const std::uint32_t reports = count.value_or((length + 61) / 62);
    for (int i = 0; i < 2; ++i) b[i] = static_cast<std::uint8_t>(code >> (8 * i));
    for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    for (int i = 0; i < 4; ++i) b[6 + i] = static_cast<std::uint8_t>(reports >> (8 * i));
    std::copy_n("TORM", 4, b.begin() + 10);
    b[14] = static_cast<std::uint8_t>(direction);
    std::copy(params.begin(), params.end(), b.begin() + 16);
    return b;
  }
  // Sends a whole command: its block, then `data` in 62-byte reports.
  void send(std::uint16_t code, DataDirection direction, std::uint32_t length, const Bytes& data = {},
            Bytes params = {}) {
    // A failed ASSERT leaves only this helper, so the calling test goes on to its next statement.
    ASSERT_TRUE(write(block(code, direction, length, std::move(params))));
    for (std::size_t at = 0; at < data.size(); at += 62)
      ASSERT_TRUE(write(Bytes(data.begin() + at, data.begin() + std::min(data.size(), at + 62))));
  }
  // The next input report, or none within `ms` machine milliseconds.
  std::optional<Bytes> next(DWORD ms = kWaitMs) {
    Bytes buffer(kReport, 0);
    OVERLAPPED overlapped{};
    // The read is asynchronous so that the wait can have a limit. The loop below checks the flag
    // after each wake-up, since SleepEx may also return early for some other completion.
    if (!ReadFileEx(handle, buffer.data(), kReport, &overlapped, noteCompletion)) return std::nullopt;
    const DWORD start = GetTickCount();
    while (!overlapped.hEvent && GetTickCount() - start < ms) SleepEx(ms - (GetTickCount() - start), TRUE);
    if (!overlapped.hEvent) {
      // The buffer and the OVERLAPPED live on this stack frame, so the function may not return
      // until the cancelled read has completed. Hence the second wait has no limit.
      CancelIo(handle);
      while (!overlapped.hEvent) SleepEx(INFINITE, TRUE);
      return std::nullopt;
    }
    if (overlapped.Internal != ERROR_SUCCESS) return std::nullopt;
    return buffer;
  }
  // Reads `count` data reports and the status report.
  Status answer(std::size_t count, Bytes* data = nullptr) {
    // A missing report ends the reading with an all-zero Status, so a lost report does not cost
    // one full wait for each that should follow. Data is appended without the report ID but with
    // its padding, 62 bytes a report.
    for (std::size_t i = 0; i < count; ++i) {
      const auto report = next();
      EXPECT_TRUE(report) << "data report " << i;
      if (!report) return {};
      if (data) data->insert(data->end(), report->begin() + 1, report->end());
    }
    return statusOf(next());
  }
  static Status statusOf(const std::optional<Bytes>& report) {
    EXPECT_TRUE(report) << "status report";
    if (!report) return {};
    const Bytes& r = *report;
    // Offsets count the report ID at index 0, and values are low byte first: r[3] = 0x03 and r[4]
    // = 0x01 give code 0x103.
    return {static_cast<std::uint16_t>(r[3] | r[4] << 8), static_cast<std::uint16_t>(r[7] | r[8] << 8),
            static_cast<std::uint32_t>(r[9] | r[10] << 8 | r[11] << 16 | r[12] << 24)};
  }
  // A command every drive answers at once with status 0xFFFF.
  void sendUnknown() { send(0x7777, DataDirection::Out, 0); }

  std::unique_ptr<sim::Drive> drive;
  // Shared with the HID interface, so knobs and resets applied here reach the object that is
  // serving the open handle.
  std::shared_ptr<sim::HidSide> side;
  std::unique_ptr<platform::HidInterface> hid;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

TEST_F(HidSideTest, ShowsTheIdentityAndLayoutTheSdkChecks) {
  HIDD_ATTRIBUTES attributes{};
  ASSERT_TRUE(HidD_GetAttributes(handle, &attributes));
  EXPECT_EQ(attributes.VendorID, 0x5135);
  EXPECT_EQ(attributes.ProductID, 0x0005);
  WCHAR text[127];
  ASSERT_TRUE(HidD_GetSerialNumberString(handle, text, sizeof(text)));
  EXPECT_STREQ(text, L"Q5P0000000000001");
  ASSERT_TRUE(HidD_GetManufacturerString(handle, text, 27 * sizeof(WCHAR)));
  EXPECT_STREQ(text, L"Morvent");
  ASSERT_TRUE(HidD_GetProductString(handle, text, 51 * sizeof(WCHAR)));
  EXPECT_STREQ(text, L"Q5 Pellor");

  PHIDP_PREPARSED_DATA data = nullptr;
  ASSERT_TRUE(HidD_GetPreparsedData(handle, &data));
  HIDP_CAPS caps{};
  ASSERT_EQ(HidP_GetCaps(data, &caps), HIDP_STATUS_SUCCESS);
  EXPECT_EQ(caps.InputReportByteLength, kReport);
  EXPECT_EQ(caps.OutputReportByteLength, kReport);
  EXPECT_EQ(caps.NumberInputDataIndices, 5);
  EXPECT_EQ(caps.NumberOutputDataIndices, 69);
  HIDP_VALUE_CAPS values[3]{};
  // Goes in as the room in `values` and comes back as the number found. The zeros in the call
  // below stand for no filter on usage page, collection or usage.
  USHORT count = 3;
  ASSERT_EQ(HidP_GetSpecificValueCaps(HidP_Input, 0, 0, 0, values, &count, data), HIDP_STATUS_SUCCESS);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(values[0].UsagePage, 0xFF00);
  EXPECT_EQ(values[1].UsagePage, 0xFE00);
  EXPECT_EQ(values[2].UsagePage, 0xFD00);
  // The preparsed data is allocated by HidD_GetPreparsedData and has to be given back by the
  // caller.
  HidD_FreePreparsedData(data);
}

TEST_F(HidSideTest, InCommandsAnswerTheirDataReportsThenTheStatus) {
  const struct {
    std::uint16_t code;
    std::uint32_t length;
    std::size_t reports;
  } cases[] = {
      {0x103, 24, 1},   // firmware text
      {0x21, 65, 2},    // configuration: count byte and 8 records
      {0x102, 512, 9},  // error text: 8 full reports and 16 bytes
  };
  for (const auto& c : cases) {
    send(c.code, DataDirection::In, c.length);
    Bytes data;
    const Status status = answer(c.reports, &data);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.status, 0) << c.code;
    EXPECT_EQ(status.transferred, c.length) << c.code;
    // Data arrives in whole reports: 512 bytes take 9 reports or 558 bytes, so the last 46 must be
    // zeros. The check comes first because the lines below index into the data.
    ASSERT_EQ(data.size(), c.reports * 62);
    EXPECT_TRUE(std::all_of(data.begin() + c.length, data.end(), [](std::uint8_t b) { return b == 0; }))
        << "padding of " << c.code;
    if (c.code == 0x103) {
      EXPECT_EQ(std::string(data.begin(), data.begin() + 4), "2.30");
    }
    if (c.code == 0x21) {
      EXPECT_EQ(data[0], 2) << "two domains";
    }
  }
  const auto entry = drive->journal().last();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->transport, sim::Transport::Hid);
  EXPECT_EQ(entry->blockLength, sim::kHidCommandBlockLength);
  EXPECT_EQ(entry->vendorCode, 0x102);
  EXPECT_EQ(drive->journal().size(), 3u);
}

TEST_F(HidSideTest, OutCommandsTakeTheirDataReports) {
  Bytes sector(2048);
  // The pattern shows up lost or swapped reports: each of the 34 starts with a different byte, as
  // 62 * 7 is 178 modulo 256 and repeats only after 128 reports.
  for (std::size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<std::uint8_t>(i * 7);
  // CD LUN 1, block 3, one block: 34 data reports, the last carrying 2 bytes.
  send(0x42, DataDirection::Out, 2048, sector, {1, 0, 0, 0, 3, 0, 0, 0, 1});
  // An Out command sends back no data reports, only its status. In the parameters, block and count
  // are four bytes each with the high byte first, unlike the fields of the command block.
  const Status status = answer(0);
  EXPECT_EQ(status.code, 0x42);
  EXPECT_EQ(status.status, 0);
  Bytes stored(2048);
  ASSERT_TRUE(drive->readLun(1, 3 * 2048, stored));
  EXPECT_EQ(stored, sector);

  // A data phase of the wrong length is refused by the firmware, after all its reports.
  send(0x42, DataDirection::Out, 100, Bytes(100, 1), {1, 0, 0, 0, 3, 0, 0, 0, 1});
  // The block announces 2 reports for 100 bytes, so its framing is valid and the command gets as
  // far as the firmware, which wants 2048 bytes for one block.
  EXPECT_EQ(answer(0).status, sim::kStatusBadDataPhase);
  // Without data the status comes at once.
  sendUnknown();
  EXPECT_EQ(answer(0).status, sim::kStatusUnknownCode);
  EXPECT_EQ(drive->journal().last()->dataLength, 0u);
}

TEST_F(HidSideTest, DetachAttachLeavesTheBusWithoutAStatus) {
  HANDLE detached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  drive->addDetachListener([detached](const sim::DetachEvent&) { SetEvent(detached); });
  send(0x101, DataDirection::Out, 12, Bytes(12, 0));
  // The write below must find the drive already gone, so the test first waits for the listener's
  // signal.
  ASSERT_EQ(WaitForSingleObject(detached, INFINITE), WAIT_OBJECT_0);
  CloseHandle(detached);
  EXPECT_FALSE(write(block(0x103, DataDirection::In, 24)));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED) << "a drive off the bus takes no reports";

  drive->attach();
  sendUnknown();
  EXPECT_EQ(answer(0).code, 0x7777) << "the detach-attach command sent no status";
  // The command is journalled even though it sent no answer.
  EXPECT_EQ(drive->journal().entries()[0].vendorCode, 0x101);
}

TEST_F(HidSideTest, ReportsThatAreNotCommandsAreIgnored) {
  // Each of these blocks breaks one rule: the tag, the report count (24 bytes need 1, not 2), the
  // length limit, or a direction of None with a length above 0.
  Bytes noTag = block(0x103, DataDirection::In, 24);
  noTag[10] = 'X';
  Bytes wrongCount = block(0x103, DataDirection::In, 24, {}, 2);
  Bytes tooLong = block(0x103, DataDirection::In, sim::kHidMaxDataLength + 1);
  Bytes badDirection = block(0x103, DataDirection::None, 24);
  // The writes themselves succeed, since the bus takes any report of the right size. The blocks
  // are dropped later, without an answer or a journal entry.
  for (const Bytes& b : {noTag, wrongCount, tooLong, badDirection}) ASSERT_TRUE(write(b));
  sendUnknown();
  EXPECT_EQ(answer(0).code, 0x7777) << "the first answer is the valid command's";
  EXPECT_EQ(drive->journal().size(), 1u);
}

TEST_F(HidSideTest, ResetDropsAHalfReceivedCommand) {
  // Sends 3 of the 34 reports that the block announces, so the side is still waiting for data when
  // it is reset.
  send(0x42, DataDirection::Out, 2048, Bytes(3 * 62, 0x55), {1, 0, 0, 0, 0, 0, 0, 0, 1});
  side->reset();
  send(0x103, DataDirection::In, 24);
  EXPECT_EQ(answer(1).code, 0x103) << "the command report was not taken as data";
  EXPECT_EQ(drive->journal().size(), 1u);
}

TEST_F(HidSideTest, FaultRulesActInsideTheFirmware) {
  drive->faults().add(sim::FaultRule::timeout().onVendorCode(0x103));
  drive->faults().add(sim::FaultRule::fail(sim::sense::writeError()).onVendorCode(0x21));
  send(0x103, DataDirection::In, 24);
  send(0x21, DataDirection::In, 65);
  // The failed command still sends the 2 data reports its length calls for. Only the status and a
  // transferred count of 0 tell that they hold nothing.
  Status failed = answer(2);
  EXPECT_EQ(failed.code, 0x21) << "the timed-out command stayed silent";
  EXPECT_EQ(failed.status, sim::kStatusFault);
  EXPECT_EQ(failed.transferred, 0u);
  EXPECT_EQ(drive->journal().entries()[0].completion, sim::Completion::TimedOut);
}

TEST_F(HidSideTest, KnobsChangeTheAnswersOfTheNextCommands) {
  sim::HidKnobs knobs;
  // Limits the knobs to the next command. Each setKnobs() call below arms them again for one more.
  knobs.commands = 1;
  knobs.echoedCode = 0x0104;
  side->setKnobs(knobs);
  send(0x103, DataDirection::In, 24);
  // Only the code in the status report is changed; the data report still comes before it.
  EXPECT_EQ(answer(1).code, 0x0104);
  knobs.echoedCode.reset();
  knobs.status = 0x0008;
  side->setKnobs(knobs);
  send(0x103, DataDirection::In, 24);
  const Status forced = answer(1);
  EXPECT_EQ(forced.code, 0x103) << "the knobs of one command are gone";
  EXPECT_EQ(forced.status, 0x0008);

  knobs.status.reset();
  knobs.silent = true;
  side->setKnobs(knobs);
  send(0x103, DataDirection::In, 24);
  sendUnknown();
  EXPECT_EQ(answer(0).code, 0x7777) << "the silent command sent nothing";
  // Three 0x103 commands and the unknown one make 4, so the silent command is among them.
  EXPECT_EQ(drive->journal().size(), 4u) << "but was carried out";

  sim::HidKnobs delayed;
  // `commands` is left unset here, so the delay holds for both rounds of the loop. 5000 machine
  // milliseconds are 50 ms of real time.
  delayed.replyDelayMs = 5000;
  side->setKnobs(delayed);
  for (int i = 0; i < 2; ++i) {
    const DWORD start = GetTickCount();
    sendUnknown();
    EXPECT_EQ(answer(0).code, 0x7777);
    EXPECT_GE(GetTickCount() - start, 5000u) << "every command until the knobs change";
  }
  side->setKnobs({});
}

}  // namespace
