// A small multi-precision library on 32-bit words (arrays least significant
// word first, with a word count) and the x^3 mod n built on it by Montgomery
// multiplication, R = 2^(32 x count). Thread-safe (no state); scratch words are
// allocated per call and wiped when freed. Results are written only once
// computed, so an output may be one of the inputs.
#pragma once

#include <windows.h>

namespace vorn {

inline constexpr DWORD RSA_WORD_COUNT = 16;

// m' = -w^-1 mod 2^32 for an odd w (r x w = 0xFFFFFFFF mod 2^32).
DWORD MontgomeryInverseWord(DWORD w);

// out = R^2 mod n for any nonzero n (count words each). False for count 0 or n = 0.
bool MontgomeryR2(DWORD count, const DWORD* n, DWORD* out);

// out = x^e mod n, with r2 = R^2 mod n and mPrime = MontgomeryInverseWord(n[0]);
// x may be any count-word value. False for an even n, count 0, or an exponent
// whose top word is 0 (or that has no words).
bool MontgomeryExp(const DWORD* x, const DWORD* n, const DWORD* r2, DWORD count, const DWORD* e,
                   DWORD eCount, DWORD* out, DWORD mPrime);

// out = x^3 mod n (16 words each). False for an even or zero n.
bool RsaPublicEncryptExp3(const DWORD* x, const DWORD* n, DWORD* out);

// Word primitives.

// acc += a x w over count words; answers the word carried out of the top.
DWORD WordsMultiplyAdd(DWORD* acc, const DWORD* a, DWORD count, DWORD w);
// acc (count + 2 words) = (acc + a x w) / 2^32: the sum's lowest word is dropped.
void WordsMultiplyAddShift(DWORD* acc, const DWORD* a, DWORD count, DWORD w);
// acc -= a x w over count words; answers the word borrowed from above the top.
DWORD WordsMultiplySubtract(DWORD* acc, const DWORD* a, DWORD count, DWORD w);
// out = a + b; answers the carry (0 or 1).
DWORD WordsAdd(DWORD* out, const DWORD* a, const DWORD* b, DWORD count);
// out = a - b; answers the borrow (0 or 1).
DWORD WordsSubtract(DWORD* out, const DWORD* a, const DWORD* b, DWORD count);
// 1 when a > b, 2 when equal, 3 when a < b, leading zero words ignored; -1 when a count is 0.
int WordsCompare(const DWORD* a, DWORD aCount, const DWORD* b, DWORD bCount);
// out = a shifted by `bits` (0 to 31; a larger shift logs a failed check and
// changes nothing); answers the bits shifted out, in the low (left shift) or
// high (right shift) bits of the answer.
DWORD WordsShiftLeft(DWORD* out, const DWORD* a, DWORD count, unsigned bits);
DWORD WordsShiftRight(DWORD* out, const DWORD* a, DWORD count, unsigned bits);
// out = a x b x R^-1 mod n, for an odd n, b below n and a below R.
void MontgomeryMultiply(DWORD* out, const DWORD* a, const DWORD* b, const DWORD* n, DWORD count, DWORD mPrime);

}  // namespace vorn
