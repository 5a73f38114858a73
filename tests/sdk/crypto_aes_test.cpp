// Holds the session cipher against the AES-128 vectors of the standards, against
// openssl over random keys and sizes, and against contexts that live at once.
#include <condition_variable>
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "CryptoTestSupport.h"
#include "TestSupport.h"
#include "crypto/Rijndeal.h"
#include "logger/Log.h"

using namespace vorn;
using cryptotest::Bytes;
using cryptotest::fromHex;
using cryptotest::toHex;

namespace {

struct VectorCase {
  const char* name;
  const char* key;
  const char* plain;
  const char* cipher;
};

// The second entry holds four blocks, so it also covers several blocks in one call.
const VectorCase VECTORS[] = {
    {"FIPS-197 C.1", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"SP 800-38A F.1.1/F.1.2", "2b7e151628aed2a6abf7158809cf4f3c",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
};

// Takes the data by value and encrypts that copy in place, so the caller's bytes stay as they
// were.
Bytes encrypted(const Bytes& key, Bytes data) {
  CRijndeal(key.data()).encrypt(data.data(), data.data(), static_cast<DWORD>(data.size()));
  return data;
}

Bytes decrypted(const Bytes& key, Bytes data) {
  CRijndeal(key.data()).decrypt(data.data(), data.data(), static_cast<DWORD>(data.size()));
  return data;
}

// Failed checks of the log, as "%M" texts.
class AlertRecorder {
 public:
  AlertRecorder() {
    // Not freed, because the logger keeps using the output after this object is gone. It is
    // registered once, since a second registration would record each alert twice.
    static sdktest::RecordingOutput& output = *new sdktest::RecordingOutput;  // registered for good
    static bool added = false;
    CLogHandler& logger = CLogHandlerSingleton::instance();
    if (!added) logger.addOutput("crypto aes test", &output, LOG_ALERT);
    added = true;
    logger.setMask(LOG_ALERT);
    // With the bare message as the pattern, tests can expect an alert's text to begin at position
    // 0.
    logger.setPattern("%M");
    m_output = &output;
    m_output->lines.clear();
  }
  const std::vector<std::wstring>& lines() const { return m_output->lines; }

 private:
  sdktest::RecordingOutput* m_output;
};

}  // namespace

TEST(RijndealTest, ReproducesTheStandardsVectorsBothWays) {
  for (const auto& c : VECTORS) {
    SCOPED_TRACE(c.name);
    const Bytes key = fromHex(c.key);
    EXPECT_EQ(toHex(encrypted(key, fromHex(c.plain))), c.cipher);
    EXPECT_EQ(toHex(decrypted(key, fromHex(c.cipher))), c.plain);
  }
}

TEST(RijndealTest, MatchesOpensslOverWholeBlocksAndLeavesTheTail) {
  cryptotest::Workdir dir;
  // A fixed seed repeats the same keys and data on each run, so a failure can be reproduced.
  std::mt19937 engine(24);
  const std::size_t SIZES[] = {0, 16, 2048, 17, 31};
  for (std::size_t size : SIZES) {
    SCOPED_TRACE(size);
    const Bytes key = cryptotest::randomBytes(engine, 16);
    const Bytes plain = cryptotest::randomBytes(engine, size);
    // Rounds down to full blocks: 17 and 31 both give 16, and 0 stays 0.
    const std::size_t whole = size / 16 * 16;
    dir.write("plain", Bytes(plain.begin(), plain.begin() + whole));
    // Without -nopad openssl would append a padding block, and its output would be longer than the
    // cipher's.
    ASSERT_EQ(dir.openssl("enc -aes-128-ecb -nopad -K " + toHex(key) + " -in plain -out cipher"), 0);
    Bytes expected = dir.read("cipher");
    ASSERT_EQ(expected.size(), whole);
    // The bytes after the last full block are expected to come through as plain text.
    expected.insert(expected.end(), plain.begin() + whole, plain.end());

    const Bytes cipher = encrypted(key, plain);
    EXPECT_EQ(toHex(cipher), toHex(expected));
    EXPECT_EQ(toHex(decrypted(key, cipher)), toHex(plain));
  }
}

// Of 64 bytes 48 are processed. The last 16 must keep what each buffer held before: plain text in
// place, the filler 0xA5 in the separate one.
TEST(RijndealTest, InPlaceEqualsOutOfPlaceAndNothingPastTheSizeIsTouched) {
  std::mt19937 engine(7);
  const Bytes key = cryptotest::randomBytes(engine, 16);
  const Bytes plain = cryptotest::randomBytes(engine, 64);
  CRijndeal cipher(key.data());

  Bytes inPlace = plain;
  cipher.encrypt(inPlace.data(), inPlace.data(), 48);
  Bytes outOfPlace(64, 0xA5);
  cipher.encrypt(plain.data(), outOfPlace.data(), 48);
  EXPECT_EQ(toHex(inPlace.data(), 48), toHex(outOfPlace.data(), 48));
  EXPECT_EQ(toHex(inPlace.data() + 48, 16), toHex(plain.data() + 48, 16));
  EXPECT_EQ(toHex(outOfPlace.data() + 48, 16), "a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5");

  Bytes back(64, 0x5A);
  cipher.decrypt(outOfPlace.data(), back.data(), 48);
  EXPECT_EQ(toHex(back.data(), 48), toHex(plain.data(), 48));
  EXPECT_EQ(back[48], 0x5A);
}

// Each block is encrypted on its own, without chaining, so equal input blocks give equal output.
// The second check rules out a cipher that merely copies its input.
TEST(RijndealTest, IdenticalBlocksGiveIdenticalBlocks) {
  const Bytes key(16, 0x42);
  const Bytes cipher = encrypted(key, Bytes(32, 0x11));
  EXPECT_EQ(toHex(cipher.data(), 16), toHex(cipher.data() + 16, 16));
  EXPECT_NE(toHex(cipher.data(), 16), toHex(Bytes(16, 0x11)));
}

TEST(RijndealTest, ReportsAPartialBlockAndANullKey) {
  AlertRecorder alerts;
  const Bytes key(16, 1);
  Bytes data(16, 0x33);
  // Zero is a multiple of 16, so an empty call raises no alert.
  CRijndeal(key.data()).encrypt(data.data(), data.data(), 0);
  EXPECT_EQ(data, Bytes(16, 0x33));
  EXPECT_TRUE(alerts.lines().empty());

  // 15 bytes contain no full block: the call raises one alert and leaves the data alone.
  CRijndeal(key.data()).encrypt(data.data(), data.data(), 15);
  EXPECT_EQ(data, Bytes(16, 0x33));
  ASSERT_EQ(alerts.lines().size(), 1u);
  EXPECT_EQ(alerts.lines()[0].find(L"kav_assert --- [size%16 == 0] ("), 0u);

  // Construction and both uses add one alert between them, and without a key the data passes
  // through unchanged.
  CRijndeal unkeyed(nullptr);
  unkeyed.encrypt(data.data(), data.data(), 16);
  unkeyed.decrypt(data.data(), data.data(), 16);
  EXPECT_EQ(data, Bytes(16, 0x33));
  ASSERT_EQ(alerts.lines().size(), 2u);
  EXPECT_EQ(alerts.lines()[1].find(L"kav_assert --- [key != nullptr] ("), 0u);
}

// Turns 0 and 1 build the two contexts; after that one thread encrypts on the even turns and the
// other on the odd ones. A key shared between contexts would show as a mismatch with Crypto++.
TEST(RijndealTest, ContextsThatLiveAtOnceKeepTheirOwnKeys) {
  // Two threads take turns: each context is made before either is used, and
  // every use of one falls between uses of the other.
  std::mutex mutex;
  std::condition_variable turnChanged;
  int turn = 0;
  const int STEPS = 40;
  auto worker = [&](int self, BYTE keyByte, std::vector<bool>* matches) {
    const Bytes key(16, keyByte);
    CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption reference(key.data(), key.size());
    // The lock is held while working and released in wait(), so the contexts are used strictly in
    // turn.
    std::unique_lock<std::mutex> lock(mutex);
    turnChanged.wait(lock, [&] { return turn == self; });
    CRijndeal cipher(key.data());
    ++turn;
    turnChanged.notify_all();
    // Worker 0 takes turns 2, 4 to 38 and worker 1 takes 3, 5 to 39, which makes 19 each.
    for (int step = 2 + self; step < STEPS; step += 2) {
      turnChanged.wait(lock, [&] { return turn == step; });
      Bytes data(32, static_cast<BYTE>(step));
      Bytes expected(32);
      // The reference has to run first, because the cipher then overwrites data in place.
      reference.ProcessData(expected.data(), data.data(), data.size());
      cipher.encrypt(data.data(), data.data(), 32);
      matches->push_back(data == expected);
      ++turn;
      turnChanged.notify_all();
    }
  };
  std::vector<bool> first, second;
  std::thread a(worker, 0, BYTE{0x01}, &first);
  std::thread b(worker, 1, BYTE{0x02}, &second);
  a.join();
  b.join();
  // Comparing whole vectors checks the number of steps too: 40 / 2 - 1 = 19 matches.
  EXPECT_EQ(first, std::vector<bool>(STEPS / 2 - 1, true));
  EXPECT_EQ(second, std::vector<bool>(STEPS / 2 - 1, true));
}
