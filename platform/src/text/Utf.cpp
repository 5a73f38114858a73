/*
 * Converts between UTF-16 and UTF-8 through the code-page codec, returning just the text of its
 * result.
 */
#include "platform/Utf.h"

#include "text/CodePagesCodec.h"

namespace platform {

std::string toUtf8(std::wstring_view utf16) { return codepages::toNarrow(codepages::utf8(), utf16, {}).text; }

std::wstring fromUtf8(std::string_view utf8) { return codepages::toWide(codepages::utf8(), utf8).text; }

}  // namespace platform
