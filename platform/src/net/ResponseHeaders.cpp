/*
 * Collects a response head line by line and looks up fields in the collected text. The first
 * accepted line must be a status line; later ones are appended to m_raw with uniform CRLF endings
 * until an empty line completes the head. Call clear() before reusing an object for another
 * response, since a non-empty m_raw makes add() take the next status line for a header.
 */
#include "net/ResponseHeaders.h"

#include <algorithm>
#include <cctype>

namespace platform::net {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

ResponseHeaders::Added ResponseHeaders::add(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // The 2 is the CRLF appended below, so m_raw never outgrows kLimit; a refused line changes
  // nothing.
  if (m_raw.size() + line.size() + 2 > kLimit) return Added::TooLarge;
  if (m_raw.empty()) {
    // "HTTP/1.1 200 OK"
    const std::size_t space = line.find(' ');
    // "HTTP/1.1 200" just passes: the space is at 8 and the size is 12, leaving an empty status
    // text.
    if (line.substr(0, 5) != "HTTP/" || space == std::string_view::npos || line.size() < space + 4)
      return Added::Malformed;
    unsigned status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(line[i]))) return Added::Malformed;
      status = status * 10 + static_cast<unsigned>(line[i] - '0');
    }
    m_version = line.substr(0, space);
    m_status = status;
    m_statusText = trimmed(line.substr(space + 4));
  } else if (line.empty()) {
    m_raw += "\r\n";
    m_complete = true;
    return Added::Complete;
  }
  m_raw.append(line);
  m_raw += "\r\n";
  return Added::More;
}

void ResponseHeaders::clear() { *this = ResponseHeaders(); }

std::optional<std::string> ResponseHeaders::find(std::string_view name) const {
  std::string_view rest = m_raw;
  // With no CRLF, find() gives npos and min() cuts it to the size, so empty text yields nullopt.
  rest.remove_prefix(std::min(rest.find("\r\n"), rest.size()));  // past the status line
  while (!rest.empty()) {
    // Each pass starts at the CRLF ending the previous line. The first matching field wins; later
    // duplicates are not merged.
    rest.remove_prefix(std::min<std::size_t>(2, rest.size()));
    const std::size_t end = std::min(rest.find("\r\n"), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalsNoCase(trimmed(line.substr(0, colon)), name))
      return std::string(trimmed(line.substr(colon + 1)));
  }
  return std::nullopt;
}

}  // namespace platform::net
