// The on-device crypto service against plugged Q5 drives: random numbers in
// 64-byte replies, 3DES in chunks that openssl agrees with, the drive's key
// and challenge, the checks before any command, and its two locks.
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CryptoTestSupport.h"
#include "SessionFixture.h"
#include "commands/Q5CryptoCommands.h"
#include "q5/CryptoImpl.h"
#include "session/Q5SecureSession.h"

namespace {

using namespace vorn;
using namespace vorn::q5;
using cryptotest::Bytes;
using cryptotest::toHex;
using cryptotest::Workdir;
using sessiontest::PluggedDrive;

constexpr WORD kRandom = 0xE2, kEncrypt = 0xE0, kDecrypt = 0x123, kResult = 0xE1;

// Replaces the default service list. The version given to service 19 decides which half of the
// crypto service works: with 2 the tests encrypt and decrypt data, with 1 they read the drive's
// key and run the challenge.
sim::DriveDescription withCrypto(WORD version, sim::CryptoServiceFields fields = {}) {
  sim::DriveDescription description = sim::DriveDescription::q5();
  description.services = {{3, 1}, {19, version}, {50, 0}};
  description.serviceFields.crypto = fields;
  return description;
}

// Passes the checks, which read the drive, so that a drive that does not
// open fails at the handle.
class UncheckedCrypto : public CCryptoImpl {
 public:
  // The version is fixed at 2, as version 1 would answer STATUS_NOT_SUPPORTED before the device is
  // opened.
  explicit UncheckedCrypto(CUFDImpl* device) : CCryptoImpl(2, device) {}
  STATUS checkEncryptDecryptLegal(const BYTE*, const BYTE*, const BYTE*, DWORD, DWORD) override { return STATUS_OK; }
};

class CryptoServiceTest : public sessiontest::SessionTest {
 protected:
  static CCryptoImplS1& crypto(PluggedDrive& q5) {
    // A dynamic_cast to a reference throws when the registered service is of another class, so a
    // wrong registration ends the test here instead of in a later call.
    return dynamic_cast<CCryptoImplS1&>(*q5.device->queryService(MakeServiceName(CCryptoImplS1::SERVICE_ID)));
  }
  static CCryptoImpl& dataCrypto(PluggedDrive& q5) { return dynamic_cast<CCryptoImpl&>(crypto(q5)); }

  // The data lengths of the journal's commands of `code`.
  static std::vector<std::uint32_t> lengthsOf(const PluggedDrive& q5, WORD code) {
    std::vector<std::uint32_t> out;
    for (const sim::JournalEntry& e : q5.drive.journal().entries())
      if (e.vendorCode == code) out.push_back(e.dataLength);
    return out;
  }

