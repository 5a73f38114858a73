// A log4cpp appender that sends each formatted event (UTF-8) to the debugger
// output (OutputDebugStringW), as log4cpp's Windows appender does there.
#pragma once

#include <log4cpp/LayoutAppender.hh>

#include <string>

class DebugOutputAppender : public log4cpp::LayoutAppender {
 public:
  explicit DebugOutputAppender(const std::string& name);
  ~DebugOutputAppender() override;
  void close() override;

 protected:
  void _append(const log4cpp::LoggingEvent& event) override;
};
