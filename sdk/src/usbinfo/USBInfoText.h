// The text helpers of the USB identity providers. Every position they take
// is checked against the text.
#pragma once

#include <string>
#include <vector>
#include <windows.h>

namespace vorn {

struct CUSBInfo;

// The field after `prefix` up to the first `terminator` after it, or to the
// end when `terminator` is empty or absent. False when `prefix` is absent.
bool extractField(const std::wstring& text, const std::wstring& prefix, const std::wstring& terminator,
                  std::wstring& field);
// The non-empty pieces of `text` between any of `delimiters`.
std::vector<std::wstring> SplitText(const std::wstring& text, const std::wstring& delimiters);
// The run-time's wide upper-case mapping; the length is kept.
std::wstring UpperText(const std::wstring& text);
// The decimal number at the start of `text`: LUN_UNKNOWN when there is none,
// and for a number above 254.
BYTE ParseLun(const std::wstring& text);
// The hexadecimal number at the start of `text`; -1 when there is none.
LONG ParseHexId(const std::wstring& text);

// Steps shared by the CD-ROM parse and the path parses of the extractors:
// vendor after "VEN_" up to "&", product after "PROD_" up to "&", revision
// after "REV_" up to "#" (a missing field ends the parse), then the LUN and
// serial number of the "<serial>&<lun>#" before the last "{". `upper` is
// the upper-cased `original`; the serial number is taken from `original`,
// whose case it keeps.
void ParseStoragePath(const std::wstring& original, const std::wstring& upper, CUSBInfo& info);

// The serial number as the device instance id `instanceId` writes it, when
// it holds `serial` (case ignored) between a "\" or "#" and a "&"; else
// `serial` unchanged.
std::wstring SerialInCaseOf(const std::wstring& instanceId, const std::wstring& serial);

}  // namespace vorn
