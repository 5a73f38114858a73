// Vendor framing, the family tables and their dispatch, over SCSI and as a
// parsed command from another transport.
#include <gtest/gtest.h>

#include "DriveHarness.h"
#include "sim/Drive.h"
#include "sim/Lun.h"
#include "sim/MemoryStore.h"
#include "sim/VendorTable.h"

namespace {

using namespace simtest;
using sim::Drive;
using sim::DriveDescription;

// The firmware text is set in the description before the drive is built, so the reply must come
// from that description and not from a constant. Eight characters fill bytes 0 to 7, and bytes 8
// to 23 must be zero.
TEST(VendorIdentification, Q5FirmwareVersionIsTheFirmwareTextZeroPadded) {
  DriveDescription description = DriveDescription::q5();
  description.identity.firmware = "7ABCDEFG";
  Drive drive(description);
  const Reply reply = sendIn(drive, 0, q5Block(0x103), 24);
  ASSERT_TRUE(reply.result.good());
  EXPECT_EQ(reply.result.transferred, 24u);
  Bytes expected(24, 0);
  std::copy_n("7ABCDEFG", 8, expected.begin());
  EXPECT_EQ(reply.data, expected);
}

// The serial takes the last 16 bytes of the 40-byte reply, 24 to 39, and the 24 bytes before it
// must be zero.
TEST(VendorIdentification, KavParametersCarryTheSerialAtByte24) {
  Drive drive(DriveDescription::kav());
  const Reply reply = sendIn(drive, 0, kavBlock(0x100), 40);
  ASSERT_TRUE(reply.result.good());
  EXPECT_EQ(text(reply.data, 24, 16), "KAV0000000000001");
  EXPECT_EQ(Bytes(reply.data.begin(), reply.data.begin() + 24), Bytes(24, 0));
}

TEST(VendorFraming, RefusesBlocksOutsideTheFamilysForm) {
  Drive q5(DriveDescription::q5());
  Drive kav(DriveDescription::kav());
  Drive other(DriveDescription::other());
  Bytes untagged = kavBlock(0x100);
  // Spoils one byte of the tag and keeps the block's length, so this case can be refused only for
  // its content.
  untagged[13] = 'X';
  Bytes shortQ5 = q5Block(0x103);
  shortQ5.pop_back();
  // Each case expects sense key 5 (illegal request). ASC 0x24, invalid field in CDB, answers a bad
  // block form or data phase. ASC 0x20, invalid operation code, answers a code the family lacks or
  // a drive that takes no such commands.
  struct Case {
    const char* what;
    Drive& drive;
    Bytes cdb;
    std::size_t length;
    std::uint8_t asc;
  } cases[] = {
      {"KAV block without TORM", kav, untagged, 40, 0x24},
      {"Q5-sized block to a KAV drive", kav, q5Block(0x100), 40, 0x24},
      {"KAV block to a Q5 drive", q5, kavBlock(0x103), 24, 0x24},
      {"Q5 block of 11 bytes", q5, shortQ5, 24, 0x24},
      {"unknown Q5 code", q5, q5Block(0x777), 24, 0x20},
      {"another maker's drive", other, q5Block(0x103), 24, 0x20},
      {"wrong data length", q5, q5Block(0x103), 23, 0x24},
  };
  for (Case& c : cases) {
    const Reply reply = sendIn(c.drive, 0, c.cdb, c.length);
    EXPECT_TRUE(reply.checkCondition(0x5, c.asc)) << c.what;
    EXPECT_EQ(reply.result.transferred, 0u) << c.what;
  }
  // Code and length are right here and only the direction is wrong, which is refused like a wrong
  // length.
  EXPECT_TRUE(send(q5, 0, q5Block(0x103), ScsiDirection::Out, Bytes(24)).checkCondition(0x5, 0x24));
}

TEST(VendorDispatch, RefusalsAreRecordedAsTheLastError) {
  Drive drive(DriveDescription::q5());
  sendIn(drive, 0, q5Block(0x103), 23);
  // The last error holds the code in its high half and the status in its low half: code 0x0103
  // with 0xFFFE for a bad data phase gives 0x0103FFFE.
  EXPECT_EQ(drive.firmwareState().lastError, 0x0103FFFEu);
  sendIn(drive, 0, q5Block(0x103), 24);  // success leaves it
  EXPECT_EQ(drive.firmwareState().lastError, 0x0103FFFEu);
  sendIn(drive, 0, q5Block(0x0555), 0);
  // An unknown code records 0xFFFF instead of 0xFFFE, and the newer refusal replaces the older
  // one.
  EXPECT_EQ(drive.firmwareState().lastError, 0x0555FFFFu);
}

TEST(VendorDispatch, JournalRecordsBlockCodeParametersAndResult) {
  Drive drive(DriveDescription::q5());
  // Nine different parameter bytes, so that a shifted, swapped or dropped one shows in the journal
  // entry.
  const Bytes block = q5Block(0x103, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  sendIn(drive, 0, block, 24);
  sendIn(drive, 0, q5Block(0x777), 8);
  const auto entries = drive.journal().entries();
  ASSERT_EQ(entries.size(), 2u);
  const sim::JournalEntry& good = entries[0];
  EXPECT_EQ(good.sequence, 1u);
  EXPECT_EQ(good.transport, sim::Transport::Scsi);
  EXPECT_EQ(Bytes(good.block().begin(), good.block().end()), block);
  EXPECT_EQ(good.vendorCode, 0x103);
  EXPECT_EQ(good.params, (std::array<std::uint8_t, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(good.direction, sim::DataDirection::In);
  EXPECT_EQ(good.dataLength, 24u);
  EXPECT_EQ(good.completion, sim::Completion::Succeeded);
  EXPECT_EQ(good.transferred, 24u);
  // A refused command is journalled too, with the vendor status and the sense its sender received.
  const sim::JournalEntry& refused = entries[1];
  EXPECT_EQ(refused.completion, sim::Completion::Failed);
  EXPECT_EQ(refused.vendorStatus, sim::kStatusUnknownCode);
  EXPECT_EQ(refused.sense, sim::sense::invalidOpcode());
}

TEST(VendorDispatch, KavParametersStopBeforeTheTag) {
  Drive drive(DriveDescription::kav());
  sendIn(drive, 0, kavBlock(0x100, {1, 2, 3, 4, 5, 6, 7}), 40);
  // The journal's array has nine places but this family's block carries seven parameters. The last
  // two must stay zero; tag bytes there would mean the parser read too far.
  EXPECT_EQ(drive.journal().last()->params, (std::array<std::uint8_t, 9>{1, 2, 3, 4, 5, 6, 7, 0, 0}));
}

TEST(VendorDispatch, AnotherTransportReachesTheSameHandlers) {
  Drive drive(DriveDescription::q5());
  // Filled with 0xEE so that bytes the handler failed to write cannot pass for the zeros it should
  // have written.
  Bytes data(24, 0xEE);
  sim::VendorCommand command;
  command.code = 0x103;
  command.direction = sim::DataDirection::In;
  command.data = data;
  // The command is handed over already parsed, so this block serves only as the raw bytes to
  // journal. Its 25 bytes differ from a SCSI block's 12, which the length check below relies on.
  const Bytes hidBlock(25, 0x03);
  const sim::VendorReply reply = drive.executeVendor(sim::Transport::Hid, hidBlock, command);
  EXPECT_EQ(reply.kind, sim::VendorReply::Kind::Answered);
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.transferred, 24u);
  // The explicit length 5 keeps the zero after the text in the expected string; without it the
  // string would end at the zero.
  EXPECT_EQ(text(data, 0, 5), std::string("2.30\0", 5));
  const auto entry = drive.journal().last();
  EXPECT_EQ(entry->transport, sim::Transport::Hid);
  EXPECT_EQ(entry->blockLength, 25);

  command.code = 0x999;
  EXPECT_EQ(drive.executeVendor(sim::Transport::Hid, hidBlock, command).status, sim::kStatusUnknownCode);
  Drive other(DriveDescription::other());
  command.code = 0x103;
  EXPECT_EQ(other.executeVendor(sim::Transport::Hid, hidBlock, command).status, sim::kStatusUnknownCode);
}

// The nine parameters are the LUN, a four-byte block address and a four-byte block count, both
// with the high byte first. Bytes 0, 0, 0x10, 0 thus address block 0x1000.
TEST(VendorDispatch, Q5CdWriteFillsTheCdLunOrAnswersItsErrorBits) {
  Drive drive(DriveDescription::q5());
  Bytes block(2048);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = std::uint8_t(i * 5 + 3);
  // LUN 1, block 0x10, one block.
  ASSERT_TRUE(send(drive, 0, q5Block(0x42, {1, 0, 0, 0, 0x10, 0, 0, 0, 1}), ScsiDirection::Out, block).result.good());
  // The write leaves a unit attention on LUN 1. The first read takes it, and only the second
  // returns the data, so the order of these two reads matters.
  EXPECT_TRUE(sendIn(drive, 1, read10(0x10, 1), 2048).checkCondition(0x6, 0x28)) << "the medium changed";
  EXPECT_EQ(sendIn(drive, 1, read10(0x10, 1), 2048).data, block);

  const Reply notCd = send(drive, 0, q5Block(0x42, {0, 0, 0, 0, 0, 0, 0, 0, 1}), ScsiDirection::Out, block);
  EXPECT_TRUE(notCd.checkCondition(0x9, 0x80));
  // Sense bytes 3 to 6 are the INFORMATION field, which carries the last error: code 0x0042, then
  // error bits 0x0002 for a LUN that is not the CD.
  EXPECT_EQ(Bytes(notCd.result.sense.begin() + 3, notCd.result.sense.begin() + 7), (Bytes{0x00, 0x42, 0x00, 0x02}));
  EXPECT_EQ(notCd.result.sense[0], 0xF0);  // INFORMATION valid
  const Reply pastEnd = send(drive, 0, q5Block(0x42, {1, 0, 0, 0x10, 0, 0, 0, 0, 1}), ScsiDirection::Out, block);
  EXPECT_TRUE(pastEnd.checkCondition(0x9, 0x80));
  // Block 0x1000 lies past the end of the medium, which sets error bit 4 where the wrong LUN set
  // 2.
  EXPECT_EQ(drive.firmwareState().lastError, 0x00420004u);
  // Two blocks announced, one sent.
  EXPECT_TRUE(send(drive, 0, q5Block(0x42, {1, 0, 0, 0, 0, 0, 0, 0, 2}), ScsiDirection::Out, block).checkCondition(0x5, 0x24));
}

TEST(VendorDispatch, DetachAttachAnswersThenLeavesTheBus) {
  for (const bool q5 : {true, false}) {
    Drive drive(q5 ? DriveDescription::q5() : DriveDescription::kav());
    std::vector<sim::DetachEvent> events;
    drive.addDetachListener([&](const sim::DetachEvent& e) {
      // Listeners run when the drive is already off the bus, yet the command that caused it must
      // still return good status below.
      EXPECT_FALSE(drive.attached());
      events.push_back(e);
    });
    // Words 80, 40000 and flag 1, as the transparent reconnect sends them.
    const Bytes words{80, 0, 0, 0, 0x40, 0x9C, 0, 0, 1, 0, 0, 0};
    const Reply reply = send(drive, 0, q5 ? q5Block(0x101) : kavBlock(0x048), ScsiDirection::Out, words);
    EXPECT_TRUE(reply.result.good());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].cause, sim::DetachCause::Command);
    EXPECT_EQ(events[0].code, q5 ? 0x101 : 0x048);
    EXPECT_EQ(events[0].delayMs, 80u);
    // The second word sent is 40000, but the event must report 500 ms of absence, while the delay
    // and the flag arrive as sent.
    EXPECT_EQ(events[0].absentMs, 500u);
    EXPECT_EQ(events[0].flag, 1u);
    // Six zero bytes are TEST UNIT READY. A detached drive fails it at the transport, with no
    // sense data; after attach() the first command gets unit attention 0x29, as after a reset.
    EXPECT_EQ(sendNone(drive, 0, {0, 0, 0, 0, 0, 0}).result.transportError, platform::ScsiTransportError::NoDevice);
    drive.attach();
    EXPECT_TRUE(sendNone(drive, 0, {0, 0, 0, 0, 0, 0}).checkCondition(0x6, 0x29));
  }
}

// A table built for the test: the shapes the later command families need.
class CustomTable : public ::testing::Test {
 protected:
  CustomTable() {
    m_luns.emplace_back(sim::LunKind::Removable, 8, std::make_unique<sim::MemoryStore>(8 * 512), false);
    // The range includes both ends, 9 to 129 bytes. The lower bound also lets the handler write
    // data[0] without checking for an empty buffer.
    m_table.add({0x21, "variable in", sim::DataRule::inRange(9, 8 * 16 + 1), [](auto&, auto& c) {
                   c.data[0] = 3;
                   return sim::VendorStatus{0};
                 }});
    m_table.add({0x24, "no data", sim::DataRule::none(), [](auto&, auto&) { return sim::VendorStatus{0}; }});
    // The nonzero status stands for error bits from a handler that did run, unlike a refusal by
    // the table itself.
    m_table.add({0xA4, "fails", sim::DataRule::out(16), [](auto&, auto&) { return sim::VendorStatus{2}; }});
  }

