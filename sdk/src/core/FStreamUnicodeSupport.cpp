/*
 * Opens a C file for a stream by translating the stream's open mode into the text that _wfopen
 * expects. A combination without a table entry opens nothing.
 */
#include "vorn/FStreamUnicodeSupport.h"

namespace vorn::detail {

namespace {

using std::ios_base;

struct CModeText {
  ios_base::openmode mode;
  LPCWSTR text;
  LPCWSTR binaryText;
};

const CModeText kModeTexts[] = {
    {ios_base::in, L"r", L"rb"},
    {ios_base::out, L"w", L"wb"},
    {ios_base::out | ios_base::trunc, L"w", L"wb"},
    {ios_base::in | ios_base::out, L"r+", L"r+b"},
    {ios_base::out | ios_base::app, L"a", L"ab"},
    {ios_base::in | ios_base::out | ios_base::app, L"a+", L"a+b"},
    {ios_base::in | ios_base::out | ios_base::trunc, L"w+", L"w+b"},
};

}  // namespace

LPCWSTR fopenModeText(ios_base::openmode mode) {
  const bool binary = (mode & ios_base::binary) != 0;
  // binary only picks the column and ate is handled after opening, so neither takes part in the
  // match: in, out, binary and ate together give r+b.
  const ios_base::openmode plain = mode & ~(ios_base::binary | ios_base::ate);
  for (const CModeText& entry : kModeTexts) {
    if (entry.mode == plain) return binary ? entry.binaryText : entry.text;
  }
  return nullptr;
}

FILE* openForStream(LPCWSTR fileName, ios_base::openmode mode) {
  LPCWSTR text = fopenModeText(mode);
  if (!fileName || !text) return nullptr;
  FILE* file = _wfopen(fileName, text);
  // No fopen mode stands for ate, so the position is moved here; if that fails, the file is closed
  // and the open counts as failed.
  if (file && (mode & ios_base::ate) && std::fseek(file, 0, SEEK_END) != 0) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

}  // namespace vorn::detail
