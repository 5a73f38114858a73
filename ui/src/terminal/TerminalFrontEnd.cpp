#include "ui/TerminalFrontEnd.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <thread>

#include "platform/Desktop.h"
#include "terminal/AutoPilot.h"
#include "ui/TerminalCommand.h"
#include "terminal/CommandPlayer.h"
#include "terminal/TextScreen.h"

namespace ui {
namespace {

constexpr std::size_t kLongestLine = 4096;

// A pipe whose reading end wakes a poll.
class WakePipe {
 public:
  WakePipe() {
    if (pipe(m_ends) != 0) m_ends[0] = m_ends[1] = -1;
  }
  ~WakePipe() {
    for (int end : m_ends)
      if (end >= 0) close(end);
  }
  int readable() const { return m_ends[0]; }
  void wake() const {
    const char byte = 1;
    [[maybe_unused]] const auto written = write(m_ends[1], &byte, 1);
  }

 private:
  int m_ends[2];
};

// Lines of a descriptor (longer ones cut at kLongestLine); nothing at its
// end, or once the pipe woke and the descriptor has nothing more.
class LineReader {
 public:
  LineReader(int input, const WakePipe& wake) : m_input(input), m_wake(wake) {}

  std::optional<std::string> next() {
    for (;;) {
      if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
        std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        return line;
      }
      if (m_ended) {
        if (m_buffer.empty()) return std::nullopt;
        return std::exchange(m_buffer, {});
      }
      pollfd waits[2] = {{m_input, POLLIN, 0}, {m_wake.readable(), POLLIN, 0}};
      if (poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      // What was typed or written before the program ended is still read.
      if (waits[1].revents && !waits[0].revents) return std::nullopt;
      char chunk[512];
      const ssize_t got = read(m_input, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        m_ended = true;
        continue;
      }
      m_buffer.append(chunk, static_cast<std::size_t>(got));
      if (m_buffer.size() > kLongestLine && m_buffer.find('\n') == std::string::npos) m_buffer.push_back('\n');
    }
  }

 private:
  int m_input;
  const WakePipe& m_wake;
  std::string m_buffer;
  bool m_ended = false;
};

// Draws the front window at every change on its own thread, and wakes the
// pipe once the program ended. Lines said meanwhile go below the screen.
class ScreenWriter {
 public:
  ScreenWriter(std::ostream& output, bool interactive, const ProgramThread& program, const WakePipe& wake)
      : m_output(output), m_interactive(interactive), m_program(program), m_wake(wake),
        m_thread([this] { draw(); }) {}
  ~ScreenWriter() {
    m_stop = true;
    m_thread.join();
  }

  // From a script, the screen the line is about comes first.
  void say(const std::string& line) {
    if (!m_interactive) show(screenNow());
    std::lock_guard lock(m_mutex);
    if (m_interactive) {
      m_message = line;
      redraw();
    } else {
      m_output << line << '\n' << std::flush;
    }
  }

 private:
  static std::string screenNow() {
    auto& desktop = platform::Desktop::instance();
    const auto windows = desktop.windows();
    return windows.empty() ? std::string() : drawWindow(windows.front(), desktop.cursor() == L"IDC_WAIT");
  }

  void show(std::string screen) {
    std::lock_guard lock(m_mutex);
    if (screen == m_screen) return;
    m_screen = std::move(screen);
    if (m_interactive)
      redraw();
    else if (!m_screen.empty())
      m_output << m_screen << std::flush;
  }

  void draw() {
    auto& desktop = platform::Desktop::instance();
    while (!m_stop) {
      const auto seen = desktop.changes();
      const bool ended = m_program.ended();
      show(screenNow());
      if (ended) {
        m_wake.wake();
        return;
      }
      desktop.waitForChange(seen, std::chrono::seconds(1));
    }
  }

  // Lock held.
  void redraw() {
    m_output << "\x1b[H\x1b[2J" << m_screen << '\n';
    if (!m_message.empty()) m_output << m_message << '\n';
    m_output << "> " << std::flush;
  }

  std::ostream& m_output;
  const bool m_interactive;
  const ProgramThread& m_program;
  const WakePipe& m_wake;
  std::mutex m_mutex;
  std::string m_screen;
  std::string m_message;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace

int TerminalFrontEnd::run(const ProgramThread& program) {
  WakePipe wake;
  ScreenWriter writer(m_output, m_options.interactive, program, wake);
  int status = 0;
  bool quitting = false;
  if (m_options.automatic) {
    AutoPilot pilot(program, m_options.patience);
    if (const auto stuck = pilot.run([&](const std::string& move) { writer.say("> " + move); }); !stuck.empty()) {
      writer.say("! " + stuck);
      status = 1;
    }
  } else {
    CommandPlayer player(program, m_options.patience);
    LineReader reader(m_input, wake);
    int number = 0;
    while (const auto line = reader.next()) {
      ++number;
      std::string error;
      const auto command = parseCommand(*line, error);
      if (!m_options.interactive && command) writer.say("> " + *line);
      if (command && command->verb == Command::Verb::Quit) {
        quitting = true;
        break;
      }
      if (command) error = player.play(*command);
      if (m_options.interactive) {
        writer.say(error.empty() ? std::string() : "! " + error);
        continue;
      }
      if (!error.empty()) {
        writer.say("! line " + std::to_string(number) + ": " + error);
        status = 1;
        break;
      }
    }
  }
  // The end of a script waits for the program to end; anything else asks it.
  if (status != 0 || quitting || m_options.interactive) program.quit();
  if (!program.waitForEnd(m_options.patience)) {
    writer.say("! the program did not end");
    program.quit();
    status = 1;
    program.waitForEnd(m_options.patience);
  }
  return status;
}

}  // namespace ui
