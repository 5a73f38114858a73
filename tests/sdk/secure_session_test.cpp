// The secure sessions of both families against simulated drives: the
// handshake and its proofs, the exponents, the named lock between threads and
// processes, and both termination rules.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "CryptoTestSupport.h"
#include "SessionFixture.h"
#include "commands/Q5SecureSessionCommands.h"
#include "session/KAVSecureSession.h"
#include "session/Q5SecureSession.h"
#include "session/SessionLock.h"
#include "traits/DriveHandle.h"
#include "transport/PrivateExec.h"

namespace {

using namespace vorn;
using namespace sessiontest;

// Both prefixes are passed to lockName, which gives the full name of a plugged drive's lock. The
// tests ask lockFree about that name instead of asking the session object.
const std::wstring kQ5Lock = CQ5SecureSession::LOCK_PREFIX;
const std::wstring kKavLock = CKAVSecureSession::LOCK_PREFIX;

// Turns an openssl key into the key of a simulated drive. The modulus is copied as it stands,
// while the private exponent is parsed from openssl's text output and brought into 64
// little-endian bytes. The modulus copy checks no bounds, so the key must be no larger than the
// drive's number; the caller asserts 64 bytes first.
sim::DeviceKey deviceKeyOf(const cryptotest::Workdir& dir, const cryptotest::OpensslRsaKey& key, unsigned e) {
  std::string text;
  dir.openssl("pkey -in " + key.name + ".pem -text -noout", &text);
  sim::DeviceKey device;
  const auto d = cryptotest::littleEndian(cryptotest::pkeyField(text, "privateExponent"), 64);
  std::copy(key.modulus.begin(), key.modulus.end(), device.publicKey.modulus.begin());
  std::copy(d.begin(), d.end(), device.privateExponent.begin());
  // Zero the whole number first, because the loop writes only its four lowest bytes. For e = 65537
  // (0x00010001) it writes 1, 0, 1, 0.
  device.publicKey.exponent = sim::RsaNumber{};
  for (int i = 0; i < 4; ++i) device.publicKey.exponent[i] = static_cast<std::uint8_t>(e >> (8 * i));
  return device;
}

TEST_F(SessionTest, Q5HandshakeAgreesTheDrivesSecretAndHoldsTheLock) {
  PluggedDrive q5;
  CQ5SecureSession session(q5.device.get());
  EXPECT_EQ(session.getSessionKey(), nullptr);
  ASSERT_TRUE(session.open());
  // A copy of the drive's state, taken while the session is open, so both sides' secrets can be
  // compared.
  const sim::DriveSession drive = q5.session();
  ASSERT_TRUE(drive.open);
  EXPECT_EQ(Bytes(session.getSessionKey(), session.getSessionKey() + 64), bytesOf(drive.secret));
  EXPECT_EQ(bytesOf(drive.hostKey->exponent), Bytes(64, 0x01)) << "0x82 sends 64 bytes of 0x01";
  // The handshake is these eight codes in this order. The termination, 0x89, is not among them
  // because close() has not run yet.
  EXPECT_EQ(q5.codes(), (std::vector<std::uint16_t>{0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88}));
  EXPECT_FALSE(lockFree(q5.lockName(kQ5Lock.c_str())));

  // Closing must undo the session on both sides: the host forgets its key, the drive ends its
  // session, and the lock becomes free.
  EXPECT_TRUE(session.close());
  EXPECT_FALSE(session.isOpen());
  EXPECT_EQ(session.getSessionKey(), nullptr);
  EXPECT_FALSE(q5.session().open);
  EXPECT_TRUE(lockFree(q5.lockName(kQ5Lock.c_str())));
}

TEST_F(SessionTest, TheDrivesAnswerIsComparedOverBytes0To62) {
  // Byte 63 is the one byte left out of the comparison, so corrupting it still lets the session
  // open. Bytes 0 and 62 are the two ends of the compared range and 31 lies in its middle.
  const struct {
    std::size_t corrupted;
    bool opens;
  } cases[] = {{63, true}, {0, false}, {31, false}, {62, false}};
  PluggedDrive q5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.corrupted);
    q5.drive.setSessionKnobs({.corruptAnswerByte = c.corrupted});
    CQ5SecureSession session(q5.device.get());
    EXPECT_EQ(session.open(), c.opens);
    EXPECT_EQ(q5.session().open, c.opens);
    // The lock must be held exactly when the open succeeded; a failed handshake has to give it
    // back by itself.
    EXPECT_EQ(lockFree(q5.lockName(kQ5Lock.c_str())), !c.opens);
    // The result is not checked because two kinds of session arrive here, open and failed. The
    // call matters for the first case: all cases share one drive, and a lock still held would
    // block the next handshake.
    session.close();
  }
}