  // The bytes run from 0x31 to 0x48, which gives three different 8-byte DES keys. With the first
  // two equal, 3DES would shrink to single DES and a mix-up of the parts could go unseen. The key
  // is returned by value, so key().data() holds only until the end of the call it is passed to.
  static Bytes key() {
    Bytes k(24);
    std::iota(k.begin(), k.end(), 0x31);
    return k;
  }
};

TEST_F(CryptoServiceTest, RandomNumbersTakeWholeRepliesAndThePartOfTheLast) {
  PluggedDrive q5(withCrypto(2), false);
  Bytes stream(128);
  std::iota(stream.begin(), stream.end(), 0);
  q5.drive.setRandomStream(stream);
  // 100 bytes take one full reply of 64 and the first 36 of a second; the other 28 must not be
  // written past the end.
  Bytes out(100, 0xEE);
  ASSERT_EQ(crypto(q5).generateRandomNumber(out.data(), 100), STATUS_OK);
  EXPECT_EQ(out, Bytes(stream.begin(), stream.begin() + 100));
  EXPECT_EQ(q5.codes(), (std::vector<std::uint16_t>{kRandom, kRandom}));

  EXPECT_EQ(crypto(q5).generateRandomNumber(nullptr, 8), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(crypto(q5).generateRandomNumber(out.data(), 0), STATUS_WRONG_PARAMETERS);
  // The first command passes and the second fails, so the error comes when the buffer is already
  // partly filled.
  q5.drive.faults().add(sim::FaultRule::fail(sim::sense::invalidFieldInCdb()).onVendorCode(kRandom).after(1));
  EXPECT_EQ(crypto(q5).generateRandomNumber(out.data(), 100), STATUS_COMMUNICATION_FAILURE);
}

TEST_F(CryptoServiceTest, DataGoesInChunksThatOpensslAgreesWithBothWays) {
  PluggedDrive q5(withCrypto(2), false);
  std::mt19937 engine(28);
  const Bytes plain = cryptotest::randomBytes(engine, 1000);
  Bytes cipher(1000), back(1000);
  ASSERT_EQ(dataCrypto(q5).encryptData(key().data(), plain.data(), cipher.data(), 1000, 1), STATUS_OK);
  // A command carries at most 512 bytes, and 24 of them are the key, which leaves 488 for data:
  // 1000 = 488 + 488 + 24, and the last command is 24 + 24 = 48 long. 488 is 61 blocks of 8, so no
  // block is split between two chunks.
  EXPECT_EQ(lengthsOf(q5, kEncrypt), (std::vector<std::uint32_t>{512, 512, 48})) << "24 key bytes in front";
  EXPECT_EQ(lengthsOf(q5, kResult), (std::vector<std::uint32_t>{488, 488, 24}));
  ASSERT_EQ(dataCrypto(q5).decryptData(key().data(), cipher.data(), back.data(), 1000, 1), STATUS_OK);
  EXPECT_EQ(back, plain);
  EXPECT_EQ(lengthsOf(q5, kDecrypt).size(), 3u);

  Workdir dir;
  dir.write("plain.bin", plain);
  dir.write("cipher.bin", cipher);
  // There is no IV because des-ede3 without a mode is ECB. Blocks do not depend on each other
  // there, which is why separate chunks add up to openssl's single pass. -nopad keeps the result
  // at 1000 bytes; padding would add a block of 8.
  const std::string options = " -nopad -K " + toHex(key());
  std::string output;
  ASSERT_EQ(dir.openssl("enc -des-ede3" + options + " -in plain.bin -out openssl.bin", &output), 0) << output;
  EXPECT_EQ(dir.read("openssl.bin"), cipher);
  ASSERT_EQ(dir.openssl("enc -d -des-ede3" + options + " -in cipher.bin -out clear.bin", &output), 0) << output;
  EXPECT_EQ(dir.read("clear.bin"), plain);
}

TEST_F(CryptoServiceTest, ChecksComeBeforeAnyCommand) {
  // The first field is the mask of algorithms, here bits 0 and 1, so 4 is a bit the drive lacks.
  PluggedDrive q5(withCrypto(2, {0x0003, 0x0001, {}}), false);
  CCryptoImpl& service = dataCrypto(q5);
  const Bytes in(16, 1);
  Bytes out(16);
  const Bytes k = key();
  // Each case has one thing wrong, so the status shows which check refused it. 12 bytes are not a
  // whole number of 8-byte blocks.
  const struct {
    const char* what;
    const BYTE* key;
    DWORD length;
    DWORD algorithm;
    STATUS status;
  } cases[] = {
      {"algorithm 1, 12 bytes", k.data(), 12, 1, STATUS_WRONG_PARAMETERS},
      {"algorithm 2, 12 bytes", k.data(), 12, 2, STATUS_WRONG_PARAMETERS},
      {"no key", nullptr, 16, 1, STATUS_WRONG_PARAMETERS},
      {"no data", k.data(), 0, 1, STATUS_WRONG_PARAMETERS},
      {"a bit the drive lacks", k.data(), 16, 4, STATUS_NOT_SUPPORTED},
      {"algorithm 0", k.data(), 16, 0, STATUS_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service.encryptData(c.key, in.data(), out.data(), c.length, c.algorithm), c.status) << c.what;
    EXPECT_EQ(service.decryptData(c.key, in.data(), out.data(), c.length, c.algorithm), c.status) << c.what;
  }
  // Only the two data commands are looked for, since the checks themselves read the drive and may
  // leave other entries in the journal.
  EXPECT_TRUE(lengthsOf(q5, kEncrypt).empty() && lengthsOf(q5, kDecrypt).empty());
  EXPECT_EQ(service.encryptData(k.data(), in.data(), out.data(), 16, 3), STATUS_OK) << "both bits are there";
}

TEST_F(CryptoServiceTest, CapabilityReadersTakeTheRecordsBits) {
  PluggedDrive q5(withCrypto(2, {0x0005, 0x0102, {}}), false);
  CCryptoImplS1& service = crypto(q5);
  WORD algorithms = 0, capabilities = 0;
  ASSERT_EQ(service.getSupportedAlgorithms(algorithms), STATUS_OK);
  ASSERT_EQ(service.getCapabilities(capabilities), STATUS_OK);
  EXPECT_EQ(algorithms, 0x0005);
  EXPECT_EQ(capabilities, 0x0102);
  // Every bit of the mask has to be present. 0x10001 shares bit 0 with the algorithms but also
  // asks for bit 16, which a 16-bit record cannot have, so cutting the mask to a WORD would
  // wrongly accept it. An empty mask is no algorithm, yet counts as a capability that is there.
  const struct {
    DWORD mask;
    bool algorithm;
    bool capability;
  } cases[] = {{0x0001, true, false}, {0x0005, true, false}, {0x0002, false, true},
               {0x0102, false, true}, {0x10001, false, false}, {0, false, true}};
  for (const auto& c : cases) {
    // Both start as the opposite of the expected answer, so an output that is never written fails.
    bool supported = !c.algorithm, has = !c.capability;
    EXPECT_EQ(service.isAlgorithmSupported(c.mask, supported), STATUS_OK);
    EXPECT_EQ(service.hasCapabilities(c.mask, has), STATUS_OK);
    EXPECT_EQ(supported, c.algorithm) << c.mask;
    EXPECT_EQ(has, c.capability) << c.mask;
  }
  // Code 0x00 is the command that reads the record. The same getter worked a moment ago, so its
  // failure now shows that it asks the drive again and does not answer from memory.
  q5.drive.faults().add(sim::FaultRule::fail(sim::sense::invalidFieldInCdb()).onVendorCode(0x00).always());
  EXPECT_EQ(service.getCapabilities(capabilities), STATUS_COMMUNICATION_FAILURE);
}

TEST_F(CryptoServiceTest, AFailedChunkLeavesTheChunksBeforeIt) {
  PluggedDrive q5(withCrypto(2), false);
  const Bytes plain(1000, 0x42);
  Bytes whole(1000), part(1000, 0xEE);
  ASSERT_EQ(dataCrypto(q5).encryptData(key().data(), plain.data(), whole.data(), 1000, 1), STATUS_OK);
  // Added after the complete run, the rule lets one result through and fails the second, once. The
  // first chunk of 488 bytes is then in place and the other 512 keep their 0xEE.
  q5.drive.faults().add(sim::FaultRule::fail(sim::sense::invalidFieldInCdb()).onVendorCode(kResult).after(1).times(1));
  EXPECT_EQ(dataCrypto(q5).encryptData(key().data(), plain.data(), part.data(), 1000, 1), STATUS_COMMUNICATION_FAILURE);
  EXPECT_EQ(Bytes(part.begin(), part.begin() + 488), Bytes(whole.begin(), whole.begin() + 488));
  EXPECT_EQ(Bytes(part.begin() + 488, part.end()), Bytes(512, 0xEE));
}

TEST_F(CryptoServiceTest, EveryExitReleasesTheCryptoMutexAndClonesShareIt) {
  PluggedDrive q5(withCrypto(2), false);
  // The mutex is found by name, so the test can look at it from outside the service.
  const std::wstring mutex = q5.lockName(CCryptoImplS1::MUTEX_PREFIX);
  const Bytes in(16, 1);
  Bytes out(16);
  // The fault is used up by one command, so the calls after it reach a working drive again.
  q5.drive.faults().add(sim::FaultRule::fail(sim::sense::invalidFieldInCdb()).onVendorCode(kEncrypt).times(1));
  EXPECT_EQ(dataCrypto(q5).encryptData(key().data(), in.data(), out.data(), 16, 1), STATUS_COMMUNICATION_FAILURE);
  EXPECT_TRUE(sessiontest::lockFree(mutex)) << "after a failed command";

  // The registered service is a clone; the one it came from and a clone of
  // it work on the same mutex.
  CCryptoImpl original(2, q5.device.get());
  const std::unique_ptr<CKAVAPI> copy = original.clone();
  EXPECT_EQ(dynamic_cast<CCryptoImpl&>(*copy).encryptData(key().data(), in.data(), out.data(), 16, 1), STATUS_OK);
  EXPECT_EQ(original.encryptData(key().data(), in.data(), out.data(), 16, 1), STATUS_OK);

  // A copy of the drive's parameters with only the path changed to one where nothing is plugged
  // in. The open then fails with the mutex already in play, which is the exit tested here.
  CDeviceParams nowhere = *q5.device;
  nowhere.setPath(L"\\\\.\\Q:", PATH_DEFAULT);
  CUFDImpl unplugged(nowhere);
  UncheckedCrypto lost(&unplugged);
  EXPECT_EQ(lost.encryptData(key().data(), in.data(), out.data(), 16, 1), STATUS_COMMUNICATION_FAILURE);
  EXPECT_TRUE(sessiontest::lockFree(mutex)) << "after a failed open";
}

TEST_F(CryptoServiceTest, OnlyVersionOneOffersTheKeyAndTheChallenge) {
  PluggedDrive q5(withCrypto(2), false);
  Bytes block(128), answer(64);
  const Bytes challenge(64, 7);
  // The buffers have their full sizes, so the version is the only reason for the refusals, and the
  // empty journal shows that it is checked before anything is sent.
  EXPECT_EQ(crypto(q5).getPublicKey(block.data()), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(crypto(q5).generateRandomChallenge(challenge.data(), answer.data()), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(crypto(q5).verifyWithPublicKey(block.data(), challenge.data(), answer.data()), STATUS_NOT_SUPPORTED);
  EXPECT_TRUE(q5.codes().empty());

  PluggedDrive s1(withCrypto(1), false);
  const Bytes data(16);
  // Called through the base class, since the version 1 service is looked up as CCryptoImplS1 and
  // its data functions are there only to refuse.
  EXPECT_EQ(crypto(s1).encryptData(key().data(), data.data(), answer.data(), 16, 1), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(crypto(s1).decryptData(key().data(), data.data(), answer.data(), 16, 1), STATUS_NOT_SUPPORTED);
}

TEST_F(CryptoServiceTest, TheChallengesAnswerVerifiesWithTheDrivesKey) {
  PluggedDrive q5(withCrypto(1), false);
  CCryptoImplS1& service = crypto(q5);
  Bytes publicKey(128);
  ASSERT_EQ(service.getPublicKey(publicKey.data()), STATUS_OK);
  const sim::RsaPublicKey driveKey = q5.session().deviceKey->publicKey;
  // The block is the modulus in the first 64 bytes and the exponent in the last 64, both least
  // significant byte first.
  EXPECT_EQ(Bytes(publicKey.begin(), publicKey.begin() + 64), sessiontest::bytesOf(driveKey.modulus));
  EXPECT_EQ(Bytes(publicKey.begin() + 64, publicKey.end()), sessiontest::bytesOf(driveKey.exponent));

  std::mt19937 engine(19);
  Bytes challenge = cryptotest::randomBytes(engine, 64);
  // Clearing the top two bits keeps the number under 2^510. RSA works modulo n, so a challenge
  // above n would come back reduced and not as it was sent.
  challenge[63] &= 0x3F;  // below the modulus
  Bytes answer(64);
  ASSERT_EQ(service.generateRandomChallenge(challenge.data(), answer.data()), STATUS_OK);
  // The journal has not been cleared, so the list covers getPublicKey and the challenge together.
  EXPECT_EQ(q5.codes(), (std::vector<std::uint16_t>{0x81, 0x81, 0x82, 0x83, 0x84}));
  EXPECT_EQ(service.verifyWithPublicKey(publicKey.data(), challenge.data(), answer.data()), STATUS_OK);
  // One bit is changed in the lowest byte, in the middle and in the two highest. Byte 63, the most
  // significant, takes no part in the comparison, so a change there still answers STATUS_OK.
  for (std::size_t flipped : {0, 31, 62, 63}) {
    Bytes expected = challenge;
    expected[flipped] ^= 0x01;
    EXPECT_EQ(service.verifyWithPublicKey(publicKey.data(), expected.data(), answer.data()),
              flipped == 63 ? STATUS_OK : STATUS_ERROR)
        << "byte " << flipped;
  }

  Workdir dir;
  const Bytes modulus(publicKey.begin(), publicKey.begin() + 64);
  const Bytes exponent(publicKey.begin() + 64, publicKey.end());
  // openssl writes and reads numbers most significant byte first, so the modulus, exponent and
  // answer are all reversed on the way in and the recovered challenge on the way out.
  dir.writeText("pub.cnf", "asn1=SEQUENCE:pub\n[pub]\nn=INTEGER:0x" + toHex(cryptotest::reversed(modulus)) +
                               "\ne=INTEGER:0x" + toHex(cryptotest::reversed(exponent)) + "\n");
  dir.write("answer.bin", cryptotest::reversed(answer));
  std::string output;
  ASSERT_EQ(dir.openssl("asn1parse -genconf pub.cnf -out pub.der -noout", &output), 0) << output;
  // The DER made above is the bare pair of n and e. pkeyutl is given a PEM public key, so rsa
  // converts it first.
  ASSERT_EQ(dir.openssl("rsa -RSAPublicKey_in -inform DER -in pub.der -pubout -out pub.pem", &output), 0) << output;
  // With padding set to none, verifyrecover is the plain answer^e mod n, an independent count of
  // what verifyWithPublicKey compares.
  ASSERT_EQ(dir.openssl("pkeyutl -verifyrecover -pubin -inkey pub.pem -pkeyopt rsa_padding_mode:none -in answer.bin "
                        "-out recovered.bin",
                        &output),
            0)
      << output;
  EXPECT_EQ(cryptotest::reversed(dir.read("recovered.bin")), challenge);
}

TEST_F(CryptoServiceTest, KeysTheRsaCodeRefusesDoNotVerify) {
  PluggedDrive q5(withCrypto(1), false);
  const Bytes input(64, 3), expected(64, 3);
  Bytes key(128, 0);
  // Byte 64 is the lowest of the exponent, so the exponent is 3 and the modulus is at fault in
  // both cases.
  key[64] = 3;
  EXPECT_EQ(crypto(q5).verifyWithPublicKey(key.data(), expected.data(), input.data()), STATUS_ERROR) << "zero modulus";
  key[0] = 0x10;
  // The set top byte makes the modulus full length and larger than the input, whose top byte is 3.
  // Only its even low byte is left as a reason to refuse.
  key[63] = 0x80;
  EXPECT_EQ(crypto(q5).verifyWithPublicKey(key.data(), expected.data(), input.data()), STATUS_ERROR) << "even modulus";
}

TEST_F(CryptoServiceTest, ClonesShareTheHostKeyMadeAtTheFirstChallenge) {
  PluggedDrive q5(withCrypto(1), false);
  const Bytes challenge(64, 5);
  Bytes answer(64);
  CCryptoImplS1& service = crypto(q5);
  // Cloned before any host key exists. A clone that copied the service's state would make its own
  // key later, so the two must share the place where the key is kept.
  const std::unique_ptr<CKAVAPI> copy = service.clone();
  ASSERT_EQ(service.generateRandomChallenge(challenge.data(), answer.data()), STATUS_OK);
  // Taken by value, because the second exchange may replace the key held by the simulated session.
  const sim::RsaPublicKey first = *q5.session().hostKey;
  EXPECT_EQ(sessiontest::bytesOf(first.exponent), Bytes(64, 0x01));
  ASSERT_EQ(dynamic_cast<CCryptoImplS1&>(*copy).generateRandomChallenge(challenge.data(), answer.data()), STATUS_OK);
  EXPECT_EQ(q5.session().hostKey->modulus, first.modulus);
}

TEST_F(CryptoServiceTest, TheChallengeLeavesAnOpenSessionOfThisProcessAlone) {
  PluggedDrive q5(withCrypto(1), false);
  CQ5SecureSession session(q5.device.get());
  ASSERT_TRUE(session.open());
  // Drops the commands of the open, so that the journal shows only what the challenge sends.
  q5.drive.journal().clear();
  const Bytes challenge(64, 5);
  Bytes answer(64);
  // The challenge needs the session lock that the open session holds. It gives up before sending a
  // command, which would otherwise disturb the keys the session is using.
  EXPECT_EQ(crypto(q5).generateRandomChallenge(challenge.data(), answer.data()), STATUS_COMMUNICATION_FAILURE);
  EXPECT_TRUE(q5.codes().empty());
  EXPECT_TRUE(q5.session().open);
  ASSERT_TRUE(session.close());

  // The same call succeeds once the session is closed, so the open session was the only obstacle.
  EXPECT_EQ(crypto(q5).generateRandomChallenge(challenge.data(), answer.data()), STATUS_OK);
  EXPECT_TRUE(sessiontest::lockFree(q5.lockName(CQ5SecureSession::LOCK_PREFIX))) << "the exchange let it go";
}

}  // namespace
