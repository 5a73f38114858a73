// Holds the SDK's RSA against openssl: keys made here pass openssl's key check,
// and the public and private operations equal openssl's raw ones on its keys.
#include <cryptopp/integer.h>
#include <gtest/gtest.h>
#include <set>
#include <thread>

#include "CryptoTestSupport.h"
#include "crypto/HostRandom.h"
#include "crypto/NumberBytes.h"
#include "crypto/Rsa.h"
#include "crypto/RsaKeyComponents.h"

using namespace vorn;
using cryptotest::Bytes;
using cryptotest::OpensslRsaKey;
using cryptotest::toHex;
using CryptoPP::Integer;

namespace {

Integer number(const Bytes& littleEndian) { return DecodeNumber(littleEndian.data(), littleEndian.size()); }

// openssl's INTEGER syntax reads digits as decimal unless they start with 0x.
std::string hexNumber(const Integer& value) { return "0x" + CryptoPP::IntToString(value, 16); }

struct ExponentCase {
  const char* name;
  Bytes bytes;
};

// Exponents are least significant byte first. The last one is as long as the modulus itself.
const ExponentCase EXPONENTS[] = {
    {"3", {0x03}},
    {"65537", {0x01, 0x00, 0x01}},
    {"64 bytes of 0x01", Bytes(64, 0x01)},
};

// A number below n with the top `zeroBytes` bytes clear (least significant first).
Bytes below(std::mt19937& engine, const Bytes& n, std::size_t zeroBytes) {
  Bytes x = cryptotest::randomBytes(engine, 64);
  for (std::size_t i = 64 - zeroBytes; i < 64; ++i) x[i] = 0;
  // At most half of n's top byte is left, which puts x below n whatever the lower bytes are. It
  // comes after the clearing loop and can only clear further bits.
  x[63] &= n[63] >> 1;
  return x;
}

}  // namespace

TEST(RsaKeyPairTest, KeysMadeHerePassOpensslsCheck) {
  cryptotest::Workdir dir;
  for (const auto& c : EXPONENTS) {
    SCOPED_TRACE(c.name);
    Bytes n(64), blob(160);
    ASSERT_TRUE(RsaGenerateKeyPair(n.data(), blob.data(), c.bytes.data(), static_cast<DWORD>(c.bytes.size()), true));
    EXPECT_GE(n[63], 0x80) << "a 512-bit modulus";

    CRsaKeyComponents key;
    key.importBlob(blob.data());
    const Integer e = number(c.bytes);
    const Integer& p = key.get(CRsaKeyComponents::P);
    const Integer& q = key.get(CRsaKeyComponents::Q);
    // The 160-byte blob is five numbers of 32 bytes and has no room for d, so it is worked out
    // here as the inverse of e modulo lcm(p - 1, q - 1). Dividing by the gcd first gives the lcm:
    // for p = 7 and q = 11 it is 6 / 2 * 10 = 30, and e = 7 then has d = 13.
    const Integer d = e.InverseMod((p - 1) / Integer::Gcd(p - 1, q - 1) * (q - 1));
    EXPECT_EQ(p * q, number(n));
    // A SEQUENCE is read by position, so the fields must stay in the order of PKCS#1's private
    // key. U goes in as coeff, which means it has to be the inverse of q modulo p and not the
    // other way round.
    dir.writeText("key.cnf", "asn1=SEQUENCE:rsa_key\n[rsa_key]\nversion=INTEGER:0\n"
                             "modulus=INTEGER:" + hexNumber(number(n)) + "\npubExp=INTEGER:" + hexNumber(e) +
                             "\nprivExp=INTEGER:" + hexNumber(d) + "\np=INTEGER:" + hexNumber(p) +
                             "\nq=INTEGER:" + hexNumber(q) +
                             "\ne1=INTEGER:" + hexNumber(key.get(CRsaKeyComponents::DP)) +
                             "\ne2=INTEGER:" + hexNumber(key.get(CRsaKeyComponents::DQ)) +
                             "\ncoeff=INTEGER:" + hexNumber(key.get(CRsaKeyComponents::U)) + "\n");
    std::string output;
    ASSERT_EQ(dir.openssl("asn1parse -genconf key.cnf -out key.der -noout", &output), 0) << output;
    EXPECT_EQ(dir.openssl("rsa -inform DER -in key.der -check -noout", &output), 0) << output;
    // Some openssl releases report a bad key and still exit with 0, so the text is checked as
    // well.
    EXPECT_NE(output.find("RSA key ok"), std::string::npos) << output;
  }
}

TEST(RsaKeyPairTest, RefusesEvenAndSmallExponentsAndWritesNothing) {
  // 2 and 65536 are even, 1 would leave every number as it is, and 0 is passed as no bytes at all
  // with a length of 0.
  const ExponentCase REFUSED[] = {{"2", {0x02}}, {"1", {0x01}}, {"0", {}}, {"65536", {0x00, 0x00, 0x01}}};
  for (const auto& c : REFUSED) {
    SCOPED_TRACE(c.name);
    Bytes n(64, 0xEE), blob(160, 0xEE);
    EXPECT_FALSE(RsaGenerateKeyPair(n.data(), blob.data(), c.bytes.data(), static_cast<DWORD>(c.bytes.size()), true));
    EXPECT_EQ(n, Bytes(64, 0xEE));
    EXPECT_EQ(blob, Bytes(160, 0xEE));
  }
}

