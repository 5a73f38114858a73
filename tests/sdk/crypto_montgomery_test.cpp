// Holds the 32-bit word library and its x^3 mod n against openssl's raw RSA and
// Crypto++'s modular exponentiation, on the SDK's moduli and on others.
#include <cryptopp/integer.h>
#include <cryptopp/osrng.h>
#include <cstring>
#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "crypto/Montgomery.h"

using namespace vorn;
using cryptotest::Bytes;
using CryptoPP::Integer;

namespace {

using Words = std::array<DWORD, RSA_WORD_COUNT>;

// The words start at zero, so a short input leaves the high words clear and a long one loses its
// top bytes. The plain copy relies on a little-endian host: bytes 05 01 00 00 become the word
// 0x105.
Words toWords(const Bytes& littleEndian) {
  Words words{};
  std::memcpy(words.data(), littleEndian.data(), std::min(littleEndian.size(), sizeof(words)));
  return words;
}

Bytes toBytes(const Words& words) {
  Bytes bytes(sizeof(words));
  std::memcpy(bytes.data(), words.data(), sizeof(words));
  return bytes;
}

Words toWords(const Integer& value) {
  Words words{};
  for (unsigned i = 0; i < RSA_WORD_COUNT; ++i) words[i] = static_cast<DWORD>(value.GetBits(32 * i, 32));
  return words;
}

Integer number(const Words& words) {
  const Bytes bytes = toBytes(words);
  return Integer(bytes.data(), bytes.size(), Integer::UNSIGNED, CryptoPP::LITTLE_ENDIAN_ORDER);
}

Words cube(const Words& x, const Words& n) {
  Words out{};
  // A word that the library leaves unwritten keeps this pattern and fails the comparison; a zero
  // could pass for the top of a small result.
  out.fill(0xEEEEEEEE);
  EXPECT_TRUE(RsaPublicEncryptExp3(x.data(), n.data(), out.data()));
  return out;
}

}  // namespace

TEST(MontgomeryTest, InverseWordAnswersMinusTheInverse) {
  EXPECT_EQ(MontgomeryInverseWord(1), 0xFFFFFFFFu);
  EXPECT_EQ(MontgomeryInverseWord(0xFFFFFFFF), 1u);
  std::mt19937 engine(32);
  for (int i = 0; i < 1000; ++i) {
    // Only odd words have an inverse modulo 2^32. The word times its answer must be -1, which is
    // 0xFFFFFFFF.
    const DWORD w = static_cast<DWORD>(engine()) | 1;
    EXPECT_EQ(static_cast<DWORD>(MontgomeryInverseWord(w) * w), 0xFFFFFFFFu) << w;
  }
}

TEST(MontgomeryTest, CubeEqualsOpensslsRawPublicOperation) {
  cryptotest::Workdir dir;
  const auto key = cryptotest::OpensslRsaKey::make(dir, "key", 3);
  ASSERT_EQ(key.modulus.size(), 64u);
  std::mt19937 engine(3);
  for (int i = 0; i < 4; ++i) {
    Bytes x = cryptotest::randomBytes(engine, 64);
    // Holds the top byte to at most half of the modulus's, so x stays below n as openssl's raw
    // operation demands: 0xC5 allows at most 0x62.
    x[63] &= key.modulus[63] >> 1;
    EXPECT_EQ(cryptotest::toHex(toBytes(cube(toWords(x), toWords(key.modulus)))),
              cryptotest::toHex(key.raw(dir, "-encrypt", x)));
  }
}

TEST(MontgomeryTest, CubeEqualsPlainArithmeticForAnyXAndAnyOddModulus) {
  CryptoPP::AutoSeededRandomPool pool;
  // Edges of the word layout: all bits set, a modulus of one word, the modulus 1 that leaves 0 for
  // every x, and 2^480 + 5, whose top word is just 1.
  std::vector<Integer> moduli = {Integer::Power2(512) - 1, Integer(3), Integer::One(), Integer::Power2(511) + 1,
                                 Integer::Power2(511) - 1, Integer::Power2(480) + 5};
  for (unsigned bits : {511u, 500u, 300u, 33u, 32u, 17u}) moduli.push_back(Integer(pool, bits) | 1);
  // A random number of 512 bits may come out shorter, so bit 511 is set to fill the top word and
  // bit 0 to make it odd.
  for (int i = 0; i < 4; ++i) moduli.push_back(Integer(pool, 512) | Integer::Power2(511) | 1);
  // x need not be below n: 2^512 - 1 is at least as large as each modulus here, and with the
  // modulus 2^512 - 1 the cube is 0.
  const std::vector<Integer> xs = {Integer::Zero(), Integer::One(), Integer::Power2(512) - 1, Integer(pool, 512),
                                   Integer(pool, 200)};
  for (const Integer& n : moduli) {
    for (const Integer& x : xs) {
      SCOPED_TRACE("n = " + CryptoPP::IntToString(n, 16) + ", x = " + CryptoPP::IntToString(x, 16));
      EXPECT_EQ(number(cube(toWords(x), toWords(n))), a_exp_b_mod_c(x, Integer(3), n));
    }
  }
}

