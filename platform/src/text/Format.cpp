/*
 * Formats printf-style text, narrow or wide, by the rules of the Windows C runtime. A Formatter
 * walks the format once: it parses a directive, taking any * arguments on the way, then fetches
 * the value and hands padded text to an Output. Output counts the whole result but stores only
 * what fits, so the same pass measures and writes. The functions that return strings rely on this:
 * they try a stack buffer first and format again only when the text turns out longer. No
 * terminator is added to the output.
 */
#include "platform/Format.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string_view>
#include <type_traits>

#include "text/CodePagesCodec.h"
#include "win/CodePages.h"

namespace platform {
namespace {

using codepages::CodePage;

const CodePage& ansiPage() {
  const CodePage* page = codepages::find(CP_ACP);
  return page ? *page : codepages::windows1252();
}

std::size_t length(const char* s, std::size_t max) { return strnlen(s, max); }
std::size_t length(const wchar_t* s, std::size_t max) { return wcsnlen(s, max); }

// Counts everything, stores what fits.
template <class Char>
class Output {
 public:
  // With a null buffer the capacity is 0, so the object only counts.
  Output(Char* buffer, std::size_t capacity) : m_buffer(buffer), m_capacity(buffer ? capacity : 0) {}

  // m_length grows even when c is dropped, so in the end it tells how much room the whole text
  // needs.
  void put(Char c) {
    if (m_length < m_capacity) m_buffer[m_length] = c;
    ++m_length;
  }
  void put(const Char* s, std::size_t n) {
    if (const std::size_t stored = room(n)) std::copy_n(s, stored, m_buffer + m_length);
    m_length += n;
  }
  // ASCII text (numbers and their signs).
  void putAscii(std::string_view s) {
    if (const std::size_t stored = room(s.size()))
      std::transform(s.begin(), s.begin() + stored, m_buffer + m_length, [](char c) { return static_cast<Char>(c); });
    m_length += s.size();
  }
  void fill(Char c, std::size_t n) {
    if (const std::size_t stored = room(n)) std::fill_n(m_buffer + m_length, stored, c);
    m_length += n;
  }
  std::size_t length() const { return m_length; }

 private:
  // How many of n elements still fit. The comparison comes first because the unsigned difference
  // would wrap once m_length has passed m_capacity: at capacity 4, length 3 leaves room for 1,
  // length 6 for 0.
  std::size_t room(std::size_t n) const { return m_length < m_capacity ? std::min(n, m_capacity - m_length) : 0; }

  Char* m_buffer;
  std::size_t m_capacity;
  std::size_t m_length = 0;
};

// For integers l, w and bits32 are read as int, just like normal, since long has 32 bits on
// Windows. For characters and strings the h kinds mean narrow, l and w wide.
enum class Size { normal, hh, h, l, w, bits32, bits64 };

struct Directive {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  std::size_t width = 0;
  int precision = -1;  // none
  Size size = Size::normal;
};

// A number's text: sign or radix prefix, zeros, digits, zeros, exponent.
struct NumberText {
  // The views point into a buffer of the method that fills this in, so number must be called
  // before that method returns.
  std::string_view prefix;
  std::size_t leadingZeros = 0;
  std::string_view digits;
  std::size_t trailingZeros = 0;
  std::string_view suffix;
  bool zeroPad = false;  // the 0 flag applies
};

// Digits that to_chars is asked for at most; a double has no more than 1074
// significant fractional digits, so the rest are zeros.
constexpr int kMaxDigits = 1100;

template <class Char>
class Formatter {
 public:
  // Works on its own copy of the list, so the caller can format again from the same args.
  Formatter(Output<Char>& out, va_list args) : m_out(out) { va_copy(m_args, args); }
  ~Formatter() { va_end(m_args); }
  Formatter(const Formatter&) = delete;
  Formatter& operator=(const Formatter&) = delete;

  // A format that ends inside a directive, such as "50%" or "%-5", stops there and prints nothing
  // for it. "%%" has no case of its own: convert prints an unknown letter as itself, here the
  // second %.
  void run(const Char* f) {
    while (*f) {
      if (*f != '%') {
        m_out.put(*f++);
        continue;
      }
      ++f;
      Directive directive;
      f = parseDirective(f, directive);
      if (*f == 0) return;
      convert(directive, *f++);
    }
  }

 private:
  using Other = std::conditional_t<std::is_same_v<Char, wchar_t>, char, wchar_t>;
  static constexpr bool kWide = std::is_same_v<Char, wchar_t>;