TEST(RsaKeyPairTest, ThreadsMakingKeysAtOnceGetTheirOwnRandomness) {
  constexpr int THREADS = 4, KEYS = 2;
  // The vectors get their full size before any thread starts and each thread writes only its own
  // slots, so no lock is needed: thread 3 puts its second key in slot 3 * 2 + 1 = 7. Growing them
  // inside the threads would be a race.
  std::vector<Bytes> moduli(THREADS * KEYS), blobs(THREADS * KEYS), draws(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      const BYTE e = 3;
      for (int k = 0; k < KEYS; ++k) {
        Bytes& n = moduli[t * KEYS + k] = Bytes(64);
        Bytes& blob = blobs[t * KEYS + k] = Bytes(160);
        // A failure is passed on as an empty entry, which the size checks after the join report
        // from the main thread.
        if (!RsaGenerateKeyPair(n.data(), blob.data(), &e, 1, false)) n.clear();
      }
      draws[t] = Bytes(64);
      if (!HostRandomBytes(draws[t].data(), 64)) draws[t].clear();
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<Bytes> distinct;
  for (int i = 0; i < THREADS * KEYS; ++i) {
    ASSERT_EQ(moduli[i].size(), 64u);
    CRsaKeyComponents key;
    key.importBlob(blobs[i].data());
    EXPECT_EQ(key.get(CRsaKeyComponents::P) * key.get(CRsaKeyComponents::Q), number(moduli[i]));
    distinct.insert(moduli[i]);
  }
  for (const Bytes& draw : draws) {
    ASSERT_EQ(draw.size(), 64u);
    distinct.insert(draw);
  }
  // Eight moduli and four draws must give 12 different values. Threads that were handed the same
  // random bytes would make the set smaller.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(THREADS * KEYS + THREADS));
}

class RsaOpensslKeyTest : public testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    // Each test gets a fresh key from openssl. A failed assertion in SetUp keeps the test body
    // from running on a half-made one.
    key = OpensslRsaKey::make(dir, "key", GetParam());
    ASSERT_EQ(key.modulus.size(), 64u);
    exponent = GetParam() == 3 ? Bytes{0x03} : Bytes{0x01, 0x00, 0x01};
  }

  Bytes publicOp(const Bytes& x) {
    // Filled with 0xFF so that leading zero bytes of a short result must really be written.
    Bytes out(64, 0xFF);
    EXPECT_TRUE(RsaPublicEncrypt(x.data(), key.modulus.data(), exponent.data(), static_cast<DWORD>(exponent.size()),
                                 out.data()));
    return out;
  }
  Bytes privateOp(const Bytes& x) {
    Bytes out(64, 0xFF);
    // The blob holds no modulus, so n is handed over beside it.
    EXPECT_TRUE(RsaPrivateOp(x.data(), key.blob.data(), 160, key.modulus.data(), true, out.data()));
    return out;
  }

  cryptotest::Workdir dir;
  OpensslRsaKey key;
  Bytes exponent;
  // Seeded with the exponent, so the random bytes repeat from run to run, though the keys do not.
  std::mt19937 engine{GetParam()};
};

TEST_P(RsaOpensslKeyTest, OperationsEqualOpensslsRawOnes) {
  // One clear byte shortens the top word; nine clear two whole 32-bit words and a byte of the
  // next.
  for (std::size_t zeroBytes : {0, 1, 9}) {
    SCOPED_TRACE(zeroBytes);
    const Bytes x = below(engine, key.modulus, zeroBytes);
    EXPECT_EQ(toHex(privateOp(x)), toHex(key.raw(dir, "-sign", x)));
    EXPECT_EQ(toHex(publicOp(x)), toHex(key.raw(dir, "-encrypt", x)));
  }
}

// A random input gives a result with even one leading zero byte only about once in 256 tries, so
// the test works backwards: openssl turns the short y into an input whose result must be y.
TEST_P(RsaOpensslKeyTest, ResultsWithLeadingZeroBytesAreWrittenWhole) {
  // y with its top 40 bytes clear, and the numbers that each operation takes to it.
  const Bytes y = below(engine, key.modulus, 40);
  const Bytes signedY = key.raw(dir, "-sign", y);
  const Bytes encryptedY = key.raw(dir, "-encrypt", y);
  EXPECT_EQ(toHex(publicOp(signedY)), toHex(y));
  EXPECT_EQ(toHex(privateOp(encryptedY)), toHex(y));
}

