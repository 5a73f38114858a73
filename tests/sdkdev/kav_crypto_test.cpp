// The older family's crypto service on plugged KAV drives that the SDK
// identified: the drive's challenge answer and the host key pair checked by
// openssl, the exponent-3 check, the token engine against openssl's 3DES,
// random numbers, the crypto state by firmware, and its two locks.
#include <gtest/gtest.h>

#include <future>
#include <numeric>
#include <random>
#include <thread>

#include "CryptoTestSupport.h"
#include "KavFixture.h"
#include "commands/KAVTwinCommands.h"
#include "crypto/Rsa.h"
#include "kav/CryptoImpl.h"
#include "session/KAVSecureSession.h"

namespace {

using namespace vorn;
using cryptotest::Bytes;
using cryptotest::Workdir;

// Vendor command codes, compared with what the drive's journal recorded. They show which commands
// a service call sent, in which order, and that a refused call sent none.
constexpr WORD kSetChallenge = 0x103, kGetAnswer = 0x104, kEnd = 0x109, kRandom = 0x307, kToken = 0x116,
               kTokenResult = 0x117, kHwConfig = 0x114, kConfiguration = 0x360, kTwins = 0x352;

class KavCrypto : public sdktest::KavDriveTest {
 protected:
  static kav::CCryptoImpl& crypto(CUFDImpl& device) { return service<kav::CCryptoImpl>(device); }
  void setCryptoState(std::uint32_t state) { m_kav->setKavInfo(1, 0, state); }