  static bool isDigit(Char c) { return c >= '0' && c <= '9'; }

  static const Char* nullText() {
    if constexpr (kWide)
      return L"(null)";
    else
      return "(null)";
  }

  // Digits up to INT_MAX; larger values stay at INT_MAX.
  static const Char* parseNumber(const Char* f, int& value) {
    value = 0;
    for (; isDigit(*f); ++f) {
      const int d = static_cast<int>(*f - '0');
      // Tests before multiplying, so int cannot overflow. From 214748364, d = 7 gives 2147483647,
      // while d = 8 exceeds (INT_MAX - 8) / 10 = 214748363 and saturates.
      value = value > (INT_MAX - d) / 10 ? INT_MAX : value * 10 + d;
    }
    return f;
  }

  // Reads flags, width, precision and length modifier in that order and returns the position of
  // the conversion letter. Each * takes its int from m_args here, before convert fetches the
  // value, which is the order they were passed in.
  const Char* parseDirective(const Char* f, Directive& directive) {
    for (;; ++f) {
      if (*f == '-')
        directive.left = true;
      else if (*f == '+')
        directive.plus = true;
      else if (*f == ' ')
        directive.space = true;
      else if (*f == '#')
        directive.alt = true;
      else if (*f == '0')
        directive.zero = true;
      else
        break;
    }
    if (*f == '*') {
      ++f;
      const int w = va_arg(m_args, int);
      if (w < 0) directive.left = true;
      // A negative width means left alignment. Negating as unsigned also works for INT_MIN, which
      // gives 2147483648.
      directive.width = w < 0 ? 0u - static_cast<unsigned>(w) : static_cast<unsigned>(w);
    } else {
      int w;
      f = parseNumber(f, w);
      directive.width = static_cast<std::size_t>(w);
    }
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        ++f;
        const int p = va_arg(m_args, int);
        directive.precision = p < 0 ? -1 : p;
      } else {
        f = parseNumber(f, directive.precision);
      }
    }
    switch (*f) {
      case 'h':
        ++f;
        directive.size = Size::h;
        if (*f == 'h') {
          ++f;
          directive.size = Size::hh;
        }
        break;
      case 'l':
        ++f;
        directive.size = Size::l;
        if (*f == 'l') {
          ++f;
          directive.size = Size::bits64;
        }
        break;
      case 'w':
        ++f;
        directive.size = Size::w;
        break;
      case 'I':
        ++f;
        directive.size = Size::bits64;
        if (f[0] == '6' && f[1] == '4') {
          f += 2;
        } else if (f[0] == '3' && f[1] == '2') {
          f += 2;
          directive.size = Size::bits32;
        }
        break;
      case 'z':
      case 't':
      case 'j':
        ++f;
        directive.size = Size::bits64;
        break;
      default:
        break;
    }
    return f;
  }

  void convert(const Directive& directive, Char c) {
    switch (c) {
      case 'd':
      case 'i':
        signedInteger(directive);
        break;
      case 'u':
        unsignedInteger(directive, 10, false);
        break;
      case 'x':
        unsignedInteger(directive, 16, false);
        break;
      case 'X':
        unsignedInteger(directive, 16, true);
        break;
      case 'o':
        unsignedInteger(directive, 8, false);
        break;
      case 'p':
        pointer(directive);
        break;
      case 'c':
      case 'C':
        character(directive, isWideText(directive, c == 'C'));
        break;
      case 's':
      case 'S':
        text(directive, isWideText(directive, c == 'S'));
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
        floating(directive, static_cast<char>(c));
        break;
      // The argument is still taken, so that later directives read their own arguments.
      case 'n':
        // Never written to: a format must not be able to write memory.
        (void)va_arg(m_args, void*);
        break;
      default:
        m_out.put(c);
        break;
    }
  }

  // Whether a %s/%c argument (upper-case: %S/%C) is wide.
  static bool isWideText(const Directive& directive, bool upper) {
    // A length modifier decides first. Without one, a lower-case letter means the format's own
    // kind and an upper-case letter the other: in a wide format %s is wide and %S narrow, in a
    // narrow format the reverse.
    if (directive.size == Size::h || directive.size == Size::hh) return false;
    if (directive.size == Size::l || directive.size == Size::w) return true;
    return kWide != upper;
  }

