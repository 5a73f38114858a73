#include "ui/TerminalFrontEnd.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <thread>

#include "platform/Desktop.h"
#include "terminal/AutoPilot.h"
#include "ui/TerminalCommand.h"
#include "terminal/CommandPlayer.h"
#include "terminal/LineEditor.h"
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

// A terminal without its own echo and line editing while the front end
// runs (LineEditor does both), as it was again afterwards, also when a
// signal ends the program. One at a time.
class TerminalMode {
 public:
  explicit TerminalMode(int terminal) {
    if (terminal < 0 || tcgetattr(terminal, &s_before) != 0) return;
    termios raw = s_before;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(terminal, TCSANOW, &raw) != 0) return;
    s_terminal = terminal;
    struct sigaction restore = {};
    restore.sa_handler = restoreAndDie;
    sigemptyset(&restore.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &restore, &m_handlers[i]);
  }
  ~TerminalMode() {
    if (s_terminal < 0) return;
    tcsetattr(s_terminal, TCSANOW, &s_before);
    s_terminal = -1;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &m_handlers[i], nullptr);
  }
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

  static void restoreAndDie(int signal) {
    if (s_terminal >= 0) tcsetattr(s_terminal, TCSANOW, &s_before);
    ::signal(signal, SIG_DFL);
    raise(signal);
  }

  static inline termios s_before{};
  static inline volatile sig_atomic_t s_terminal = -1;
  struct sigaction m_handlers[std::size(kSignals)] = {};
};

// Lines of a descriptor (longer ones cut at kLongestLine); nothing at its
// end, or once the pipe woke and the descriptor has nothing more. With
// `typed`, the bytes are keys of a terminal (LineEditor), and `typed` hears
// the line so far at each key.
class LineReader {
 public:
  using Typed = std::function<void(const std::string&)>;
  LineReader(int input, const WakePipe& wake, Typed typed = {})
      : m_input(input), m_wake(wake), m_typed(std::move(typed)) {}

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
      if (m_typed) {
        keys(std::string_view(chunk, static_cast<std::size_t>(got)));
        continue;
      }
      m_buffer.append(chunk, static_cast<std::size_t>(got));
      if (m_buffer.size() > kLongestLine && m_buffer.find('\n') == std::string::npos) m_buffer.push_back('\n');
    }
  }

 private:
  void keys(std::string_view bytes) {
    for (const char byte : bytes)
      if (auto line = m_editor.take(byte)) m_buffer += *line + '\n';
    m_typed(m_editor.line());
  }

  int m_input;
  const WakePipe& m_wake;
  Typed m_typed;
  LineEditor m_editor{kLongestLine};
  std::string m_buffer;
  bool m_ended = false;
};

// Draws the front window at every change on its own thread, and wakes the
// pipe once the program ended. Lines said meanwhile go below the screen. On
// a terminal (`terminal` >= 0) the screen is fitted to its width, read at
// each draw, and the prompt holds what is typed; none once the program ended.
class ScreenWriter {
 public:
  ScreenWriter(std::ostream& output, int terminal, const ProgramThread& program, const WakePipe& wake)
      : m_output(output), m_interactive(terminal >= 0), m_terminal(terminal), m_program(program), m_wake(wake),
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

  // The line typed so far, drawn at the prompt.
  void typing(const std::string& line) {
    std::lock_guard lock(m_mutex);
    if (line == m_typed) return;
    m_typed = line;
    if (!m_ended) m_output << "\r\x1b[K> " << m_typed << std::flush;
  }

 private:
  std::string screenNow() const {
    auto& desktop = platform::Desktop::instance();
    const auto windows = desktop.windows();
    return windows.empty() ? std::string()
                           : drawWindow(windows.front(), desktop.cursor() == L"IDC_WAIT", columns());
  }

  int columns() const {
    winsize size = {};
    if (!m_interactive || ioctl(m_terminal, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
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
        end();
        m_wake.wake();
        return;
      }
      desktop.waitForChange(seen, std::chrono::seconds(1));
    }
  }

  void end() {
    std::lock_guard lock(m_mutex);
    m_ended = true;
    if (m_interactive) redraw();
  }

  // Lock held.
  void redraw() {
    m_output << "\x1b[H\x1b[2J" << m_screen << '\n';
    if (!m_message.empty()) m_output << m_message << '\n';
    if (!m_ended) m_output << "> " << m_typed;
    m_output << std::flush;
  }

  std::ostream& m_output;
  const bool m_interactive;
  const int m_terminal;
  const ProgramThread& m_program;
  const WakePipe& m_wake;
  std::mutex m_mutex;
  std::string m_screen;
  std::string m_message;
  std::string m_typed;
  bool m_ended = false;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace

int TerminalFrontEnd::run(const ProgramThread& program) {
  WakePipe wake;
  const int terminal = m_options.interactive ? m_input : -1;
  const TerminalMode mode(terminal);
  ScreenWriter writer(m_output, terminal, program, wake);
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
    LineReader reader(m_input, wake,
                      m_options.interactive ? [&](const std::string& line) { writer.typing(line); }
                                            : LineReader::Typed());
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
