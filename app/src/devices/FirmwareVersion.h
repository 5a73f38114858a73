// The firmware version text of a drive as a number.
#pragma once

#include "windows.h"

// The decimal number at the start of `text` after leading blanks, as the C
// library's wide-string-to-double reads it in the "C" locale, whatever the
// process's locale: an optional sign, digits with one '.', an optional
// exponent; the number ends at the first character that does not belong to
// it. 0 when the text does not start with a number (null included).
// Thread-safe.
double ParseFirmwareVersion(const WCHAR* text);