TEST_F(SessionTest, ADriveKeyThatProvesNothingIsRefusedBeforeTheChallenge) {
  // Builds a little-endian number from its lowest bytes and leaves the rest zero. {0, 0, 1} is 1
  // << 16 = 65536, and an empty list is the number 0.
  auto number = [](std::initializer_list<std::uint8_t> low) {
    sim::RsaNumber n{};
    std::copy(low.begin(), low.end(), n.begin());
    return n;
  };
  sim::RsaNumber evenModulus{};
  // All bits set except the lowest, which makes the modulus as large as an even number can be
  // here. Its parity is then the only thing that can get it refused.
  evenModulus.fill(0xFF);
  evenModulus[0] = 0xFE;
  const struct {
    const char* name;
    sim::SessionKnobs knobs;
  } cases[] = {
      {"exponent 1", {.advertisedExponent = number({1})}},
      {"exponent 2", {.advertisedExponent = number({2})}},
      {"exponent 0", {.advertisedExponent = number({})}},
      {"exponent 65536", {.advertisedExponent = number({0, 0, 1})}},
      {"zero modulus", {.advertisedModulus = number({})}},
      {"even modulus", {.advertisedModulus = evenModulus}},
  };
  PluggedDrive q5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    q5.drive.setSessionKnobs(c.knobs);
    // The drive is shared by the cases, so the journal is emptied to make the check for 0x83 speak
    // of this handshake alone.
    q5.drive.journal().clear();
    CQ5SecureSession session(q5.device.get());
    EXPECT_FALSE(session.open());
    // The refusal must come from looking at the advertised key, before the host sends 0x83 and
    // lets the drive try to prove anything.
    EXPECT_FALSE(q5.sent(0x83));
    EXPECT_TRUE(lockFree(q5.lockName(kQ5Lock.c_str())));
  }
}

TEST_F(SessionTest, ARefusedHostProofFailsTheHandshake) {
  PluggedDrive q5;
  q5.drive.setSessionKnobs({.refuseHostProof = true});
  CQ5SecureSession session(q5.device.get());
  EXPECT_FALSE(session.open());
  // The handshake stops at the refused proof, so the later step 0x87 must not reach the drive.
  EXPECT_FALSE(q5.sent(0x87));
  EXPECT_TRUE(lockFree(q5.lockName(kQ5Lock.c_str())));
}

