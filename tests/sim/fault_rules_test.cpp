// Fault rules: which commands they hit, and what each kind does to a command.
#include <gtest/gtest.h>

#include "DriveHarness.h"
#include "platform/Machine.h"
#include "sim/Drive.h"

namespace {

using namespace simtest;
using sim::Drive;
using sim::DriveDescription;
using sim::FaultRule;

// Runs SCSI commands against a simulated Q5 drive while rules in its fault list turn chosen
// commands into errors, time-outs, delays, cut transfers or a detach. A rule comes from a
// FaultRule factory, can be narrowed by opcode, vendor code or LUN, and can be given a number of
// hits before it is added. The tests then compare the reply with what the drive holds, read
// directly through readLun and the journal. Rules and media belong to a drive made anew for each
// test, while the clock is shared by the whole process.
const Bytes kTur{0, 0, 0, 0, 0, 0};

class Faults : public ::testing::Test {
 protected:
  // Machine time runs 1000 times faster: a 10 s time-out lasts 10 ms.
  Faults() { platform::Machine::instance().clock().setScale(1000.0); }
  // The clock belongs to the one Machine instance, so without this the speed-up would carry over
  // into later tests of the same process.
  ~Faults() override { platform::Machine::instance().clock().setScale(1.0); }

  Drive m_drive{DriveDescription::q5()};
};

TEST_F(Faults, FailTheNextCommandsThenRecover) {
  // times(2) takes the rule off the list after its second hit, which is why the third read
  // succeeds and size() ends at 0. The command with another opcode uses up neither hit.
  m_drive.faults().add(FaultRule::fail(sim::sense::unrecoveredReadError()).onOpcode(0x28).times(2));
  EXPECT_TRUE(sendNone(m_drive, 0, kTur).result.good());  // another opcode
  EXPECT_TRUE(sendIn(m_drive, 0, read10(0, 1), 512).checkCondition(0x3, 0x11));
  EXPECT_TRUE(sendIn(m_drive, 0, read10(0, 1), 512).checkCondition(0x3, 0x11));
  EXPECT_TRUE(sendIn(m_drive, 0, read10(0, 1), 512).result.good());
  EXPECT_EQ(m_drive.faults().size(), 0u);
}

TEST_F(Faults, SkipCountAndEveryCommand) {
  // after(2) lets two matching writes pass and always() then keeps the rule active, so blocks 0
  // and 1 are written and each try at block 2 fails.
  m_drive.faults().add(FaultRule::fail(sim::sense::writeError()).onOpcode(0x2A).after(2).always());
  const Bytes sector(512, 1);
  EXPECT_TRUE(send(m_drive, 0, write10(0, 1), ScsiDirection::Out, sector).result.good());
  EXPECT_TRUE(send(m_drive, 0, write10(1, 1), ScsiDirection::Out, sector).result.good());
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(send(m_drive, 0, write10(2, 1), ScsiDirection::Out, sector).checkCondition(0x3, 0x0C));
  }
  Bytes third(512);
  ASSERT_TRUE(m_drive.readLun(0, 2 * 512, third));
  EXPECT_EQ(third, Bytes(512, 0));  // a failed command is not carried out
}

TEST_F(Faults, MatchByVendorCodeAndLun) {
  m_drive.faults().add(FaultRule::fail(sim::sense::invalidFieldInParameters()).onVendorCode(0x103).always());
  // This rule names no opcode, so it hits a TEST UNIT READY on LUN 1 while the same command on LUN
  // 0 passes.
  m_drive.faults().add(FaultRule::fail(sim::sense::mediumNotPresent()).onLun(1).always());
  EXPECT_TRUE(sendIn(m_drive, 0, q5Block(0x103), 24).checkCondition(0x5, 0x26));
  EXPECT_TRUE(sendIn(m_drive, 0, q5Block(0x101), 0).checkCondition(0x5, 0x24));  // reaches the firmware
  EXPECT_TRUE(sendNone(m_drive, 1, kTur).checkCondition(0x2, 0x3A));
  EXPECT_TRUE(sendNone(m_drive, 0, kTur).result.good());

  // The vendor-code rule also catches the command from another transport.
  Bytes data(24);
  sim::VendorCommand command;
  command.code = 0x103;
  command.direction = sim::DataDirection::In;
  command.data = data;
  const auto reply = m_drive.executeVendor(sim::Transport::Hid, {}, command);
  EXPECT_EQ(reply.status, sim::kStatusFault);
  EXPECT_EQ(reply.sense, sim::sense::invalidFieldInParameters());
}

