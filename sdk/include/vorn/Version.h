// A drive's firmware version: a number and an optional letter.
#pragma once

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

// A value: copyable, no shared state. Ordered by number, then by letter (no
// letter sorts first).
class CVersion {
 public:
  CVersion() = default;
  explicit CVersion(double number);
  // Parses the leading run of digits and "." as a decimal number (up to a
  // second "."), and a letter right after the run: "4.30b" is 4.3 with letter
  // b, "6.6.1" is 6.6. A text that does not start with the run ("abc", "",
  // null) gives 0 without letter; a run that is no number, or out of the
  // range of double, gives 0.
  explicit CVersion(const wchar_t* text);
  explicit CVersion(const std::wstring& text);

  double getNumber() const { return m_number; }
  // 0 for none.
  wchar_t getLetter() const { return m_letter; }

  // At most six significant digits, padded with "0" to five characters, then
  // the letter: 5 gives "5.000", 10.5 "10.50", 2.17 with b "2.170b".
  std::wstring toString() const;
  // The character at `index` of toString(), 0 past its end.
  wchar_t operator[](std::size_t index) const;

  // 5 from "5.0", 4 from "4.30", 3 from "3.0", 2 from "2.01", else 0.
  int getGeneration() const;

  friend bool operator==(const CVersion& a, const CVersion& b) {
    return a.m_number == b.m_number && a.m_letter == b.m_letter;
  }
  friend std::partial_ordering operator<=>(const CVersion& a, const CVersion& b) {
    if (auto order = a.m_number <=> b.m_number; order != 0) return order;
    return static_cast<unsigned>(a.m_letter) <=> static_cast<unsigned>(b.m_letter);
  }

 private:
  void parse(std::wstring_view text);

  double m_number = 0;
  wchar_t m_letter = 0;
};

}  // namespace vorn
