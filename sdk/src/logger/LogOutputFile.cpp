/*
 * Turns each log line into UTF-8 bytes and appends them to the current file. write() first asks
 * needsNewFile(), and startNewFile() either adds a file to m_files or replaces one there, taking
 * it from createUnusedFile(), which expands the name pattern until a name is free. m_current is -1
 * until the first line, so an output that gets no lines creates no file. The line and byte counts
 * belong to the current file and restart with the next one.
 */
#include "logger/LogOutputFile.h"

#include <cwchar>

namespace vorn {
namespace {

// Names taken by other runs are passed over; this many at most.
constexpr int MAX_NAME_ATTEMPTS = 1000;

std::wstring ansiToWide(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string utf8Line(const wchar_t* line) {
  std::string bytes;
  const int units = static_cast<int>(wcslen(line));
  if (units > 0) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, line, units, nullptr, 0, nullptr, nullptr);
    if (length > 0) {
      bytes.resize(static_cast<std::size_t>(length));
      WideCharToMultiByte(CP_UTF8, 0, line, units, bytes.data(), length, nullptr, nullptr);
    }
  }
  bytes += "\r\n";
  return bytes;
}

std::tm localNow() {
  const std::time_t now = std::time(nullptr);
  std::tm when{};
  localtime_r(&now, &when);
  return when;
}

}  // namespace

CLogOutputFile::CLogOutputFile() = default;

CLogOutputFile::~CLogOutputFile() {
  for (const LogFile& file : m_files)
    if (file.handle != INVALID_HANDLE_VALUE) CloseHandle(file.handle);
}

void CLogOutputFile::setFolder(const char* folder) {
  if (!folder) return;
  m_folder = folder;
  if (m_folder.empty() || m_folder.back() != '\\') m_folder += '\\';
}

std::string CLogOutputFile::expandName(const char* pattern, const std::tm& when, unsigned& counter) {
  std::string name;
  for (const char* p = pattern; *p; ++p) {
    if (*p != '%' || p[1] == '\0') {
      name += *p;
      continue;
    }
    long value = 0;
    switch (*++p) {
      case 'd': value = when.tm_mday; break;
      // The counter moves on at every %g, so expanding the pattern again for the same second gives
      // a new name: "--0.log", then "--1.log".
      case 'g': value = counter++; break;
      case 'h': value = when.tm_hour; break;
      case 'm': value = when.tm_min; break;
      case 'n': value = when.tm_mon + 1; break;
      case 'o': value = when.tm_yday; break;
      case 's': value = when.tm_sec; break;
      case 'w': value = when.tm_wday; break;
      case 'y': value = when.tm_year + 1900L; break;
      default:
        name += '%';
        name += *p;
        continue;
    }
    name += std::to_string(value);
  }
  return name;
}

void CLogOutputFile::write(DWORD, const wchar_t* line) {
  if (needsNewFile()) startNewFile();
  const LogFile& file = m_files[static_cast<std::size_t>(m_current)];
  if (file.handle != INVALID_HANDLE_VALUE) {
    const std::string bytes = utf8Line(line);
    DWORD written = 0;
    WriteFile(file.handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
  // Counted even when the file could not be created, so with rotation on, reaching a limit still
  // leads to a new attempt.
  ++m_lines;
  // Two bytes per UTF-16 unit, without the line end: a 100-unit line adds 200, whatever its UTF-8
  // size.
  m_bytes += 2 * static_cast<DWORD>(wcslen(line));
}

bool CLogOutputFile::needsNewFile() const {
  if (m_current < 0) return true;
  if (!m_rotation) return false;
  return (m_lineLimit != 0 && m_lines == m_lineLimit) || (m_byteLimit != 0 && m_bytes >= m_byteLimit);
}

void CLogOutputFile::startNewFile() {
  if (m_files.size() < m_fileCountLimit) {
    m_files.push_back(createUnusedFile());
    m_current = static_cast<int>(m_files.size() - 1);
  } else {
    // m_files fills in creation order, so the cursor meets the oldest file first. With a limit of
    // 3, the fourth file replaces slot 0 and the fifth slot 1.
    LogFile& oldest = m_files[m_reuseCursor];
    // The file is opened without delete sharing, so its handle must be closed before DeleteFileW
    // can remove it.
    if (oldest.handle != INVALID_HANDLE_VALUE) CloseHandle(oldest.handle);
    DeleteFileW(oldest.path.c_str());
    oldest = createUnusedFile();
    m_current = static_cast<int>(m_reuseCursor);
    m_reuseCursor = (m_reuseCursor + 1) % m_files.size();
  }
  m_lines = 0;
  m_bytes = 0;
}

CLogOutputFile::LogFile CLogOutputFile::createUnusedFile() {
  const std::tm when = localNow();
  LogFile file{INVALID_HANDLE_VALUE, {}};
  for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
    file.path = ansiToWide(m_folder + expandName(NAME_PATTERN, when, m_counter));
    file.handle = CreateFileW(file.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.handle != INVALID_HANDLE_VALUE) break;
    const DWORD error = GetLastError();
    // Only a taken name is worth another number; an error such as a missing folder would come back
    // on the next attempt too.
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return file;
}

}  // namespace vorn
