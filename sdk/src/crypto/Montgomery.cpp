#include "crypto/Montgomery.h"

#include <algorithm>
#include <cstdint>

#include "logger/Log.h"
#include "vorn/SecureBuffer.h"

namespace vorn {

namespace {

using Words = TSecureVector<DWORD>;

constexpr DWORD TOP_BIT = 0x80000000u;

// Adds `value` into the words from `at` up, as far as the carry goes.
void AddWordAt(DWORD* words, DWORD count, DWORD at, DWORD value) {
  for (; value != 0 && at < count; ++at) {
    words[at] += value;
    value = words[at] < value ? 1 : 0;
  }
}

// Leading zero bits of a nonzero number.
unsigned LeadingZeroBits(const DWORD* n, DWORD count) {
  unsigned bits = 0;
  DWORD top = count;
  while (n[top - 1] == 0) {
    --top;
    bits += 32;
  }
  for (DWORD word = n[top - 1]; (word & TOP_BIT) == 0; word <<= 1) ++bits;
  return bits;
}

// False for a shift by 0 (then out is a copy of a) or by 32 or more (a failed
// check; out is left as it is).
bool IsShiftWithinWord(DWORD* out, const DWORD* a, DWORD count, unsigned bits) {
  kav_assert(bits < 32);
  if (bits == 0 && out != a) std::copy(a, a + count, out);
  return bits != 0 && bits < 32;
}

}  // namespace

DWORD MontgomeryInverseWord(DWORD w) {
  DWORD r = 0;
  DWORD b = 1;
  for (int i = 0; i < 32; ++i) {
    r >>= 1;
    if (b & 1) {
      r |= TOP_BIT;
      b += w;
    }
    b >>= 1;
  }
  return r;
}

DWORD WordsMultiplyAdd(DWORD* acc, const DWORD* a, DWORD count, DWORD w) {
  std::uint64_t carry = 0;
  for (DWORD i = 0; i < count; ++i) {
    const std::uint64_t t = std::uint64_t{a[i]} * w + acc[i] + carry;
    acc[i] = static_cast<DWORD>(t);
    carry = t >> 32;
  }
  return static_cast<DWORD>(carry);
}

void WordsMultiplyAddShift(DWORD* acc, const DWORD* a, DWORD count, DWORD w) {
  AddWordAt(acc, count + 2, count, WordsMultiplyAdd(acc, a, count, w));
  std::copy(acc + 1, acc + count + 2, acc);
  acc[count + 1] = 0;
}

DWORD WordsMultiplySubtract(DWORD* acc, const DWORD* a, DWORD count, DWORD w) {
  std::uint64_t borrow = 0;
  for (DWORD i = 0; i < count; ++i) {
    const std::uint64_t product = std::uint64_t{a[i]} * w + borrow;
    const DWORD low = static_cast<DWORD>(product);
    borrow = (product >> 32) + (acc[i] < low ? 1 : 0);
    acc[i] -= low;
  }
  return static_cast<DWORD>(borrow);
}

DWORD WordsAdd(DWORD* out, const DWORD* a, const DWORD* b, DWORD count) {
  std::uint64_t carry = 0;
  for (DWORD i = 0; i < count; ++i) {
    const std::uint64_t t = std::uint64_t{a[i]} + b[i] + carry;
    out[i] = static_cast<DWORD>(t);
    carry = t >> 32;
  }
  return static_cast<DWORD>(carry);
}

DWORD WordsSubtract(DWORD* out, const DWORD* a, const DWORD* b, DWORD count) {
  DWORD borrow = 0;
  for (DWORD i = 0; i < count; ++i) {
    const std::uint64_t subtrahend = std::uint64_t{b[i]} + borrow;
    borrow = a[i] < subtrahend ? 1 : 0;
    out[i] = static_cast<DWORD>(a[i] - subtrahend);
  }
  return borrow;
}

int WordsCompare(const DWORD* a, DWORD aCount, const DWORD* b, DWORD bCount) {
  if (aCount == 0 || bCount == 0) return -1;
  while (aCount > 1 && a[aCount - 1] == 0) --aCount;
  while (bCount > 1 && b[bCount - 1] == 0) --bCount;
  if (aCount != bCount) return aCount > bCount ? 1 : 3;
  for (DWORD i = aCount; i-- > 0;)
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : 3;
  return 2;
}

DWORD WordsShiftLeft(DWORD* out, const DWORD* a, DWORD count, unsigned bits) {
  if (!IsShiftWithinWord(out, a, count, bits)) return 0;
  DWORD carry = 0;
  for (DWORD i = 0; i < count; ++i) {
    const DWORD word = a[i];
    out[i] = (word << bits) | carry;
    carry = word >> (32 - bits);
  }
  return carry;
}

DWORD WordsShiftRight(DWORD* out, const DWORD* a, DWORD count, unsigned bits) {
  if (!IsShiftWithinWord(out, a, count, bits)) return 0;
  DWORD carry = 0;
  for (DWORD i = count; i-- > 0;) {
    const DWORD word = a[i];
    out[i] = (word >> bits) | carry;
    carry = word << (32 - bits);
  }
  return carry;
}

void MontgomeryMultiply(DWORD* out, const DWORD* a, const DWORD* b, const DWORD* n, DWORD count, DWORD mPrime) {
  Words acc(count + 2, 0);
  for (DWORD i = 0; i < count; ++i) {
    AddWordAt(acc.data(), count + 2, count, WordsMultiplyAdd(acc.data(), b, count, a[i]));
    // m makes the lowest word zero, so nothing is lost with it.
    WordsMultiplyAddShift(acc.data(), n, count, acc[0] * mPrime);
  }
  if (acc[count] != 0 || WordsCompare(acc.data(), count, n, count) != 3) WordsSubtract(acc.data(), acc.data(), n, count);
  std::copy(acc.begin(), acc.begin() + count, out);
}

bool MontgomeryR2(DWORD count, const DWORD* n, DWORD* out) {
  if (count == 0 || std::all_of(n, n + count, [](DWORD word) { return word == 0; })) return false;

  // Long division needs a divisor with its top bit set: d = n x 2^shift.
  const unsigned shift = LeadingZeroBits(n, count);
  Words d(count, 0);
  std::copy(n, n + count - shift / 32, d.begin() + shift / 32);
  WordsShiftLeft(d.data(), d.data(), count, shift % 32);

  // acc = R - d, congruent to R; count times acc = acc x 2^32 mod d.
  Words acc(count + 1, 0);
  WordsSubtract(acc.data(), acc.data(), d.data(), count);
  const DWORD top = d[count - 1];
  for (DWORD round = 0; round < count; ++round) {
    std::copy_backward(acc.begin(), acc.end() - 1, acc.end());
    acc[0] = 0;
    const std::uint64_t high = (std::uint64_t{acc[count]} << 32) | acc[count - 1];
    const DWORD quotient = acc[count] == top ? 0xFFFFFFFFu : static_cast<DWORD>(high / top);
    // The estimate is at most two too large: add d back while negative.
    std::int64_t overflow = std::int64_t{acc[count]} - WordsMultiplySubtract(acc.data(), d.data(), count, quotient);
    while (overflow < 0) overflow += WordsAdd(acc.data(), acc.data(), d.data(), count);
    acc[count] = 0;
  }

  // R^2 mod d, reduced on to R^2 mod n: subtract n x 2^k wherever it fits, k = shift - 1 down to 0.
  for (unsigned k = shift; k-- > 0;) {
    WordsShiftRight(d.data(), d.data(), count, 1);
    if (WordsCompare(acc.data(), count, d.data(), count) != 3) WordsSubtract(acc.data(), acc.data(), d.data(), count);
  }
  std::copy(acc.begin(), acc.begin() + count, out);
  return true;
}

bool MontgomeryExp(const DWORD* x, const DWORD* n, const DWORD* r2, DWORD count, const DWORD* e, DWORD eCount,
                   DWORD* out, DWORD mPrime) {
  if (count == 0 || (n[0] & 1) == 0 || eCount == 0 || e[eCount - 1] == 0) return false;

  Words xm(count), acc(count), one(count, 0);
  one[0] = 1;
  MontgomeryMultiply(xm.data(), x, r2, n, count, mPrime);
  acc = xm;
  // The top word from below its highest set bit, then every lower word whole.
  DWORD bit = TOP_BIT;
  while ((e[eCount - 1] & bit) == 0) bit >>= 1;
  bit >>= 1;
  for (DWORD word = eCount; word-- > 0; bit = TOP_BIT) {
    for (; bit != 0; bit >>= 1) {
      MontgomeryMultiply(acc.data(), acc.data(), acc.data(), n, count, mPrime);
      if (e[word] & bit) MontgomeryMultiply(acc.data(), acc.data(), xm.data(), n, count, mPrime);
    }
  }
  MontgomeryMultiply(out, acc.data(), one.data(), n, count, mPrime);
  return true;
}

bool RsaPublicEncryptExp3(const DWORD* x, const DWORD* n, DWORD* out) {
  if ((n[0] & 1) == 0) return false;
  Words r2(RSA_WORD_COUNT);
  if (!MontgomeryR2(RSA_WORD_COUNT, n, r2.data())) return false;
  const DWORD exponent = 3;
  return MontgomeryExp(x, n, r2.data(), RSA_WORD_COUNT, &exponent, 1, out, MontgomeryInverseWord(n[0]));
}

}  // namespace vorn
