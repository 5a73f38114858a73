// Fonts, bitmaps, the screen's device context and the system's metrics.
#include <algorithm>
#include <cstring>
#include <cwchar>

#include "platform/Machine.h"
#include "ui/GdiObjects.h"
#include "win/Errors.h"
#include "win/Gdi.h"

namespace platform {

// Answers font, bitmap and screen queries from the machine's profile rather than from a real
// display. The DPI read here feeds system font heights, window metrics and device capabilities,
// with MulDiv doing the rounding for them. Fonts are stored in GdiObjects, where GetObjectW and
// DeleteObject look handles up, while the screen's device context is a fixed value outside that
// table. Invalid arguments give a zero, null or FALSE result, in some functions with a last error.
int screenDpi() { return static_cast<int>(Machine::instance().profile().screenDpi); }

}  // namespace platform

namespace {

using platform::GdiObject;
using platform::GdiObjects;

// The one device context: the screen's.
HDC screenDc() { return reinterpret_cast<HDC>(static_cast<ULONG_PTR>(0x00A00010)); }

LOGFONTW systemFont(const wchar_t* face, int points, LONG weight) {
  LOGFONTW font{};
  // A negative height asks for character height rather than cell height. At 96 DPI, 8 points give
  // (768 + 36) / 72 = 11, so -11.
  font.lfHeight = -MulDiv(points, platform::screenDpi(), 72);
  font.lfWeight = weight;
  font.lfCharSet = DEFAULT_CHARSET;
  // The zeroed structure keeps its last character, so a face name cut to fit still ends in a null.
  std::wcsncpy(font.lfFaceName, face, LF_FACESIZE - 1);
  return font;
}

}  // namespace

int MulDiv(int nNumber, int nNumerator, int nDenominator) {
  if (nDenominator == 0) return -1;
  const long long product = static_cast<long long>(nNumber) * nNumerator;
  // Half the divisor is added to the absolute product, so halves round away from zero: 5 * 1 / 2
  // gives (5 + 1) / 2 = 3, and -5 gives -3. The product is 64-bit and cannot overflow.
  const long long half = std::abs(static_cast<long long>(nDenominator)) / 2;
  const bool negative = (product < 0) != (nDenominator < 0);
  long long quotient = (std::abs(product) + half) / std::abs(static_cast<long long>(nDenominator));
  if (negative) quotient = -quotient;
  // -1 reports overflow as well as a zero divisor, so callers cannot tell it from a true quotient
  // of -1.
  if (quotient > 0x7FFFFFFF || quotient < -0x7FFFFFFFLL - 1) return -1;
  return static_cast<int>(quotient);
}

BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT) {
  if (uiAction != SPI_GETNONCLIENTMETRICS || !pvParam) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto& profile = platform::Machine::instance().profile();
  const bool vista = profile.platformId == 2 && profile.majorVersion >= 6;
  auto* metrics = static_cast<NONCLIENTMETRICSW*>(pvParam);
  const UINT size = metrics->cbSize;
  // The structure without its last field is accepted on each system, the full one only from
  // version 6 on.
  constexpr UINT kOldSize = offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth);
  if (size != uiParam || !(size == kOldSize || (vista && size == sizeof(NONCLIENTMETRICSW)))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int dpi = platform::screenDpi();
  const auto scaled = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
  NONCLIENTMETRICSW m{};
  m.cbSize = size;
  const bool nt5 = profile.platformId == 2 && profile.majorVersion == 5;
  const wchar_t* face = vista ? L"Segoe UI" : nt5 ? L"Tahoma" : L"MS Sans Serif";
  const int points = vista ? 9 : 8;
  m.iBorderWidth = 1;
  m.iScrollWidth = scaled(vista ? 17 : 16);
  m.iScrollHeight = m.iScrollWidth;
  m.iCaptionWidth = scaled(vista ? 18 : 18);
  m.iCaptionHeight = scaled(vista ? 19 : 18);
  m.lfCaptionFont = systemFont(face, points, vista ? FW_NORMAL : FW_BOLD);
  m.iSmCaptionWidth = scaled(12);
  m.iSmCaptionHeight = scaled(15);
  m.lfSmCaptionFont = systemFont(face, points, vista ? FW_NORMAL : FW_BOLD);
  m.iMenuWidth = scaled(18);
  m.iMenuHeight = scaled(vista ? 19 : 18);
  m.lfMenuFont = systemFont(face, points, FW_NORMAL);
  m.lfStatusFont = systemFont(face, points, FW_NORMAL);
  m.lfMessageFont = systemFont(face, points, FW_NORMAL);
  // Copies only the size the caller declared, so the shorter structure is not overrun.
  std::memcpy(metrics, &m, size);
  return TRUE;
}

HFONT CreateFontIndirectW(const LOGFONTW* lplf) {
  if (!lplf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  GdiObject object;
  object.kind = GdiObject::Kind::Font;
  object.font = *lplf;
  object.font.lfFaceName[LF_FACESIZE - 1] = L'\0';
  return static_cast<HFONT>(static_cast<HGDIOBJ>(GdiObjects::instance().add(std::move(object))));
}

int GetObjectW(HGDIOBJ h, int c, LPVOID pv) {
  // The shared pointer keeps the object alive while it is copied, even if another thread deletes
  // the handle.
  auto object = GdiObjects::instance().find(h);
  if (!object || c < 0) return 0;
  if (object->kind == GdiObject::Kind::Font) {
    if (!pv) return sizeof(LOGFONTW);
    const int size = std::min<int>(c, sizeof(LOGFONTW));
    std::memcpy(pv, &object->font, static_cast<std::size_t>(size));
    return size;
  }
  if (object->kind != GdiObject::Kind::Bitmap) return 0;
  if (!pv) return sizeof(BITMAP);
  BITMAP bitmap{};
  bitmap.bmWidth = object->image.width;
  bitmap.bmHeight = object->image.height;
  bitmap.bmPlanes = 1;
  bitmap.bmBitsPixel = 24;
  // Rows are rounded up to whole 16-bit words: a width of 5 gives (120 + 15) / 16 * 2 = 16 bytes.
  bitmap.bmWidthBytes = ((bitmap.bmWidth * 24 + 15) / 16) * 2;
  const int size = std::min<int>(c, sizeof(BITMAP));
  std::memcpy(pv, &bitmap, static_cast<std::size_t>(size));
  return size;
}

BOOL DeleteObject(HGDIOBJ ho) { return GdiObjects::instance().remove(ho) ? TRUE : FALSE; }

HDC GetDC(HWND) { return screenDc(); }

int ReleaseDC(HWND, HDC hDC) { return hDC == screenDc() ? 1 : 0; }

int GetDeviceCaps(HDC hdc, int index) {
  if (hdc != screenDc()) return 0;
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
      return platform::screenDpi();
    case HORZRES:
      // The screen grows with the DPI: at 120 it is 1280 by 960.
      return MulDiv(1024, platform::screenDpi(), 96);
    case VERTRES:
      return MulDiv(768, platform::screenDpi(), 96);
    case BITSPIXEL:
      return 32;
    default:
      return 0;
  }
}
