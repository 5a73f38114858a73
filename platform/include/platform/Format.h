// The Windows printf dialect, wide and narrow, in one bounded formatter. Every
// printf-like function of the platform (win/Printf.h) is built on it.
//
// Conversions: d i u x X o c C s S p n e E f F g G and %%.
// - In a wide format %s and %c take wide arguments and %S and %C narrow ones;
//   in a narrow format the reverse. %hs and %hc are always narrow, %ls %lc %ws
//   %wc always wide. A narrow text in wide output is read in the machine's
//   ANSI code page; a wide text in narrow output is written in it, with '?'
//   for characters the code page lacks. A null text prints "(null)".
// - Sizes as on Windows (LLP64): none, h, hh and l are 32 bits or less (l is
//   not the host's 64-bit long); ll, I64, I, z, t and j are 64 bits; I32 is 32.
// - Flags - + space # 0, width and precision, each also as '*'. Precision
//   limits %s in output elements and the argument is never read past what it
//   needs; a text converted to the other width is never cut inside a
//   character.
// - %p prints 16 upper-case hexadecimal digits; %n writes nothing and
//   consumes its argument; any other character after '%' is printed as
//   itself, without consuming an argument.
// - Floating point is printed exactly, as the Universal C runtime does
//   (two-digit exponents, "inf" and "nan").
//
// Thread-safe; the output buffer must not alias the format or an argument.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace platform {

// Writes at most `capacity` elements of the output to `buffer` (which may be
// null when `capacity` is 0) and returns the full length of the output. It
// writes no terminator: the caller terminates. A null format gives 0.
std::size_t formatTo(wchar_t* buffer, std::size_t capacity, const wchar_t* format, va_list args);
std::size_t formatTo(char* buffer, std::size_t capacity, const char* format, va_list args);

std::wstring formatW(const wchar_t* format, ...);
std::wstring vformatW(const wchar_t* format, va_list args);
std::string formatA(const char* format, ...);
std::string vformatA(const char* format, va_list args);

}  // namespace platform
