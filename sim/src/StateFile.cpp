/*
 * Parses and writes a flat map of text keys to text values. Reading builds a fresh object line by
 * line and throws at the first bad line, so a caller never holds a half-read state. The getters
 * convert text only when asked, so a malformed number shows up at its lookup and not at load.
 */
#include "StateFile.h"

#include <charconv>
#include <fstream>
#include <system_error>

#include "sim/StateError.h"

namespace sim {

namespace {
constexpr std::uintmax_t kMaxFileSize = 16u << 20;
constexpr std::size_t kMaxLine = 64u << 10;
}  // namespace

StateFile StateFile::read(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw StateError("cannot read " + path.string());
  if (size > kMaxFileSize) throw StateError(path.string() + " is too large");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw StateError("cannot read " + path.string());
  StateFile file;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = path.string() + ":" + std::to_string(number);
    // Checked before the carriage return is dropped, so a trailing "\r" counts towards the limit.
    if (line.size() > kMaxLine) throw StateError(where + ": line too long");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c", "a=" gives an empty value,
    // and "=b" is refused.
    const auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) throw StateError(where + ": not key=value");
    if (!file.m_values.emplace(line.substr(0, eq), line.substr(eq + 1)).second) {
      throw StateError(where + ": repeated key");
    }
  }
  return file;
}

void StateFile::write(const std::filesystem::path& path) const {
  auto temporary = path;
  temporary += ".new";
  {
    // The inner scope closes the stream before the rename, which some hosts refuse for an open
    // file. A failed write throws here, with the old file at `path` still untouched.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << "# simulated drive state\n";
    for (const auto& [key, value] : m_values) out << key << '=' << value << '\n';
    out.flush();
    if (!out) throw StateError("cannot write " + temporary.string());
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) throw StateError("cannot write " + path.string());
}

void StateFile::set(const std::string& key, std::string value) { m_values[key] = std::move(value); }

void StateFile::setNumber(const std::string& key, std::uint64_t value) { m_values[key] = std::to_string(value); }

bool StateFile::has(const std::string& key) const { return m_values.count(key) != 0; }

const std::string& StateFile::text(const std::string& key) const {
  const auto it = m_values.find(key);
  if (it == m_values.end()) throw StateError("state has no " + key);
  return it->second;
}

std::uint64_t StateFile::number(const std::string& key, std::uint64_t max) const {
  const std::string& value = text(key);
  std::string_view digits(value);
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.remove_prefix(2);
    base = 16;
  }
  std::uint64_t result = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result, base);
  // from_chars stops at the first character that is no digit, so the `end` test is what refuses
  // "12x". A bare "0x" leaves no digits and is refused too.
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || result > max) {
    throw StateError("bad value for " + key + ": " + value);
  }
  return result;
}

bool StateFile::flag(const std::string& key) const { return number(key, 1) == 1; }

}  // namespace sim
