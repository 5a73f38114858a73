#include "ModularPower.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace sim {

namespace {

using Word = std::uint64_t;
using Wide = unsigned __int128;
constexpr std::size_t kNumberWords = kRsaBlock / sizeof(Word);

template <std::size_t W>
using Words = std::array<Word, W>;

// The low W words of a little-endian byte number.
template <std::size_t W>
Words<W> wordsOf(const RsaNumber& bytes) {
  Words<W> words{};
  for (std::size_t i = 0; i < W * sizeof(Word); ++i) words[i / sizeof(Word)] |= Word{bytes[i]} << (8 * (i % 8));
  return words;
}

template <std::size_t W>
RsaNumber bytesOf(const Words<W>& words) {
  RsaNumber bytes{};
  for (std::size_t i = 0; i < W * sizeof(Word); ++i) bytes[i] = static_cast<std::uint8_t>(words[i / 8] >> (8 * (i % 8)));
  return bytes;
}

// Whether the number fits in W words.
bool fitsIn(const RsaNumber& bytes, std::size_t words) {
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(words * sizeof(Word)), bytes.end(),
                     [](std::uint8_t b) { return b == 0; });
}

template <std::size_t W>
bool lessThan(const Words<W>& a, const Words<W>& b) {
  for (std::size_t i = W; i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i];
  return false;
}

// a -= b mod 2^(64W).
template <std::size_t W>
void subtract(Words<W>& a, const Words<W>& b) {
  Word borrow = 0;
  for (std::size_t i = 0; i < W; ++i) {
    const Wide d = Wide{a[i]} - b[i] - borrow;
    a[i] = static_cast<Word>(d);
    borrow = static_cast<Word>(d >> 64) & 1;
  }
}

// a += b mod 2^(64W); answers the carry.
template <std::size_t W>
bool add(Words<W>& a, const Words<W>& b) {
  Wide carry = 0;
  for (std::size_t i = 0; i < W; ++i) {
    const Wide s = Wide{a[i]} + b[i] + carry;
    a[i] = static_cast<Word>(s);
    carry = s >> 64;
  }
  return carry != 0;
}

// a = 2a mod m, for a below m.
template <std::size_t W>
void doubleMod(Words<W>& a, const Words<W>& m) {
  const Word carry = a[W - 1] >> 63;
  for (std::size_t i = W - 1; i > 0; --i) a[i] = a[i] << 1 | a[i - 1] >> 63;
  a[0] <<= 1;
  if (carry || !lessThan(a, m)) subtract(a, m);
}

// An odd modulus above 2 with what Montgomery multiplication needs, R = 2^(64W).
template <std::size_t W>
struct Modulus {
  explicit Modulus(const Words<W>& modulus) : n(modulus) {
    Word inverse = n[0];  // right to 3 bits for an odd n; each step doubles them
    for (int i = 0; i < 5; ++i) inverse *= 2 - n[0] * inverse;
    nPrime = 0 - inverse;
    // The highest power of two below n (an odd n above 1 is none), doubled up to R.
    std::size_t bits = 64 * W;
    while (!(n[(bits - 1) / 64] >> ((bits - 1) % 64) & 1)) --bits;
    one = {};
    one[(bits - 1) / 64] = Word{1} << ((bits - 1) % 64);
    for (std::size_t i = bits - 1; i < 64 * W; ++i) doubleMod(one, n);
    // 2R squared log2(64W) times is 2^(64W) R.
    r2 = one;
    doubleMod(r2, n);
    for (std::size_t k = 1; k < 64 * W; k *= 2) r2 = multiply(r2, r2);
    r3 = multiply(r2, r2);
  }

  // a x b / R mod n, for a below R and b below n. Unrolled: a third fewer
  // instructions than the loops.
  Words<W> multiply(const Words<W>& a, const Words<W>& b) const {
    std::array<Word, W + 1> t{};
#pragma GCC unroll 8
    for (std::size_t i = 0; i < W; ++i) {
      Wide s = Wide{a[0]} * b[i] + t[0];
      Word c1 = static_cast<Word>(s >> 64);
      const Word low = static_cast<Word>(s);
      const Word m = low * nPrime;
      Wide r = Wide{m} * n[0] + low;
      Word c2 = static_cast<Word>(r >> 64);
#pragma GCC unroll 8
      for (std::size_t j = 1; j < W; ++j) {
        s = Wide{a[j]} * b[i] + t[j] + c1;
        c1 = static_cast<Word>(s >> 64);
        r = Wide{m} * n[j] + static_cast<Word>(s) + c2;
        c2 = static_cast<Word>(r >> 64);
        t[j - 1] = static_cast<Word>(r);
      }
      s = Wide{t[W]} + c1 + c2;
      t[W - 1] = static_cast<Word>(s);
      t[W] = static_cast<Word>(s >> 64);
    }
    Words<W> out;
    std::copy_n(t.begin(), W, out.begin());
    if (t[W] || !lessThan(out, n)) subtract(out, n);
    return out;
  }

