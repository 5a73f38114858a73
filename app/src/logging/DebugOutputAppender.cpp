/*
 * Renders each event with the layout set on the appender, widens the UTF-8 result and passes it to
 * OutputDebugStringW in one call.
 */
#include "logging/DebugOutputAppender.h"

#include "platform/Utf.h"
#include "win/Debug.h"

DebugOutputAppender::DebugOutputAppender(const std::string& name) : log4cpp::LayoutAppender(name) {}

DebugOutputAppender::~DebugOutputAppender() { close(); }

void DebugOutputAppender::close() {}

void DebugOutputAppender::_append(const log4cpp::LoggingEvent& event) {
  const std::wstring text = platform::fromUtf8(_getLayout().format(event));
  OutputDebugStringW(text.c_str());
}