  // Counts up from 0x41, so the 24 bytes run 0x41 to 0x58 and the three 8-byte DES keys differ.
  // With equal keys, 3DES would shrink to single DES and a mixed-up key order would go unnoticed.
  static Bytes tokenKey() {
    Bytes key(kav::CCryptoImpl::TOKEN_KEY_SIZE);
    std::iota(key.begin(), key.end(), 0x41);
    return key;
  }
};

// Firmware and the public exponent both sides use with it.
class KavCryptoByFirmware : public KavCrypto, public testing::WithParamInterface<std::pair<const char*, unsigned>> {};

// The exponent goes with the firmware: 65537 for 3.0, 3 for 4.30. The tests hand it to openssl,
// and one also uses it to tell the two firmwares apart.
INSTANTIATE_TEST_SUITE_P(Firmware, KavCryptoByFirmware,
                         testing::Values(std::pair<const char*, unsigned>{"3.0", 65537},
                                         std::pair<const char*, unsigned>{"4.30", 3}));

// The drive's answer is a private-key operation on the challenge, so openssl's raw public
// operation with the drive's modulus must give the challenge back. Numbers are least significant
// byte first.
TEST_P(KavCryptoByFirmware, TheChallengeAnswerUndoesUnderTheDrivesPublicKey) {
  const auto [firmware, exponent] = GetParam();
  CUFDImpl* device = plugged(firmware);
  ASSERT_NE(device, nullptr);
  std::mt19937 engine(7);
  Bytes challenge = cryptotest::randomBytes(engine, 64);
  challenge[62] &= 0x7F;  // below any 512-bit modulus
  Bytes answer(64);
  ASSERT_EQ(crypto(*device).getChallenge(challenge.data(), answer.data()), STATUS_OK);
  // Compared before getPublicKey runs, so that only the challenge's own three commands are in the
  // list.
  EXPECT_EQ(codes(), (std::vector<std::uint16_t>{kSetChallenge, kGetAnswer, kEnd}));
  Bytes modulus(64);
  ASSERT_EQ(crypto(*device).getPublicKey(modulus.data()), STATUS_OK);

  Workdir dir;
  ASSERT_TRUE(cryptotest::writePublicKey(dir, "drive", modulus, exponent));
  // The random byte 63 of the challenge never reaches the drive, so the recovered number has zero
  // as its top byte.
  Bytes expected(challenge.begin(), challenge.begin() + 63);
  expected.push_back(0);  // the drive is sent 63 bytes
  EXPECT_EQ(cryptotest::rawPublic(dir, "drive", answer), expected);

  EXPECT_EQ(crypto(*device).getChallenge(nullptr, answer.data()), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(crypto(*device).getPublicKey(nullptr), STATUS_WRONG_PARAMETERS);
  // The answer has already been fetched when kEnd fails, yet the whole call must report the
  // failure.
  m_kav->faults().add(sim::FaultRule::fail(sim::sense::invalidFieldInCdb()).onVendorCode(kEnd));
  EXPECT_EQ(crypto(*device).getChallenge(challenge.data(), answer.data()), STATUS_COMMUNICATION_FAILURE);
}

// Openssl encrypts with the generated modulus and the private half must undo it, so the two halves
// are checked against an outside implementation and not just against each other.
TEST_P(KavCryptoByFirmware, AGeneratedKeyPairInvertsOpensslsPublicOperation) {
  const auto [firmware, exponent] = GetParam();
  CUFDImpl* device = plugged(firmware);
  ASSERT_NE(device, nullptr);
  Bytes modulus(64), privateKey(kav::CCryptoImpl::PRIVATE_KEY_SIZE);
  ASSERT_EQ(crypto(*device).generateKeyPair(modulus.data(), privateKey.data()), STATUS_OK);
  Workdir dir;
  ASSERT_TRUE(cryptotest::writePublicKey(dir, "host", modulus, exponent));
  std::mt19937 engine(11);
  Bytes x = cryptotest::randomBytes(engine, 64);
  // Byte 63 is the most significant. Zero there keeps x below 2^504 and so below a 512-bit
  // modulus; a larger x would come back reduced and not compare equal.
  x[63] = 0;
  const Bytes encrypted = cryptotest::rawPublic(dir, "host", x);
  ASSERT_EQ(encrypted.size(), 64u);
  Bytes back(64);
  ASSERT_TRUE(RsaPrivateOp(encrypted.data(), privateKey.data(), kav::CCryptoImpl::PRIVATE_KEY_SIZE,
                           modulus.data(), true, back.data()));
  EXPECT_EQ(back, x);
  EXPECT_TRUE(codes().empty()) << "made on the host";
}

TEST_P(KavCryptoByFirmware, TheHardwareStateComesFromTheFirmwaresCommand) {
  const auto [firmware, exponent] = GetParam();
  CUFDImpl* device = plugged(firmware);
  ASSERT_NE(device, nullptr);
  // The exponent stands in for the firmware here: 3 means 4.30, which is asked with
  // kConfiguration, while 3.0 is asked with kHwConfig.
  const WORD expectedCode = exponent == 3 ? kConfiguration : kHwConfig;
  // Pairs of the state set in the drive and the state the service reports. 0, 2 and 3 pass
  // unchanged, 7 is reported as 3, and a reported 3 makes checkCryptoAvailable answer that crypto
  // is not supported.
  for (const auto& [drive, reported] : {std::pair{0u, 0u}, {2u, 2u}, {3u, 3u}, {7u, 3u}}) {
    setCryptoState(drive);
    // Each round must see its own single command; checkCryptoAvailable at the end of the previous
    // round comes after that round's comparison.
    m_kav->journal().clear();
    // 99 is no expected state, so the check for 0 also proves that the call wrote its result.
    DWORD state = 99;
    ASSERT_EQ(crypto(*device).getHwConfig(state), STATUS_OK) << drive;
    EXPECT_EQ(state, reported) << drive;
    EXPECT_EQ(codes(), std::vector<std::uint16_t>{expectedCode}) << drive;
    EXPECT_EQ(crypto(*device).checkCryptoAvailable(), reported == 3 ? STATUS_NOT_SUPPORTED : STATUS_OK) << drive;
  }
  m_kav->faults().add(sim::FaultRule::fail(sim::sense::invalidFieldInCdb()).onVendorCode(expectedCode));
  DWORD state = 0;
  EXPECT_EQ(crypto(*device).getHwConfig(state), STATUS_COMMUNICATION_FAILURE);
}

// A modulus least significant byte first from openssl's hex text.
Bytes modulusOf(const std::string& hex) {
  // Works on a copy so that the line ends openssl prints can be cut off before the hex digits are
  // decoded.
  std::string text = hex;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Two digits make one byte, so an odd count gets a leading zero: "ABC" becomes "0ABC", two
  // bytes. The result is reversed and filled up to 64 bytes.
  return cryptotest::littleEndian(cryptotest::fromHex(text.size() % 2 ? "0" + text : text), 64);
}

// verifyExp3 takes a number, its claimed cube and the modulus. Openssl's public operation with
// exponent 3 supplies a correct cube, which is then spoiled one bit at a time.
TEST_F(KavCrypto, TheExponent3CheckAgreesWithOpensslOverItsFirst63Bytes) {
  CUFDImpl* device = plugged("4.30");
  ASSERT_NE(device, nullptr);
  kav::CCryptoImpl& service = crypto(*device);
  Workdir dir;
  const cryptotest::OpensslRsaKey key = cryptotest::OpensslRsaKey::make(dir, "k", 3);
  ASSERT_EQ(key.modulus.size(), 64u);
  std::mt19937 engine(3);
  Bytes x = cryptotest::randomBytes(engine, 64);
  x[63] = 0;
  const Bytes cube = key.raw(dir, "-encrypt", x);
  ASSERT_EQ(cube.size(), 64u);
  EXPECT_EQ(service.verifyExp3(x.data(), cube.data(), key.modulus.data()), STATUS_OK);
  // The first, a middle and the last of the compared bytes 0 to 62.
  for (const std::size_t byte : {0u, 31u, 62u}) {
    Bytes wrong = cube;
    wrong[byte] ^= 0x10;
    EXPECT_EQ(service.verifyExp3(x.data(), wrong.data(), key.modulus.data()), STATUS_ERROR) << byte;
  }
  Bytes last = cube;
  last[63] ^= 0x01;
  EXPECT_EQ(service.verifyExp3(x.data(), last.data(), key.modulus.data()), STATUS_OK) << "byte 63 is not compared";

  // A modulus below 2^504: a 500-bit prime.
  std::string prime;
  // The public operation needs only a modulus and an exponent, so a prime will do as modulus. 500
  // bits fit into 63 bytes, which leaves byte 63 zero.
  ASSERT_EQ(dir.openssl("prime -generate -bits 500 -hex", &prime), 0) << prime;
  const Bytes small = modulusOf(prime);
  ASSERT_TRUE(cryptotest::writePublicKey(dir, "small", small, 3));
  Bytes y = cryptotest::randomBytes(engine, 63);
  // Leaves y below 2^496, under a 500-bit modulus, whose value is at least 2^499.
  y[62] = 0;
  Bytes smallCube = cryptotest::rawPublic(dir, "small", y);
  ASSERT_EQ(smallCube.size(), 63u);
  // Openssl works in 63 bytes for this modulus, the service in 64. A zero added at the most
  // significant end leaves both values unchanged.
  y.push_back(0);
  smallCube.push_back(0);
  EXPECT_EQ(service.verifyExp3(y.data(), smallCube.data(), small.data()), STATUS_OK);

  // Byte 0 is the least significant, so clearing its lowest bit makes the modulus even. Even and
  // zero moduli are refused as wrong parameters, not reported as a failed comparison.
  Bytes even = key.modulus;
  even[0] &= 0xFE;
  const Bytes zero(64, 0);
  EXPECT_EQ(service.verifyExp3(x.data(), cube.data(), even.data()), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(service.verifyExp3(x.data(), cube.data(), zero.data()), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(service.verifyExp3(nullptr, cube.data(), key.modulus.data()), STATUS_WRONG_PARAMETERS);
}

// Operation 1 encrypts and operation 0 reverses it. A length of 1304 splits into 512 + 512 + 280
// bytes, and with the key in front of each round 536, 536 and 304 bytes go out.
TEST_F(KavCrypto, TokensGoInRoundsOf512ThatOpensslAgreesWith) {
  CUFDImpl* device = plugged("4.30");
  ASSERT_NE(device, nullptr);
  kav::CCryptoImpl& service = crypto(*device);
  setCryptoState(1);
  std::mt19937 engine(5);
  const Bytes plain = cryptotest::randomBytes(engine, 1304);
  Bytes cipher(1304), back(1304);
  const Bytes key = tokenKey();
  // 1300 is not a multiple of the 8-byte DES block, so the call is refused before any token
  // command goes out.
  EXPECT_EQ(service.runTokenOperation1(key.data(), plain.data(), cipher.data(), 1300), STATUS_WRONG_PARAMETERS);
  EXPECT_TRUE(lengthsOf(kToken).empty());
  ASSERT_EQ(service.runTokenOperation1(key.data(), plain.data(), cipher.data(), 1304), STATUS_OK);
  EXPECT_EQ(lengthsOf(kToken), (std::vector<std::uint32_t>{536, 536, 304})) << "24 key bytes in front";
  EXPECT_EQ(lengthsOf(kTokenResult), (std::vector<std::uint32_t>{512, 512, 280}));
  ASSERT_EQ(service.runTokenOperation0(key.data(), cipher.data(), back.data(), 1304), STATUS_OK);
  EXPECT_EQ(back, plain);

  Workdir dir;
  dir.write("plain.bin", plain);
  std::string output;
  // des-ede3 without a mode is ECB: blocks do not depend on each other, so one openssl run over
  // all 1304 bytes can equal three separate rounds. Without -nopad openssl would append a block.
  ASSERT_EQ(dir.openssl("enc -des-ede3 -nopad -K " + cryptotest::toHex(key) + " -in plain.bin -out des.bin",
                        &output),
            0)
      << output;
  EXPECT_EQ(dir.read("des.bin"), cipher);

  // The token itself is accepted and only fetching its result fails.
  m_kav->faults().add(sim::FaultRule::fail(sim::sense::invalidFieldInCdb()).onVendorCode(kTokenResult));
  EXPECT_EQ(service.runTokenOperation1(key.data(), plain.data(), cipher.data(), 1304),
            STATUS_COMMUNICATION_FAILURE);
}

TEST_F(KavCrypto, TheCryptoStateDecidesWhatATokenMayBe) {
  CUFDImpl* device = plugged("3.0");
  ASSERT_NE(device, nullptr);
  kav::CCryptoImpl& service = crypto(*device);
  const Bytes key = tokenKey();
  const Bytes in(2048, 0x5A);
  Bytes out(2048);
  // Rounds counts the kToken commands sent. State 0 takes 1024 as two full rounds but refuses
  // 1000; state 2 takes 1000 as 512 + 488 but refuses 12, which is no multiple of 8. A refused
  // case must send nothing.
  const struct {
    std::uint32_t state;
    const BYTE* key;
    LONG length;
    STATUS status;
    std::size_t rounds;
  } cases[] = {
      {0, key.data(), 1000, STATUS_WRONG_PARAMETERS, 0}, {0, key.data(), 1024, STATUS_OK, 2},
      {2, key.data(), 1000, STATUS_OK, 2},               {2, key.data(), 12, STATUS_WRONG_PARAMETERS, 0},
      {1, nullptr, 512, STATUS_WRONG_PARAMETERS, 0},     {1, key.data(), 0, STATUS_WRONG_PARAMETERS, 0},
      {1, key.data(), -8, STATUS_WRONG_PARAMETERS, 0},   {3, key.data(), 512, STATUS_NOT_SUPPORTED, 0},
      {9, key.data(), 512, STATUS_NOT_SUPPORTED, 0},
  };
  for (const auto& c : cases) {
    setCryptoState(c.state);
    m_kav->journal().clear();
    EXPECT_EQ(service.processEncryptionToken(1, c.key, in.data(), out.data(), c.length), c.status)
        << c.state << " " << c.length;
    EXPECT_EQ(lengthsOf(kToken).size(), c.rounds) << c.state << " " << c.length;
  }
}

TEST_F(KavCrypto, RandomNumbersTakeWholeRepliesAndThePartOfTheLast) {
  CUFDImpl* device = plugged("4.30");
  ASSERT_NE(device, nullptr);
  kav::CCryptoImpl& service = crypto(*device);
  // Two replies' worth of 64 bytes, each byte equal to its position, so a skipped or repeated
  // piece shows.
  Bytes stream(128);
  std::iota(stream.begin(), stream.end(), 0);
  m_kav->setRandomStream(stream);
  // 0xEE does not occur in the stream, so a byte left unwritten would fail the comparison.
  Bytes out(100, 0xEE);
  ASSERT_EQ(service.getRandom(out.data(), 100), STATUS_OK);
  EXPECT_EQ(out, Bytes(stream.begin(), stream.begin() + 100)) << "the last 36 are the second reply's first";
  EXPECT_EQ(codes(), (std::vector<std::uint16_t>{kRandom, kRandom}));
  // The two replies used up all 128 bytes, so the stream starts over at its first byte.
  ASSERT_EQ(service.getRandomGated(out.data(), 10), STATUS_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), Bytes(stream.begin(), stream.begin() + 10));

  m_kav->journal().clear();
  for (const LONG length : {0, -1}) {
    EXPECT_EQ(service.getRandom(out.data(), length), STATUS_WRONG_PARAMETERS) << length;
    EXPECT_EQ(service.getRandomGated(out.data(), length), STATUS_WRONG_PARAMETERS) << length;
  }
  EXPECT_EQ(service.getRandom(nullptr, 8), STATUS_WRONG_PARAMETERS);
  EXPECT_TRUE(codes().empty());
  // 100 bytes need two requests; the first passes and the second fails, which must fail the whole
  // call.
  m_kav->faults().add(sim::FaultRule::fail(sim::sense::invalidFieldInCdb()).onVendorCode(kRandom).after(1));
  EXPECT_EQ(service.getRandom(out.data(), 100), STATUS_COMMUNICATION_FAILURE);
}

TEST_F(KavCrypto, RandomNumbersAreGatedBelow43) {
  CUFDImpl* device = plugged("3.0");
  ASSERT_NE(device, nullptr);
  Bytes out(64);
  EXPECT_EQ(crypto(*device).getRandomGated(out.data(), 64), STATUS_NOT_SUPPORTED);
  EXPECT_TRUE(codes().empty());
}

TEST_F(KavCrypto, ACloneKeepsTheLockAfterItsOriginalIsGone) {
  CUFDImpl* device = plugged("4.30");
  ASSERT_NE(device, nullptr);
  auto original = std::make_unique<kav::CCryptoImpl>(device);
  std::unique_ptr<CKAVAPI> copy = original->clone();
  // From here on the clone must work without anything that only the original owned.
  original.reset();
  auto& clone = dynamic_cast<kav::CCryptoImpl&>(*copy);
  setCryptoState(1);
  const Bytes key = tokenKey();
  const Bytes in(16, 1);
  Bytes out(16);
  EXPECT_EQ(clone.runTokenOperation1(key.data(), in.data(), out.data(), 16), STATUS_OK);
  Bytes one(64, 0);
  one[0] = 1;
  // An odd modulus, as verifyExp3 demands, and far above 1, so the cube stays 1 after reduction.
  const Bytes odd(64, 0x01);
  EXPECT_EQ(clone.verifyExp3(one.data(), one.data(), odd.data()), STATUS_OK) << "1^3 mod n is 1";
}

TEST_F(KavCrypto, AChallengeWaitsForASessionOpenInAnotherThread) {
  CUFDImpl* device = plugged("4.30");
  ASSERT_NE(device, nullptr);
  CKAVSecureSession session(device);
  ASSERT_TRUE(session.open());
  m_kav->journal().clear();
  // Holds the main thread until the other one is about to ask. It cannot show that the call is
  // already waiting, but the expected order holds either way, because the session stays open until
  // close.
  std::promise<void> started;
  STATUS challenged = STATUS_ERROR;
  std::thread other([&] {
    const Bytes challenge(64, 0x21);
    Bytes answer(64);
    started.set_value();
    challenged = crypto(*device).getChallenge(challenge.data(), answer.data());
  });
  started.get_future().wait();
  CKAVInitRndTwinsSecSessionCommand twins;
  EXPECT_TRUE(session.runCommand(twins)) << "the session is still the drive's";
  EXPECT_TRUE(session.close());
  // The status and the journal are read only after the join, when the other thread can no longer
  // change them.
  other.join();
  EXPECT_EQ(challenged, STATUS_OK);
  // The first kEnd comes from closing the session, the second from the challenge. No challenge
  // command may stand before the first.
  EXPECT_EQ(codes(), (std::vector<std::uint16_t>{kTwins, kEnd, kSetChallenge, kGetAnswer, kEnd}));
}

}  // namespace