  // x R mod n for any number of 2W words, least significant first.
  Words<W> montgomeryOf(const Word* x) const {
    Words<W> low, high;
    std::copy_n(x, W, low.begin());
    std::copy_n(x + W, W, high.begin());
    Words<W> sum = multiply(low, r2);
    const Words<W> top = multiply(high, r3);
    const bool carry = add(sum, top);
    if (carry || !lessThan(sum, n)) subtract(sum, n);
    return sum;
  }

  // (x R)^e mod n from x R mod n, the exponent's W words least significant
  // first; the answer in Montgomery form too.
  Words<W> power(const Words<W>& xR, const Words<W>& e) const {
    std::array<Words<W>, 16> table;
    table[0] = one;
    table[1] = xR;
    for (std::size_t i = 2; i < table.size(); ++i) table[i] = multiply(table[i - 1], table[1]);
    Words<W> acc = one;
    bool started = false;
    for (std::size_t i = W * 16; i-- > 0;) {
      const unsigned nibble = static_cast<unsigned>(e[i / 16] >> (4 * (i % 16))) & 0xF;
      if (started) {
        for (int s = 0; s < 4; ++s) acc = multiply(acc, acc);
        if (nibble) acc = multiply(acc, table[nibble]);
      } else if (nibble) {
        acc = table[nibble];
        started = true;
      }
    }
    return acc;
  }

  Words<W> n;
  Word nPrime;
  Words<W> one;  // R mod n
  Words<W> r2;   // R^2 mod n
  Words<W> r3;   // R^3 mod n
};

template <std::size_t W>
RsaNumber crtPowerIn(const RsaNumber& x, const DeviceKey& key) {
  const Modulus<W> p(wordsOf<W>(key.p)), q(wordsOf<W>(key.q));
  std::array<Word, 2 * W> xWords{};
  const Words<kNumberWords> all = wordsOf<kNumberWords>(x);
  std::copy_n(all.begin(), kNumberWords, xWords.begin());
  const Words<W> m1R = p.power(p.montgomeryOf(xWords.data()), wordsOf<W>(key.dp));
  const Words<W> m2R = q.power(q.montgomeryOf(xWords.data()), wordsOf<W>(key.dq));
  Words<W> unit{};
  unit[0] = 1;
  const Words<W> m2 = q.multiply(m2R, unit);

  // h = (m1 - m2) / q mod p, in Montgomery form until the last product.
  std::array<Word, 2 * W> m2Words{};
  std::copy_n(m2.begin(), W, m2Words.begin());
  const Words<W> m2pR = p.montgomeryOf(m2Words.data());
  Words<W> differenceR = m1R;
  subtract(differenceR, m2pR);
  if (lessThan(m1R, m2pR)) add(differenceR, p.n);
  const Words<W> h = p.multiply(differenceR, wordsOf<W>(key.qInverse));

  // m2 + h q, below pq.
  std::array<Word, 2 * W> m{};
  std::copy_n(m2.begin(), W, m.begin());
  for (std::size_t i = 0; i < W; ++i) {
    Wide carry = 0;
    for (std::size_t j = 0; j < W; ++j) {
      const Wide s = Wide{h[i]} * q.n[j] + m[i + j] + carry;
      m[i + j] = static_cast<Word>(s);
      carry = s >> 64;
    }
    m[i + W] = static_cast<Word>(carry);
  }
  Words<kNumberWords> result{};
  std::copy_n(m.begin(), std::min(m.size(), result.size()), result.begin());
  return bytesOf(result);
}

bool isOddAboveTwo(const RsaNumber& number) {
  return (number[0] & 1) && (number[0] > 1 || std::any_of(number.begin() + 1, number.end(), [](std::uint8_t b) {
                               return b != 0;
                             }));
}

}  // namespace

RsaNumber crtPower(const RsaNumber& x, const DeviceKey& key) {
  constexpr std::size_t kHalf = kNumberWords / 2;
  if (!isOddAboveTwo(key.p) || !isOddAboveTwo(key.q)) return {};
  if (fitsIn(key.p, kHalf) && fitsIn(key.q, kHalf)) return crtPowerIn<kHalf>(x, key);
  return crtPowerIn<kNumberWords>(x, key);
}

}  // namespace sim