TEST_P(RsaOpensslKeyTest, RoundTripsEveryNumberBelowTheModulus) {
  std::vector<Bytes> numbers = {Bytes(64, 0), below(engine, key.modulus, 0), below(engine, key.modulus, 63)};
  // n - 1 is the largest number allowed. It is -1 modulo n, so an odd exponent takes it to itself.
  // The low byte of an odd n is at least 1, so the decrement never borrows.
  Bytes nMinusOne = key.modulus;
  --nMinusOne[0];  // an odd modulus
  numbers.push_back(nMinusOne);
  for (const Bytes& x : numbers) {
    EXPECT_EQ(toHex(privateOp(publicOp(x))), toHex(x));
    EXPECT_EQ(toHex(publicOp(privateOp(x))), toHex(x));
  }
}

TEST_P(RsaOpensslKeyTest, RefusesAShortKeyAndAZeroModulusAndWritesNothing) {
  const Bytes x = below(engine, key.modulus, 0);
  Bytes out(64, 0xEE);
  EXPECT_FALSE(RsaPrivateOp(x.data(), key.blob.data(), 159, key.modulus.data(), true, out.data()));
  // One zero buffer serves as a key of the right length and as a modulus. All four calls share
  // out, so the one check at the end covers them all.
  const Bytes zero(160, 0);
  EXPECT_FALSE(RsaPrivateOp(x.data(), zero.data(), 160, key.modulus.data(), true, out.data()));
  EXPECT_FALSE(RsaPublicEncrypt(x.data(), zero.data(), exponent.data(), static_cast<DWORD>(exponent.size()), out.data()));
  EXPECT_FALSE(RsaPublicVerify(x.data(), zero.data(), exponent.data(), static_cast<DWORD>(exponent.size()), out.data()));
  EXPECT_EQ(out, Bytes(64, 0xEE));
}

// SetUp gives every value except 3 the bytes of 65537, so a further exponent here needs its own
// bytes there.
INSTANTIATE_TEST_SUITE_P(PublicExponents, RsaOpensslKeyTest, testing::Values(3u, 65537u));

TEST(RsaKeyComponentsTest, ShortComponentsFillTheirSlotsWithZerosAndReadBack) {
  CRsaKeyComponents key;
  const Integer values[] = {Integer("0xF1F2F3"), Integer::Zero(), Integer::Power2(255), Integer("0x01"),
                            Integer::Power2(256) - 1};
  // The slots are listed in blob order, 32 bytes each: P at 0, Q at 32, U at 64, DP at 96 and DQ
  // at 128.
  const CRsaKeyComponents::Index slots[] = {CRsaKeyComponents::P, CRsaKeyComponents::Q, CRsaKeyComponents::U,
                                            CRsaKeyComponents::DP, CRsaKeyComponents::DQ};
  for (int i = 0; i < 5; ++i) key.set(slots[i], values[i]);
  Bytes blob(160, 0xEE);
  ASSERT_TRUE(key.exportBlob(blob.data()));
  EXPECT_EQ(toHex(blob.data(), 32), "f3f2f1" + std::string(58, '0'));
  EXPECT_EQ(toHex(blob.data() + 32, 32), std::string(64, '0'));
  // 2^255 has a single bit, the top one of the slot's last byte.
  EXPECT_EQ(blob[64 + 31], 0x80);
  EXPECT_EQ(toHex(blob.data() + 96, 32), "01" + std::string(62, '0'));
  EXPECT_EQ(toHex(blob.data() + 128, 32), std::string(64, 'f'));

  CRsaKeyComponents back;
  back.importBlob(blob.data());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(back.get(slots[i]), values[i]);
}

TEST(RsaKeyComponentsTest, AComponentThatDoesNotFitIsRefusedNeverCut) {
  CRsaKeyComponents key;
  key.set(CRsaKeyComponents::DQ, Integer::Power2(256));
  Bytes blob(160, 0xEE);
  EXPECT_FALSE(key.exportBlob(blob.data()));
  // 2^256 needs 33 bytes. The refusal clears the whole blob, so the caller is not left with part
  // of a key.
  EXPECT_EQ(blob, Bytes(160, 0));

  // The two high zero bytes do not count: the number is 0x030201 and needs three bytes. A view of
  // two refuses it and, unlike the blob, leaves its memory and size as they were.
  key.importComponent(CRsaKeyComponents::N, Bytes{0x01, 0x02, 0x03, 0x00, 0x00}.data(), 5);
  Bytes room(3, 0xEE);
  CByteBuffer small(room.data(), 2);
  EXPECT_FALSE(key.exportComponent(CRsaKeyComponents::N, small));
  EXPECT_EQ(small.size(), 2u);
  EXPECT_EQ(room, Bytes(3, 0xEE));

  Bytes wide(8, 0xEE);
  CByteBuffer view(wide.data(), 8);
  ASSERT_TRUE(key.exportComponent(CRsaKeyComponents::N, view));
  // The export shrinks the view to the bytes it used and does not pad the rest.
  EXPECT_EQ(view.size(), 3u);
  EXPECT_EQ(wide, (Bytes{0x01, 0x02, 0x03, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}