TEST(MontgomeryTest, ExponentsOfSeveralWordsAndAResultOverItsInput) {
  CryptoPP::AutoSeededRandomPool pool;
  const Integer n = Integer(pool, 512) | Integer::Power2(511) | 1;
  const Integer x = Integer(pool, 512);
  // Bit 511 keeps the top exponent word from being zero, which MontgomeryExp refuses.
  const Integer e = Integer(pool, 512) | Integer::Power2(511);
  const Words nw = toWords(n), ew = toWords(e);
  Words r2{}, out = toWords(x);
  ASSERT_TRUE(MontgomeryR2(RSA_WORD_COUNT, nw.data(), r2.data()));
  // R is 2^512 at this width, so the factor R^2 mod n is 2^1024 mod n.
  EXPECT_EQ(number(r2), Integer::Power2(1024) % n);
  ASSERT_TRUE(MontgomeryExp(out.data(), nw.data(), r2.data(), RSA_WORD_COUNT, ew.data(), RSA_WORD_COUNT, out.data(),
                            MontgomeryInverseWord(nw[0])));
  EXPECT_EQ(number(out), a_exp_b_mod_c(x, e, n));
}

TEST(MontgomeryTest, RefusesEvenOrZeroModuliAndExponentsWithoutATopWord) {
  const Words x = toWords(Integer(12345));
  for (const Integer& n : {Integer::Zero(), Integer(2), Integer::Power2(511)}) {
    Words out{};
    out.fill(0xEEEEEEEE);
    EXPECT_FALSE(RsaPublicEncryptExp3(x.data(), toWords(n).data(), out.data()));
    EXPECT_EQ(out[0], 0xEEEEEEEEu);
  }
  const Words n = toWords(Integer(1000003)), zero{};
  Words r2{}, out{};
  EXPECT_FALSE(MontgomeryR2(RSA_WORD_COUNT, zero.data(), r2.data()));
  EXPECT_FALSE(MontgomeryR2(0, n.data(), r2.data()));
  ASSERT_TRUE(MontgomeryR2(RSA_WORD_COUNT, n.data(), r2.data()));
  const DWORD e[2] = {3, 0};
  // The value is 3, but a count of 2 makes the zero word the top one. The next call has no
  // exponent words at all.
  EXPECT_FALSE(MontgomeryExp(x.data(), n.data(), r2.data(), RSA_WORD_COUNT, e, 2, out.data(), 0));
  EXPECT_FALSE(MontgomeryExp(x.data(), n.data(), r2.data(), RSA_WORD_COUNT, e, 0, out.data(), 0));
}

TEST(MontgomeryTest, CompareIgnoresLeadingZeroWords) {
  const DWORD a[3] = {5, 1, 0}, b[2] = {5, 1}, c[2] = {6, 1}, d[1] = {0xFFFFFFFF};
  struct Case {
    const DWORD* left;
    DWORD leftCount;
    const DWORD* right;
    DWORD rightCount;
    int answer;
  };
  // Answers are 1 for left greater, 2 for equal, 3 for left smaller and -1 when a count is 0. Both
  // a and b stand for 2^32 + 5, so a beats d although its low word is smaller.
  const Case CASES[] = {{a, 3, b, 2, 2}, {a, 3, c, 2, 3}, {c, 2, a, 3, 1}, {a, 3, d, 1, 1},
                        {d, 1, b, 2, 3}, {a, 0, b, 2, -1}, {a, 3, b, 0, -1}};
  for (const auto& c : CASES) EXPECT_EQ(WordsCompare(c.left, c.leftCount, c.right, c.rightCount), c.answer);
}

TEST(MontgomeryTest, ShiftsAnswerTheBitsShiftedOut) {
  const DWORD a[2] = {0x80000001, 0xC0000003};
  DWORD out[2];
  EXPECT_EQ(WordsShiftLeft(out, a, 2, 1), 1u);
  EXPECT_EQ(out[0], 0x00000002u);
  EXPECT_EQ(out[1], 0x80000007u);
  // The four bits shifted out, 0001, come back at the top of the answer. The 3 at the bottom of
  // the high word moves to the top of the low one: 0x08000000 | 0x30000000.
  EXPECT_EQ(WordsShiftRight(out, a, 2, 4), 0x10000000u);
  EXPECT_EQ(out[0], 0x38000000u);
  EXPECT_EQ(out[1], 0x0C000000u);
  EXPECT_EQ(WordsShiftLeft(out, a, 2, 0), 0u);
  EXPECT_EQ(out[1], 0xC0000003u);
}
