// A pattern layout whose every output byte is XORed with one constant, so
// that applying the same XOR again restores the text.
#pragma once

#include <log4cpp/PatternLayout.hh>

#include <string>

class ScrambledPatternLayout : public log4cpp::PatternLayout {
 public:
  static constexpr unsigned char kKey = 0xA7;

  ~ScrambledPatternLayout() override = default;
  std::string format(const log4cpp::LoggingEvent& event) override;

  // Scrambles or restores bytes.
  static std::string scramble(std::string bytes);
};
