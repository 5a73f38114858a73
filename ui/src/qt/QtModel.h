// The model's texts, fonts, pictures and rectangles as Qt's.
#pragma once

#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

#include "platform/Desktop.h"

namespace ui {

QString toQString(std::wstring_view text);
std::wstring fromQString(const QString& text);
QRect toQRect(const RECT& rect);
// The font of a LOGFONTW (a face Qt lacks falls back as fontconfig says).
QFont toQFont(const std::optional<LOGFONTW>& font, const QFont& otherwise);
// A resource's bytes as Qt decodes them (BMP, ICO), a system icon from the
// style; null when neither.
QPixmap toQPixmap(const platform::DesktopImage& image);

}  // namespace ui