  void signedInteger(const Directive& directive) {
    std::int64_t v;
    switch (directive.size) {
      // Small arguments arrive promoted to int, so int is read and then cut: %hhd of 200 prints
      // -56.
      case Size::hh:
        v = static_cast<signed char>(va_arg(m_args, int));
        break;
      case Size::h:
        v = static_cast<short>(va_arg(m_args, int));
        break;
      case Size::bits64:
        v = va_arg(m_args, long long);
        break;
      default:
        v = va_arg(m_args, int);
        break;
    }
    const bool negative = v < 0;
    // Negated as unsigned because the smallest 64-bit value has no positive counterpart; it gives
    // 9223372036854775808.
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    integer(directive, magnitude, negative ? "-" : directive.plus ? "+" : directive.space ? " " : "", 10, false);
  }

  void unsignedInteger(const Directive& directive, unsigned base, bool upper) {
    std::uint64_t v;
    switch (directive.size) {
      case Size::hh:
        v = static_cast<unsigned char>(va_arg(m_args, unsigned));
        break;
      case Size::h:
        v = static_cast<unsigned short>(va_arg(m_args, unsigned));
        break;
      case Size::bits64:
        v = va_arg(m_args, unsigned long long);
        break;
      default:
        v = va_arg(m_args, unsigned);
        break;
    }
    std::string_view prefix;
    if (directive.alt && base == 16 && v != 0) prefix = upper ? "0X" : "0x";
    integer(directive, v, prefix, base, upper);
  }

  // Prints every digit of the address in upper case without 0x: with 8-byte pointers 0x1234
  // becomes 0000000000001234. Only - and the width are taken over, so other flags and a precision
  // have no effect.
  void pointer(const Directive& directive) {
    Directive p;
    p.left = directive.left;
    p.width = directive.width;
    p.precision = 2 * sizeof(void*);
    integer(p, reinterpret_cast<std::uintptr_t>(va_arg(m_args, void*)), "", 16, true);
  }