TEST_F(Faults, TimeoutWaitsTheHostsTimeoutAndDoesNothing) {
  m_drive.faults().add(FaultRule::timeout().onOpcode(0x2A));
  const std::uint64_t before = platform::Machine::instance().clock().nowMs();
  // The last argument is the host's time-out in machine milliseconds: 2000 lasts about 2 ms of
  // real time at this scale.
  const Reply reply = send(m_drive, 0, write10(0, 1), ScsiDirection::Out, Bytes(512, 9), 2000);
  EXPECT_GE(platform::Machine::instance().clock().nowMs() - before, 2000u);
  EXPECT_EQ(reply.result.transportError, platform::ScsiTransportError::Timeout);
  Bytes raw(512);
  ASSERT_TRUE(m_drive.readLun(0, 0, raw));
  EXPECT_EQ(raw, Bytes(512, 0));
  EXPECT_EQ(m_drive.journal().last()->completion, sim::Completion::TimedOut);
}

TEST_F(Faults, LatencyBeyondTheTimeoutTimesOut) {
  // The delay fits in sendNone's own time-out but not in the 200 ms passed further down, so one
  // rule first slows a command and then times it out.
  m_drive.faults().add(FaultRule::delay(300).always());
  const std::uint64_t before = platform::Machine::instance().clock().nowMs();
  EXPECT_TRUE(sendNone(m_drive, 0, kTur).result.good());
  EXPECT_GE(platform::Machine::instance().clock().nowMs() - before, 300u);
  EXPECT_EQ(send(m_drive, 0, kTur, ScsiDirection::None, {}, 200).result.transportError,
            platform::ScsiTransportError::Timeout);
  EXPECT_TRUE(m_drive.journal().last()->faulted);
}

TEST_F(Faults, ShortTransferMovesOnlyTheFirstBytes) {
  const Bytes pattern(1024, 0x77);
  ASSERT_TRUE(m_drive.writeLun(0, 0, pattern));
  m_drive.faults().add(FaultRule::shortTransfer(100).onOpcode(0x28));
  // The buffer starts as 0xEE so that bytes the drive did not move can be told from data. Of 1024
  // bytes asked for, 100 are moved and 924 remain as the residual.
  const Reply read = send(m_drive, 0, read10(0, 2), ScsiDirection::In, Bytes(1024, 0xEE));
  EXPECT_TRUE(read.result.good());
  EXPECT_EQ(read.result.transferred, 100u);
  EXPECT_EQ(read.result.residual, 924u);
  EXPECT_EQ(Bytes(read.data.begin(), read.data.begin() + 100), Bytes(100, 0x77));
  EXPECT_EQ(Bytes(read.data.begin() + 100, read.data.end()), Bytes(924, 0xEE));  // untouched

  m_drive.faults().add(FaultRule::shortTransfer(512).onOpcode(0x2A));
  // Unlike the cut read, a cut write ends in a check condition. Even block 0, whose 512 bytes did
  // arrive, keeps its old contents.
  const Reply write = send(m_drive, 0, write10(0, 2), ScsiDirection::Out, Bytes(1024, 0x11));
  EXPECT_TRUE(write.checkCondition(0xB, 0x4B));
  EXPECT_EQ(write.result.transferred, 512u);
  Bytes raw(1024);
  ASSERT_TRUE(m_drive.readLun(0, 0, raw));
  EXPECT_EQ(raw, pattern);  // the cut write was not carried out
}

TEST_F(Faults, DetachTakesTheDriveOffTheBusUntilAttached) {
  std::vector<sim::DetachEvent> events;
  m_drive.addDetachListener([&](const sim::DetachEvent& e) { events.push_back(e); });
  // With neither times() nor always() a rule hits once, so the same vendor command works again
  // after attach().
  m_drive.faults().add(FaultRule::detach(1500).onVendorCode(0x103));
  EXPECT_EQ(sendIn(m_drive, 0, q5Block(0x103), 24).result.transportError, platform::ScsiTransportError::NoDevice);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].cause, sim::DetachCause::Fault);
  EXPECT_EQ(events[0].code, 0x103);
  EXPECT_EQ(events[0].absentMs, 1500u);
  EXPECT_FALSE(m_drive.attached());
  EXPECT_EQ(sendNone(m_drive, 0, kTur).result.transportError, platform::ScsiTransportError::NoDevice);
  EXPECT_EQ(m_drive.journal().last()->completion, sim::Completion::NoDevice);

  m_drive.attach();
  EXPECT_TRUE(sendNone(m_drive, 0, kTur).checkCondition(0x6, 0x29));  // power-on reset, once
  EXPECT_TRUE(sendNone(m_drive, 0, kTur).result.good());
  EXPECT_TRUE(sendIn(m_drive, 0, q5Block(0x103), 24).result.good());
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(Faults, RemovedListenerIsNotCalled) {
  int calls = 0;
  const auto id = m_drive.addDetachListener([&](const sim::DetachEvent&) { ++calls; });
  m_drive.removeDetachListener(id);
  m_drive.detach({});
  EXPECT_EQ(calls, 0);
  // The drive must really have left the bus, or zero calls would prove nothing about the removed
  // listener.
  EXPECT_FALSE(m_drive.attached());
}

}  // namespace
