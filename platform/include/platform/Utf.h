// UTF-16 (one code unit per wchar_t element) to and from UTF-8, for every
// byte boundary of the platform: host paths, files, the console.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Lone surrogates and values above 0xFFFF in an element become U+FFFD.
std::string toUtf8(std::wstring_view utf16);
// Invalid or overlong sequences become U+FFFD; code points above U+FFFF
// become surrogate pairs.
std::wstring fromUtf8(std::string_view utf8);

}  // namespace platform
