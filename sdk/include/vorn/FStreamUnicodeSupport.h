// Standard streams on files opened by a wide (UTF-16) file name.
#pragma once

#include <ext/stdio_filebuf.h>

#include <cstdio>
#include <istream>
#include <optional>
#include <ostream>

#include <windows.h>

namespace vorn {

namespace detail {

// The C run-time mode text of a stream open mode ("r", "w", "r+", "a", "a+",
// "w+", with "b" for binary; ate is ignored here); null for a combination
// without one.
LPCWSTR fopenModeText(std::ios_base::openmode mode);
// The file opened with that text; with ate, positioned at its end. Null when
// the mode has no text, the open fails or the file cannot be positioned.
FILE* openForStream(LPCWSTR fileName, std::ios_base::openmode mode);

}  // namespace detail

// TStream is std::istream, std::iostream or std::wostream (or another basic
// stream of the same shapes). A file that cannot be opened leaves the stream
// failed and unopened. Destruction closes the file; a failing close sets the
// failure state. One thread at a time, as for any stream.
template <class TStream>
class fstream_unicode_support : public TStream {
 public:
  using char_type = typename TStream::char_type;

  fstream_unicode_support(LPCWSTR fileName, std::ios_base::openmode mode)
      : TStream(nullptr), m_file(detail::openForStream(fileName, mode)) {
    if (!m_file) {
      this->setstate(std::ios_base::failbit);
      return;
    }
    m_buffer.emplace(m_file, mode);
    this->rdbuf(&*m_buffer);
  }
  ~fstream_unicode_support() override { close(); }
  fstream_unicode_support(const fstream_unicode_support&) = delete;
  fstream_unicode_support& operator=(const fstream_unicode_support&) = delete;

  bool is_open() const { return m_file != nullptr; }

  // Flushes and closes the file; the failure state is set when that fails.
  void close() {
    if (!m_file) return;
    const bool flushed = m_buffer->pubsync() == 0;
    this->rdbuf(nullptr);
    m_buffer.reset();
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!flushed || !closed) this->setstate(std::ios_base::failbit);
  }

 private:
  FILE* m_file;
  std::optional<__gnu_cxx::stdio_filebuf<char_type>> m_buffer;
};

using ifstream_unicode = fstream_unicode_support<std::istream>;
using fstream_unicode = fstream_unicode_support<std::iostream>;
using wofstream_unicode = fstream_unicode_support<std::wostream>;

}  // namespace vorn