  void integer(const Directive& directive, std::uint64_t v, std::string_view prefix, unsigned base, bool upper) {
    // Enough for the longest case, the 22 octal digits of a 64-bit value; to_chars adds no
    // terminator.
    char buffer[24];
    std::size_t n = 0;
    if (v != 0 || directive.precision != 0) {
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, v, static_cast<int>(base)).ptr;
      n = static_cast<std::size_t>(end - buffer);
      if (upper) std::transform(buffer, end, buffer, [](char c) { return c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c; });
    }
    const std::size_t precision = directive.precision < 0 ? 1 : static_cast<std::size_t>(directive.precision);
    std::size_t zeros = precision > n ? precision - n : 0;
    // %#o adds one 0 unless the precision or the digits already supply it: 8 prints 010, and %#.3o
    // of 8 prints the same, not 0010.
    if (directive.alt && base == 8 && zeros == 0 && (n == 0 || buffer[0] != '0')) zeros = 1;
    NumberText t;
    t.prefix = prefix;
    t.leadingZeros = zeros;
    t.digits = std::string_view(buffer, n);
    // A given precision turns the 0 flag off: %06.3d of 5 prints three spaces and 005.
    t.zeroPad = directive.zero && directive.precision < 0;
    number(directive, t);
  }

  // Zero padding goes between prefix and digits, space padding outside both. -42 has length 3, so
  // at width 8 pad is 5: %08d prints -0000042, %8d five spaces and then -42. The - flag overrides
  // zero padding, and a width below the length cuts nothing.
  void number(const Directive& directive, const NumberText& t) {
    const std::size_t length = t.prefix.size() + t.leadingZeros + t.digits.size() + t.trailingZeros + t.suffix.size();
    const std::size_t pad = directive.width > length ? directive.width - length : 0;
    const bool zeroPad = t.zeroPad && !directive.left;
    if (!directive.left && !zeroPad) m_out.fill(' ', pad);
    m_out.putAscii(t.prefix);
    if (zeroPad) m_out.fill('0', pad);
    m_out.fill('0', t.leadingZeros);
    m_out.putAscii(t.digits);
    m_out.fill('0', t.trailingZeros);
    m_out.putAscii(t.suffix);
    if (directive.left) m_out.fill(' ', pad);
  }

  // Text takes the 0 flag too: %05s of ab prints 000ab. With - the fill is spaces on the right.
  void padded(const Directive& directive, const Char* s, std::size_t n) {
    const std::size_t pad = directive.width > n ? directive.width - n : 0;
    if (!directive.left) m_out.fill(directive.zero ? '0' : ' ', pad);
    m_out.put(s, n);
    if (directive.left) m_out.fill(' ', pad);
  }

  void character(const Directive& directive, bool wideArgument) {
    const int value = va_arg(m_args, int);
    if (wideArgument == kWide) {
      const Char c = static_cast<Char>(value);
      padded(directive, &c, 1);
      return;
    }
    if constexpr (kWide) {
      const char byte = static_cast<char>(value);
      const auto wide = codepages::toWide(ansiPage(), std::string_view(&byte, 1)).text;
      padded(directive, wide.data(), wide.size());
    } else {
      const wchar_t unit = static_cast<wchar_t>(value);
      const auto narrow = codepages::toNarrow(ansiPage(), std::wstring_view(&unit, 1), "?").text;
      padded(directive, narrow.data(), narrow.size());
    }
  }

  void text(const Directive& directive, bool wideArgument) {
    const bool limited = directive.precision >= 0;
    const auto precision = static_cast<std::size_t>(directive.precision);
    const Char* same = nullptr;
    const Other* other = nullptr;
    // One pointer is taken, with the type the argument has. The other stays null, so a null
    // argument leaves both null.
    if (wideArgument == kWide)
      same = va_arg(m_args, const Char*);
    else
      other = va_arg(m_args, const Other*);
    if (!same && !other) same = nullText();
    if (same) {
      // The precision also bounds the search for the terminator: %.3s reads at most 3 elements, so
      // the text need not be terminated.
      padded(directive, same, length(same, limited ? precision : SIZE_MAX));
      return;
    }
    const Other* s = other;
    const std::size_t limit = limited ? precision : codepages::kNoLimit;
    if constexpr (kWide) {
      // A character takes at most 4 bytes and gives at least one element.
      const std::size_t n = length(s, limited ? 4 * precision : SIZE_MAX);
      const auto wide = codepages::toWide(ansiPage(), std::string_view(s, n), limit).text;
      padded(directive, wide.data(), wide.size());
    } else {
      // A character takes at most 2 elements and gives at least one byte.
      const std::size_t n = length(s, limited ? 2 * precision : SIZE_MAX);
      const auto narrow = codepages::toNarrow(ansiPage(), std::wstring_view(s, n), "?", limit).text;
      padded(directive, narrow.data(), narrow.size());
    }
  }

  void floating(const Directive& directive, char conversion) {
    const double v = va_arg(m_args, double);
    const bool upper = conversion == 'E' || conversion == 'F' || conversion == 'G';
    const char lower = static_cast<char>(conversion | 0x20);
    NumberText t;
    t.prefix = std::signbit(v) ? "-" : directive.plus ? "+" : directive.space ? " " : "";
    // Handled apart because this text has no exponent to look for. zeroPad stays off, so the
    // padding is spaces.
    if (!std::isfinite(v)) {
      t.digits = std::isnan(v) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
      number(directive, t);
      return;
    }
    const double a = std::fabs(v);
    const int precision = directive.precision < 0 ? 6 : directive.precision;
    // Room for the longest fixed result: 309 integer digits, a point and 1100 fractional digits
    // take 1410 of the 2200 characters.
    char digits[2 * kMaxDigits];
    std::size_t n = 0;
    std::size_t exponentAt = 0;  // where the exponent starts, or n
    if (lower == 'f') {
      n = fixed(a, precision, digits, t.trailingZeros);
      exponentAt = n;
    } else if (lower == 'e') {
      n = scientific(a, precision, digits, t.trailingZeros, exponentAt);
    } else {
      // %g: the style depends on the exponent the value has once rounded.
      const int p = precision == 0 ? 1 : precision;
      std::size_t ignoredZeros, at;
      // A trial run to learn the exponent: 999999.9 at precision 6 rounds to 1.00000e+06, so the
      // exponent is 6, not 5.
      const std::size_t m = scientific(a, p - 1, digits, ignoredZeros, at);
      int exponent = 0;
      // from_chars accepts a minus but no plus, so a plus is skipped.
      std::from_chars(digits + at + 1 + (digits[at + 1] == '+'), digits + m, exponent);
      // p counts significant digits, so the fixed style gets p - 1 - exponent fractional ones:
      // 0.0001 has exponent -4 and gets 6 - 1 + 4 = 9, giving 0.000100000 before the zeros are
      // trimmed.
      if (p > exponent && exponent >= -4) {
        // Summed as long long, since a huge precision with a negative exponent would overflow int.
        n = fixed(a, static_cast<int>(std::min<long long>(INT_MAX, 0LL + p - 1 - exponent)), digits, t.trailingZeros);
        exponentAt = n;
      } else {
        n = scientific(a, p - 1, digits, t.trailingZeros, exponentAt);
      }
      if (!directive.alt) {
        t.trailingZeros = 0;
        // Zeros are cut only after a point, so the 100 of %.3g stays whole. In 1.00000e+06 end
        // goes from 7 to 2, then to 1 for the point; the exponent moves down and n drops from 11
        // to 5, leaving 1e+06.
        if (std::memchr(digits, '.', exponentAt)) {
          std::size_t end = exponentAt;
          while (digits[end - 1] == '0') --end;
          if (digits[end - 1] == '.') --end;
          std::memmove(digits + end, digits + exponentAt, n - exponentAt);
          n -= exponentAt - end;
          exponentAt = end;
        }
      }
    }
    // # forces a point even without fractional digits: %#.0e of 3 gives 3.e+00.
    if (directive.alt && !std::memchr(digits, '.', exponentAt)) {
      std::memmove(digits + exponentAt + 1, digits + exponentAt, n - exponentAt);
      digits[exponentAt] = '.';
      ++n;
    }
    if (upper) std::transform(digits, digits + n, digits, [](char c) { return c == 'e' ? 'E' : c; });
    t.digits = std::string_view(digits, exponentAt);
    t.suffix = std::string_view(digits + exponentAt, n - exponentAt);
    // Unlike for integers, a precision leaves the 0 flag in force.
    t.zeroPad = directive.zero;
    number(directive, t);
  }

  // Writes `a` with `precision` fractional digits; those beyond kMaxDigits are
  // counted in `zeros` instead.
  static std::size_t fixed(double a, int precision, char* out, std::size_t& zeros) {
    const int p = std::min(precision, kMaxDigits);
    zeros = static_cast<std::size_t>(precision - p);
    return static_cast<std::size_t>(std::to_chars(out, out + 2 * kMaxDigits, a, std::chars_format::fixed, p).ptr - out);
  }

  static std::size_t scientific(double a, int precision, char* out, std::size_t& zeros, std::size_t& exponentAt) {
    const int p = std::min(precision, kMaxDigits);
    zeros = static_cast<std::size_t>(precision - p);
    const auto n = static_cast<std::size_t>(
        std::to_chars(out, out + 2 * kMaxDigits, a, std::chars_format::scientific, p).ptr - out);
    // Needs a finite value: only then is there an e to find.
    exponentAt = static_cast<std::size_t>(static_cast<const char*>(std::memchr(out, 'e', n)) - out);
    return n;
  }

  Output<Char>& m_out;
  va_list m_args;
};

