// Recognises a Q5 drive by its identification texts.
#pragma once

#include <string>

namespace vorn {

// A USB identification string or a REPORT ID vendor text. Not copyable.
class CQ5StringIdParser {
 public:
  explicit CQ5StringIdParser(std::wstring text) : m_text(std::move(text)) {}
  CQ5StringIdParser(const CQ5StringIdParser&) = delete;
  CQ5StringIdParser& operator=(const CQ5StringIdParser&) = delete;

  // The text begins with "Q5", in that case.
  bool matches() const;
  // The character after "Q5" and one more, minus '0'; 0 for a text of
  // fewer than four characters.
  int versionDigit() const;

 private:
  std::wstring m_text;
};

bool Q5StringIdMatches(const std::wstring& text);
int Q5StringIdVersionDigit(const std::wstring& text);

}  // namespace vorn
