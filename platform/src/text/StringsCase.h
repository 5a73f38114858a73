// Unicode simple case mapping of one UTF-16 code unit; other values, and
// units without a mapping, come back unchanged.
#pragma once

namespace platform {

wchar_t upperCase(wchar_t c);
wchar_t lowerCase(wchar_t c);

}  // namespace platform