template <class Char>
std::size_t formatInto(Char* buffer, std::size_t capacity, const Char* format, va_list args) {
  if (!format) return 0;
  Output<Char> out(buffer, capacity);
  Formatter<Char>(out, args).run(format);
  return out.length();
}

// Each pass reads a fresh copy of args, because the second must see the same values and give the
// same length. Strings passed by pointer must therefore not change between the passes.
template <class Char>
std::basic_string<Char> formatString(const Char* format, va_list args) {
  Char small[256];
  va_list copy;
  va_copy(copy, args);
  const std::size_t n = formatInto(small, std::size(small), format, copy);
  va_end(copy);
  // Exactly 256 still fits, as no terminator is stored.
  if (n <= std::size(small)) return std::basic_string<Char>(small, n);
  std::basic_string<Char> result(n, Char{});
  va_copy(copy, args);
  formatInto(result.data(), n, format, copy);
  va_end(copy);
  return result;
}

}  // namespace

std::size_t formatTo(wchar_t* buffer, std::size_t capacity, const wchar_t* format, va_list args) {
  return formatInto(buffer, capacity, format, args);
}

std::size_t formatTo(char* buffer, std::size_t capacity, const char* format, va_list args) {
  return formatInto(buffer, capacity, format, args);
}

std::wstring vformatW(const wchar_t* format, va_list args) { return formatString(format, args); }

std::string vformatA(const char* format, va_list args) { return formatString(format, args); }

std::wstring formatW(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  auto result = vformatW(format, args);
  va_end(args);
  return result;
}

std::string formatA(const char* format, ...) {
  va_list args;
  va_start(args, format);
  auto result = vformatA(format, args);
  va_end(args);
  return result;
}

}  // namespace platform
