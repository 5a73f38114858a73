/*
 * PatternLayout renders the event first; the XOR then works on the finished bytes and keeps their
 * number.
 */
#include "logging/ScrambledPatternLayout.h"

std::string ScrambledPatternLayout::format(const log4cpp::LoggingEvent& event) {
  return scramble(log4cpp::PatternLayout::format(event));
}

std::string ScrambledPatternLayout::scramble(std::string bytes) {
  for (auto& byte : bytes) byte = static_cast<char>(static_cast<unsigned char>(byte) ^ kKey);
  return bytes;
}
