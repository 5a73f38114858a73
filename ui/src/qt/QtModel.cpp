/*
 * Stateless conversions from the model's types to Qt's; text passes through UTF-8 in both
 * directions.
 */
#include "qt/QtModel.h"

#include <QApplication>
#include <QStyle>

#include "platform/Utf.h"

namespace ui {

QString toQString(std::wstring_view text) { return QString::fromStdString(platform::toUtf8(text)); }

std::wstring fromQString(const QString& text) { return platform::fromUtf8(text.toStdString()); }

QRect toQRect(const RECT& rect) { return QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top); }

QFont toQFont(const std::optional<LOGFONTW>& font, const QFont& otherwise) {
  if (!font) return otherwise;
  QFont result(toQString(std::wstring_view(font->lfFaceName)));
  // A LOGFONTW height is negative for character height and positive for cell height. Either sign
  // gives its amount in pixels, so -13 becomes 13, while 0 leaves Qt's default size.
  if (font->lfHeight != 0) result.setPixelSize(font->lfHeight < 0 ? -font->lfHeight : font->lfHeight);
  result.setBold(font->lfWeight >= 600);
  result.setItalic(font->lfItalic != 0);
  result.setUnderline(font->lfUnderline != 0);
  return result;
}

QPixmap toQPixmap(const platform::DesktopImage& image) {
  // Bytes win over a system icon's name: if they do not decode, the result is a null pixmap and no
  // icon is looked up.
  if (image.bytes && !image.bytes->empty()) {
    QPixmap pixmap;
    pixmap.loadFromData(image.bytes->data(), static_cast<uint>(image.bytes->size()));
    return pixmap;
  }
  const std::pair<const wchar_t*, QStyle::StandardPixmap> icons[] = {
      {L"IDI_QUESTION", QStyle::SP_MessageBoxQuestion},
      {L"IDI_WARNING", QStyle::SP_MessageBoxWarning},
      {L"IDI_ERROR", QStyle::SP_MessageBoxCritical},
      {L"IDI_INFORMATION", QStyle::SP_MessageBoxInformation},
      {L"IDI_APPLICATION", QStyle::SP_DesktopIcon}};
  for (const auto& [name, icon] : icons)
    if (image.system == name) return QApplication::style()->standardIcon(icon).pixmap(32, 32);
  return {};
}

}  // namespace ui