TEST_F(SessionTest, OlderFamilyExponentFollowsTheFirmware) {
  // The exponents are little-endian: {1, 0, 1, 0} is 65537 and {3, 0, 0, 0} is 3. The change comes
  // between firmware 4.2 and 4.3, and 4.30 falls on the newer side.
  const struct {
    const char* firmware;
    std::uint8_t exponent[4];
  } cases[] = {{"4.2", {1, 0, 1, 0}}, {"4.3", {3, 0, 0, 0}}, {"4.30", {3, 0, 0, 0}}, {"3.0", {1, 0, 1, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firmware);
    // Starts from an empty machine in each round, before the next drive is plugged in, so nothing
    // of the previous drive or its lock remains.
    platform::Machine::instance().reset();
    PluggedDrive kav(kavDrive(c.firmware));
    CKAVSecureSession session(kav.device.get());
    const Bytes expected = [&] {
      Bytes e(64, 0);
      std::copy(std::begin(c.exponent), std::end(c.exponent), e.begin());
      return e;
    }();
    // The exponent is already settled by the constructor, before any handshake.
    EXPECT_EQ(Bytes(session.hostPublicExponent(), session.hostPublicExponent() + 64), expected);
    ASSERT_TRUE(session.open());
    const sim::DriveSession drive = kav.session();
    EXPECT_EQ(bytesOf(drive.deviceKey->publicKey.exponent), expected) << "the drive's key";
    EXPECT_EQ(Bytes(session.getSessionKey(), session.getSessionKey() + 64), bytesOf(drive.secret));
    EXPECT_TRUE(session.close());
    EXPECT_TRUE(lockFree(kav.lockName(kKavLock.c_str())));
  }
}

TEST_F(SessionTest, ReopeningAnOpenSessionIsRefusedAndKeepsTheHold) {
  PluggedDrive q5;
  CQ5SecureSession session(q5.device.get());
  ASSERT_TRUE(session.open());
  const Bytes secret(session.getSessionKey(), session.getSessionKey() + 64);
  // Emptied after the first handshake, so that an empty journal below proves the second open()
  // sent nothing to the drive.
  q5.drive.journal().clear();
  EXPECT_FALSE(session.open());
  EXPECT_TRUE(q5.codes().empty());
  EXPECT_EQ(Bytes(session.getSessionKey(), session.getSessionKey() + 64), secret);
  EXPECT_FALSE(lockFree(q5.lockName(kQ5Lock.c_str())));
  // A single close() must be enough. Had the refused open() taken the lock a second time, the lock
  // would still be held after this.
  EXPECT_TRUE(session.close());
  EXPECT_TRUE(lockFree(q5.lockName(kQ5Lock.c_str()))) << "one release frees it";
}

TEST_F(SessionTest, Q5TerminationEndsTheSessionWhateverTheDriveSays) {
  PluggedDrive q5;
  CQ5SecureSession session(q5.device.get());
  ASSERT_TRUE(session.open());
  // Makes the drive refuse the termination command. close() reports the failure but still drops
  // the key and the lock, so the host is not left with a session it cannot end.
  q5.drive.faults().add(sim::FaultRule::fail(sim::sense::invalidOpcode()).onVendorCode(0x89));
  EXPECT_FALSE(session.close());
  EXPECT_FALSE(session.isOpen());
  EXPECT_EQ(session.getSessionKey(), nullptr);
  EXPECT_TRUE(lockFree(q5.lockName(kQ5Lock.c_str())));
}

TEST_F(SessionTest, OlderFamilyTerminationNeedsTheDrivesConsentAndTheObjectFreesTheLock) {
  PluggedDrive kav(kavDrive("4.30"));
  {
    CKAVSecureSession session(kav.device.get());
    ASSERT_TRUE(session.open());
    // Refuses the termination twice: once for the close() below, and once more for any further
    // attempt made while the session object is destroyed. The lock must become free without the
    // drive's consent.
    kav.drive.faults().add(sim::FaultRule::fail(sim::sense::invalidOpcode()).onVendorCode(0x109).times(2));
    EXPECT_FALSE(session.close());
    EXPECT_TRUE(session.isOpen());
    EXPECT_NE(session.getSessionKey(), nullptr);
    EXPECT_FALSE(lockFree(kav.lockName(kKavLock.c_str())));
  }
  EXPECT_TRUE(lockFree(kav.lockName(kKavLock.c_str()))) << "destroyed with its session open";
}

TEST_F(SessionTest, ScopeHoldsTheSessionAndRunsItsInitCommandInIt) {
  PluggedDrive kav(kavDrive("4.30"));
  CKAVSecureSession session(kav.device.get());
  CDriveHandle handle(*kav.device);
  {
    CKAVPrivateCommand init(0, 0x110, DIRECTION_OUT, NO_LUN);
    // The constructor opens the session and runs init in it; the end of the block closes the
    // session again. The session, handle and init command are declared earlier and therefore
    // outlive the scope.
    CSecureSessionScope scope(session, handle, init);
    EXPECT_TRUE(scope.isOpen());
    EXPECT_EQ(kav.session().kind, sim::SessionKind::KavToken);
  }
  EXPECT_FALSE(session.isOpen());
  EXPECT_FALSE(kav.session().open);
}

TEST_F(SessionTest, TheDrivesAnswerIsOpensslsRawSignature) {
  cryptotest::Workdir dir;
  const auto key = cryptotest::OpensslRsaKey::make(dir, "device", 65537);
  ASSERT_EQ(key.modulus.size(), 64u);
  PluggedDrive q5;
  q5.drive.setDeviceKey(deviceKeyOf(dir, key, 65537));
  // A fixed seed gives the same challenge on every run.
  std::mt19937 engine(5);
  Bytes challenge = cryptotest::randomBytes(engine, 64);
  // The number is little-endian, so byte 63 is the most significant one. Clearing its top bit
  // keeps the challenge below a full 512-bit modulus, as a raw RSA operation needs.
  challenge[63] &= 0x7F;

  CDriveHandle handle(*q5.device);
  CQ5PSSRSAGetDevicePublicKeyCmd deviceKey;
  // The steps run by hand in handshake order: read the drive's key, send the challenge, then fetch
  // the answer. The answer must equal what openssl computes with the same private key.
  ASSERT_TRUE(ExecutePrivateCommand(handle, deviceKey));
  EXPECT_EQ(Bytes(deviceKey.getModulus(), deviceKey.getModulus() + 64), key.modulus);
  CQ5PSSRSASetHostRandomChallengeCmd send(challenge.data());
  CQ5PSSRSAVerifyDevicePublicKeyCmd answer;
  ASSERT_TRUE(ExecutePrivateCommand(handle, send));
  ASSERT_TRUE(ExecutePrivateCommand(handle, answer));
  EXPECT_EQ(Bytes(answer.getBlock(), answer.getBlock() + 64), key.raw(dir, "-sign", challenge));

  CQ5SecureSession session(q5.device.get());
  EXPECT_TRUE(session.open()) << "the drive's openssl key serves a session";
}

TEST_F(SessionTest, ASecondOpenerOnAnotherThreadWaitsForTheTermination) {
  PluggedDrive q5;
  CQ5SecureSession first(q5.device.get());
  ASSERT_TRUE(first.open());
  // Drops the first handshake from the journal, so the first code left in it is whatever follows.
  q5.drive.journal().clear();
  std::promise<void> started;
  std::atomic<bool> secondOpened{false};
  std::thread other([&] {
    CQ5SecureSession second(q5.device.get());
    // Signals only that the thread is running, not that it already waits for the lock. The
    // expected result is the same whether the second open() begins before or after the first
    // close().
    started.set_value();
    secondOpened = second.open();
    second.close();
  });
  started.get_future().wait();
  EXPECT_TRUE(first.close());
  other.join();
  EXPECT_TRUE(secondOpened);
  const auto codes = q5.codes();
  ASSERT_FALSE(codes.empty());
  // Were the lock not honoured, a handshake code of the second session could come first instead of
  // the termination.
  EXPECT_EQ(codes.front(), 0x89) << "the second handshake began after the termination";
}

TEST_F(SessionTest, AnotherThreadEndsTheSessionAndFreesTheLock) {
  PluggedDrive q5;
  CQ5SecureSession session(q5.device.get());
  ASSERT_TRUE(session.open());
  bool closed = false;
  // The thread is joined at once, so the plain bool can be read afterwards without a race. The
  // session must not depend on being closed by the thread that opened it.
  std::thread([&] { closed = session.close(); }).join();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(lockFree(q5.lockName(kQ5Lock.c_str())));
  EXPECT_TRUE(session.open()) << "and the opener takes it again";
}

// The lock is taken while the host key is made: an open that fails after
// that frees what it took, and one that waits for another holder stops.
TEST_F(SessionTest, AKeyGeneratingOpenThatCannotReachTheDriveLeavesTheLockAsItWas) {
  PluggedDrive q5;
  CDeviceParams record(*q5.device);
  // The copied record still describes the same drive, and so the same lock, but its path leads to
  // no device that can be opened.
  record.setPath(L"\\\\.\\Q:", PATH_DEFAULT);
  CUFDImpl unreachable(record);
  CQ5SecureSession lost(&unreachable);
  EXPECT_FALSE(lost.open());
  EXPECT_TRUE(lockFree(q5.lockName(kQ5Lock.c_str()))) << "no holder: taken and released";

  CQ5SecureSession holder(q5.device.get());
  ASSERT_TRUE(holder.open());
  // This session failed once already and is used again. It must fail promptly instead of waiting
  // for a lock whose holder, on this same thread, could never release it.
  EXPECT_FALSE(lost.open()) << "returns without waiting for the holder";
  EXPECT_TRUE(holder.isOpen());
  EXPECT_FALSE(lockFree(q5.lockName(kQ5Lock.c_str())));
  EXPECT_TRUE(holder.close());
  EXPECT_TRUE(lockFree(q5.lockName(kQ5Lock.c_str())));
}

// The other process of the next test: a fresh run of this executable that
// loads the machine folder, takes the drive's session lock, says so on a pipe
// and waits to be killed. Skipped in a normal run.
TEST(SessionHolderProcess, HoldsTheLockUntilKilled) {
  const char* folder = std::getenv("QB_SESSION_HOLDER_FOLDER");
  const char* name = std::getenv("QB_SESSION_HOLDER_LOCK");
  const char* fd = std::getenv("QB_SESSION_HOLDER_FD");
  if (!folder || !name || !fd) GTEST_SKIP() << "run by AKilledHolderProcessDoesNotWedgeTheDrive";
  ASSERT_TRUE(platform::Machine::instance().load(folder));
  const std::string narrow(name);
  CSessionLock lock(std::wstring(narrow.begin(), narrow.end()));
  // The outcome is sent as one byte, so the parent can tell a failed acquire (0) from a process
  // that ended early, which sends nothing.
  const char held = lock.acquire() ? 1 : 0;
  (void)!::write(std::atoi(fd), &held, 1);
  // pause() returns after a handled signal, hence the loop. The lock object must stay alive, and
  // with it the hold, until the process is killed.
  for (;;) ::pause();
}

TEST_F(SessionTest, AKilledHolderProcessDoesNotWedgeTheDrive) {
  // Named mutexes reach other processes through the machine folder.
  cryptotest::Workdir dir;
  const std::filesystem::path folder = dir.file("machine");
  std::filesystem::create_directories(folder);
  // The folder is loaded before the drive is plugged in, so the holder process, which loads the
  // same folder, shares its named locks.
  ASSERT_TRUE(platform::Machine::instance().load(folder));
  PluggedDrive q5;
  const std::wstring lockName = q5.lockName(kQ5Lock.c_str());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls until exec.
    ::setenv("QB_SESSION_HOLDER_FOLDER", folder.c_str(), 1);
    ::setenv("QB_SESSION_HOLDER_LOCK", std::string(lockName.begin(), lockName.end()).c_str(), 1);
    ::setenv("QB_SESSION_HOLDER_FD", std::to_string(ready[1]).c_str(), 1);
    ::execl("/proc/self/exe", "holder", "--gtest_filter=SessionHolderProcess.*", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  char held = 0;
  // Blocks until the child has tried to take the lock. The parent's write end is closed by now, so
  // a child that dies early yields end of file (0) and fails the assertion instead of hanging the
  // test.
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(held, 1);
  EXPECT_FALSE(lockFree(lockName)) << "the other process holds it";

  // A drive whose handshake the dead holder left half done.
  CDriveHandle handle(*q5.device);
  CQ5PSSRSAGetDevicePublicKeyCmd deviceKey;
  ASSERT_TRUE(ExecutePrivateCommand(handle, deviceKey));

  // The open runs on its own thread because it may have to wait for the lock, and the kill that
  // frees the lock comes from this thread.
  auto opened = std::async(std::launch::async, [&] { return q5.service().open(); });
  ::kill(child, SIGKILL);
  int status = 0;
  // Reaps the child, which confirms that the holder is really gone before the result of the open
  // is awaited.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(opened.get(), STATUS_OK);
  EXPECT_EQ(q5.service().terminate(), STATUS_OK);
}

}  // namespace