  // Runs one command through the table without a drive. The context is new for each call but works
  // on the fixture's own state, so a test can read m_firmware afterwards. The data is a member so
  // that it outlives the call.
  sim::VendorOutcome dispatch(std::uint16_t code, sim::DataDirection direction, std::size_t length) {
    m_data.assign(length, 0);
    sim::VendorCommand command;
    command.code = code;
    command.direction = direction;
    command.data = m_data;
    sim::VendorContext context{m_identity, m_services, m_serviceFields, 0, m_luns, m_firmware, std::nullopt};
    return m_table.dispatch(context, command);
  }

  sim::Identity m_identity;
  std::vector<sim::ServiceEntry> m_services;
  sim::Q5ServiceFields m_serviceFields;
  std::vector<sim::Lun> m_luns;
  sim::FirmwareState m_firmware;
  sim::VendorTable m_table;
  Bytes m_data;
};

TEST_F(CustomTable, DataRulesBoundDirectionAndLength) {
  using D = sim::DataDirection;
  using V = sim::VendorVerdict;
  // Lengths 8 and 130 lie just outside the range of 0x21, and 9 and 129 are its ends, so an
  // off-by-one at either bound fails a case.
  struct Case {
    std::uint16_t code;
    D direction;
    std::size_t length;
    V verdict;
  } cases[] = {
      {0x21, D::In, 9, V::Done},           {0x21, D::In, 129, V::Done},
      {0x21, D::In, 8, V::BadDataPhase},   {0x21, D::In, 130, V::BadDataPhase},
      {0x21, D::Out, 9, V::BadDataPhase},  {0x24, D::Out, 0, V::Done},  // the older family's "out, no data"
      {0x24, D::None, 0, V::Done},         {0x24, D::Out, 4, V::BadDataPhase},
      {0x30, D::None, 0, V::UnknownCode},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dispatch(c.code, c.direction, c.length).verdict, c.verdict) << std::hex << c.code << " " << c.length;
  }
  // The constructor already added 0x24, and a second entry for the same code must throw instead of
  // replacing the first.
  EXPECT_THROW(m_table.add({0x24, "again", sim::DataRule::none(), nullptr}), std::logic_error);
}

TEST_F(CustomTable, HandlerErrorBitsBecomeTheLastErrorAndTheSense) {
  const sim::VendorOutcome outcome = dispatch(0xA4, sim::DataDirection::Out, 16);
  // The verdict tells only that the handler was reached; its failure is in the status. Code 0xA4
  // and status 2 combine to 0x00A40002.
  EXPECT_EQ(outcome.verdict, sim::VendorVerdict::Done);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(m_firmware.lastError, 0x00A40002u);
  const auto sense = sim::sense::firmwareError(m_firmware.lastError).fixed();
  const std::string decoded = decodeSense(sense.data(), sense.size());
  EXPECT_NE(decoded.find("Vendor specific"), std::string::npos) << decoded;
  // The decoder prints the number without leading zeros, so 0x00A40002 appears as 0xa40002.
  EXPECT_NE(decoded.find("0xa40002"), std::string::npos) << decoded;
}

}  // namespace
