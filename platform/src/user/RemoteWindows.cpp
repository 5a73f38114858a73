/*
 * Lets processes on the same machine folder see and message each other's windows through Unix
 * sockets. Each process listens on a socket named after its process id and answers one request per
 * connection on a single thread; callers find their peers by listing that folder. Foreign windows
 * appear locally under alias handles, which windows() hands out and which post, send and
 * bringToFront translate back to a process and its own handle. An alias must therefore come from a
 * listing before it can be used. Requests and replies are short text lines, and failures travel
 * back as last-error codes.
 */
#include "user/RemoteWindows.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/Machine.h"
#include "platform/Utf.h"
#include "user/WindowStation.h"
#include "win/Errors.h"

namespace platform {
namespace {

constexpr std::size_t kMaxRequest = 4096;
constexpr std::size_t kMaxReply = 1024 * 1024;
constexpr int kListTimeoutMs = 2000;
// Handles from this value up are treated as aliases, so local window handles have to stay below
// it.
constexpr ULONG_PTR kFirstAlias = 0x7F000010;

std::filesystem::path windowsFolder(const std::filesystem::path& machine) { return machine / "windows"; }

bool socketAddress(const std::filesystem::path& path, sockaddr_un& address) {
  const std::string text = path.string();
  // An equal length is refused too, because the terminating zero must fit in sun_path.
  if (text.size() >= sizeof address.sun_path) return false;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Reads until the peer closes or `limit` bytes; false on time-out.
bool readAll(int fd, std::string& out, std::size_t limit, int timeoutMs) {
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The time-out applies to each wait for more data, not to the whole exchange.
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;
    out.append(buffer, static_cast<std::size_t>(got));
    // Checked after appending, so the text can pass the limit by less than one buffer.
    if (out.size() >= limit) return true;
  }
}

void writeAll(int fd, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    // A write may accept only part of the text, so the loop continues from where it stopped. On an
    // error the rest is dropped, and the asking side notices by the reply.
    const ssize_t put = ::write(fd, text.data() + at, text.size() - at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    at += static_cast<std::size_t>(put);
  }
}

std::string field(std::wstring text) {
  // Tabs separate the fields of a LIST line and newlines end it, so a caption containing them
  // would shift or split the entry.
  for (auto& c : text)
    if (c == L'\t' || c == L'\n' || c == L'\r') c = L' ';
  return toUtf8(text);
}

// The answer of this process to one request.
std::string answer(const std::string& request) {
  std::istringstream in(request);
  std::string verb;
  in >> verb;
  if (verb == "LIST") {
    std::string out;
    auto& station = WindowStation::instance();
    // The lock is held just for the listing. The other verbs go through the public window
    // functions, which do their own locking.
    std::lock_guard lock(station.mutex());
    const DWORD self = static_cast<DWORD>(::getpid());
    for (HWND handle : station.windows().zOrder()) {
      auto window = station.windows().find(handle);
      // Windows of other processes are left out, since each process answers for its own.
      if (!window || window->processId != self) continue;
      std::ostringstream line;
      line << reinterpret_cast<ULONG_PTR>(handle) << '\t' << window->threadId << '\t'
           << ((window->style & WS_VISIBLE) ? 1 : 0) << '\t' << field(window->windowClass->name) << '\t'
           << field(window->caption) << '\n';
      out += line.str();
    }
    return out;
  }
  ULONG_PTR handle = 0;
  UINT message = 0;
  unsigned long long wParam = 0;
  long long lParam = 0;
  in >> handle >> message >> wParam >> lParam;
  // A failed extraction makes the later ones fail too, so this single test covers all four
  // numbers.
  if (!in) return "0 87\n";
  const HWND window = reinterpret_cast<HWND>(handle);
  if (verb == "POST") {
    // The asking side makes the same check, but the text arrives from another process and is
    // checked again here.
    if (!isPlainNumberMessage(message)) return "0 87\n";
    return PostMessageW(window, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam))
               ? "1\n"
               : "0 " + std::to_string(GetLastError()) + "\n";
  }
  if (verb == "SEND") {
    UINT flags = 0, timeout = 0;
    in >> flags >> timeout;
    if (!in || !isPlainNumberMessage(message)) return "0 87\n";
    DWORD_PTR result = 0;
    // The requested time-out is applied here, in the process that owns the window, while the
    // asking side waits for the reply.
    if (!SendMessageTimeoutW(window, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam), flags,
                             timeout, &result))
      return "0 " + std::to_string(GetLastError()) + "\n";
    return "1 " + std::to_string(static_cast<long long>(result)) + "\n";
  }
  if (verb == "FRONT") return SetForegroundWindow(window) ? "1\n" : "0 " + std::to_string(GetLastError()) + "\n";
  return "0 87\n";
}

}  // namespace

bool isPlainNumberMessage(UINT message) {
  // The parameters cross to another process as bare numbers, so a message whose lParam is a
  // pointer would arrive meaningless. WM_SETTEXT, for example, is refused.
  return message == WM_NULL || message == WM_CLOSE || message == WM_SYSCOMMAND || message >= WM_USER;
}

struct RemoteWindows::State {
  std::mutex mutex;
  // The listener.
  std::optional<std::filesystem::path> listening;  // its machine folder
  int listener = -1;
  // A pipe that ends serve: a byte written to the second end makes the first readable, which wakes
  // its poll.
  int stop[2] = {-1, -1};
  std::thread thread;
  // Aliases: (process, its handle) <-> ours.
  std::map<std::pair<DWORD, ULONG_PTR>, HWND> aliases;
  // The reverse of aliases; aliasOf fills both together so that they stay in step.
  std::map<ULONG_PTR, std::pair<DWORD, ULONG_PTR>> targets;
  ULONG_PTR next = kFirstAlias;

  void stopListening() {
    // Also cleans up a start that failed halfway, when there may be sockets but no thread yet.
    if (thread.joinable()) {
      const char one = 1;
      [[maybe_unused]] const auto written = ::write(stop[1], &one, 1);
      // The thread must be finished before the descriptors are closed, because serve still polls
      // them until it returns.
      thread.join();
    }
    for (int* fd : {&listener, &stop[0], &stop[1]})
      if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
      }
    if (listening) {
      std::error_code ignored;
      std::filesystem::remove(windowsFolder(*listening) / (std::to_string(::getpid()) + ".sock"), ignored);
    }
    listening.reset();
  }

  void serve() {
    for (;;) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {stop[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before accepting, so a stop request wins over a waiting connection.
      if (fds[1].revents) return;
      const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string request;
      // The request is complete when the asking side shuts down its sending direction. One that
      // times out is closed without an answer.
      if (readAll(connection, request, kMaxRequest, kListTimeoutMs)) writeAll(connection, answer(request));
      ::close(connection);
    }
  }

  HWND aliasOf(DWORD processId, ULONG_PTR handle) {
    const auto key = std::make_pair(processId, handle);
    // A window seen before keeps its alias, so handles from an earlier listing remain usable. New
    // ones step by 0x10: 0x7F000010, then 0x7F000020.
    if (auto it = aliases.find(key); it != aliases.end()) return it->second;
    const auto alias = reinterpret_cast<HWND>(next);
    next += 0x10;
    aliases[key] = alias;
    targets[reinterpret_cast<ULONG_PTR>(alias)] = key;
    return alias;
  }
};

RemoteWindows& RemoteWindows::instance() {
  static RemoteWindows windows;
  return windows;
}

RemoteWindows::RemoteWindows() : m_state(std::make_unique<State>()) {}

RemoteWindows::~RemoteWindows() {
  std::lock_guard lock(m_state->mutex);
  m_state->stopListening();
}

namespace {

// One request to another process; nothing when it does not answer.
std::optional<std::string> ask(DWORD processId, const std::string& request, int timeoutMs) {
  const auto machine = Machine::instance().folder();
  if (!machine) return std::nullopt;
  sockaddr_un address;
  const auto path = windowsFolder(*machine) / (std::to_string(processId) + ".sock");
  if (!socketAddress(path, address)) return std::nullopt;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    // Signal 0 delivers nothing and only tests whether the process exists. The socket file is
    // removed just for ESRCH; a process that exists but refused the connection keeps its file.
    if (::kill(static_cast<pid_t>(processId), 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
    return std::nullopt;
  }
  // Shutting down the sending side afterwards gives the peer the end of file its readAll waits
  // for, while the connection stays open for the reply.
  writeAll(fd, request);
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  const bool complete = readAll(fd, reply, kMaxReply, timeoutMs);
  ::close(fd);
  // A reply cut off by the time-out is discarded whole, so no caller parses half a listing.
  if (!complete) return std::nullopt;
  return reply;
}

std::vector<DWORD> otherProcesses() {
  std::vector<DWORD> ids;
  const auto machine = Machine::instance().folder();
  if (!machine) return ids;
  std::error_code error;
  // With the error code a missing folder gives an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(windowsFolder(*machine), error)) {
    const auto name = entry.path().filename().string();
    if (!name.ends_with(".sock")) continue;
    const auto digits = name.substr(0, name.size() - 5);
    // Tested before std::stoul, which throws on text without digits. Ten digits is the length of
    // 4294967295, the largest DWORD.
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto id = static_cast<DWORD>(std::stoul(digits));
    if (id != static_cast<DWORD>(::getpid())) ids.push_back(id);
  }
  return ids;
}

// "1 <value>" or "0 <error>".
bool replied(const std::optional<std::string>& reply, LRESULT* value) {
  // No answer is reported like a window that no longer exists.
  if (!reply) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  std::istringstream in(*reply);
  int ok = 0;
  // Starts at 0 because the replies to POST and FRONT are a bare "1" without a value. A failure
  // without a usable number falls back to the invalid window error, while "0 5" sets last error 5.
  long long number = 0;
  in >> ok >> number;
  if (ok != 1) {
    SetLastError(number ? static_cast<DWORD>(number) : ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (value) *value = static_cast<LRESULT>(number);
  return true;
}

}  // namespace

void RemoteWindows::listen() {
  const auto machine = Machine::instance().folder();
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Nothing to do if the folder is unchanged, including when there was none and still is none. A
  // changed folder first closes the old socket.
  if (s.listening == machine) return;
  s.stopListening();
  if (!machine) return;
  std::error_code error;
  std::filesystem::create_directories(windowsFolder(*machine), error);
  const auto path = windowsFolder(*machine) / (std::to_string(::getpid()) + ".sock");
  sockaddr_un address;
  if (!socketAddress(path, address)) return;
  // bind fails on an existing path, so a file left by an earlier process with the same id has to
  // go first.
  std::filesystem::remove(path, error);
  s.listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The steps run in order and stop at the first failure; stopListening then closes whatever was
  // opened.
  if (s.listener < 0 || ::bind(s.listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s.listener, 16) != 0 || ::pipe2(s.stop, O_CLOEXEC) != 0) {
    s.stopListening();
    return;
  }
  // Set only once everything is open, so after a failed start the next call tries again.
  s.listening = machine;
  // The thread uses the state by reference, which holds because the destructor joins it before the
  // state is freed.
  s.thread = std::thread([&s] { s.serve(); });
}

std::vector<RemoteWindow> RemoteWindows::windows() {
  std::vector<RemoteWindow> found;
  for (DWORD id : otherProcesses()) {
    const auto reply = ask(id, "LIST\n", kListTimeoutMs);
    // A process that does not answer in time is skipped, and the others are still listed.
    if (!reply) continue;
    std::istringstream in(*reply);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string handle, thread, visible, className, caption;
      if (!std::getline(fields, handle, '\t') || !std::getline(fields, thread, '\t') ||
          !std::getline(fields, visible, '\t') || !std::getline(fields, className, '\t'))
        continue;
      // The caption comes last and may be empty, so failing to read it does not discard the line.
      std::getline(fields, caption);
      RemoteWindow window;
      window.processId = id;
      // The number conversions throw on malformed text, which drops this one line and keeps the
      // rest.
      try {
        window.threadId = static_cast<DWORD>(std::stoul(thread));
        State& s = state();
        // Held only to assign the alias, never while waiting for another process.
        std::lock_guard lock(s.mutex);
        window.alias = s.aliasOf(id, static_cast<ULONG_PTR>(std::stoull(handle)));
      } catch (const std::exception&) {
        continue;
      }
      window.visible = visible == "1";
      window.className = fromUtf8(className);
      window.caption = fromUtf8(caption);
      found.push_back(std::move(window));
    }
  }
  return found;
}

bool RemoteWindows::targetOf(HWND alias, std::pair<DWORD, ULONG_PTR>& target) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.targets.find(reinterpret_cast<ULONG_PTR>(alias));
  if (it == s.targets.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  target = it->second;
  return true;
}

// Tests the number range only; whether such an alias was ever given out is found by targetOf.
bool RemoteWindows::isAlias(HWND window) { return reinterpret_cast<ULONG_PTR>(window) >= kFirstAlias; }

std::optional<RemoteWindow> RemoteWindows::find(HWND alias) {
  if (!isAlias(alias)) return std::nullopt;
  // Asks the other processes afresh, so the title and visibility are current and a closed window
  // is not found.
  for (auto& window : windows())
    if (window.alias == alias) return window;
  return std::nullopt;
}

namespace {

std::string numbers(ULONG_PTR handle, UINT message, WPARAM wParam, LPARAM lParam) {
  return std::to_string(handle) + " " + std::to_string(message) + " " + std::to_string(wParam) + " " +
         std::to_string(lParam);
}

}  // namespace

bool RemoteWindows::post(HWND alias, UINT message, WPARAM wParam, LPARAM lParam) {
  // Refused before any contact, so the caller gets the error without waiting.
  if (!isPlainNumberMessage(message)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::pair<DWORD, ULONG_PTR> target;
  if (!targetOf(alias, target)) return false;
  return replied(ask(target.first, "POST " + numbers(target.second, message, wParam, lParam) + "\n", kListTimeoutMs),
                 nullptr);
}

bool RemoteWindows::send(HWND alias, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                         LRESULT& result) {
  if (!isPlainNumberMessage(message)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::pair<DWORD, ULONG_PTR> target;
  if (!targetOf(alias, target)) return false;
  // The machine clock's time-out, in real time as the other process waits it; plus a margin for the exchange.
  const double scale = Machine::instance().clock().scale();
  // With a time-out of 30000 and a scale of 10, the wait is 3000 + 2000 = 5000 real milliseconds.
  // The 60000 cap keeps a huge time-out within int, and a scale that is not positive counts as 1.
  const int wait = static_cast<int>(std::min<double>(timeoutMs / (scale > 0 ? scale : 1.0), 60000.0)) + kListTimeoutMs;
  return replied(ask(target.first,
                     "SEND " + numbers(target.second, message, wParam, lParam) + " " + std::to_string(flags) + " " +
                         std::to_string(timeoutMs) + "\n",
                     wait),
                 &result);
}

bool RemoteWindows::bringToFront(HWND alias) {
  std::pair<DWORD, ULONG_PTR> target;
  if (!targetOf(alias, target)) return false;
  // The three zeros are unused by FRONT, but answer reads four numbers before it looks at this
  // verb.
  return replied(ask(target.first, "FRONT " + numbers(target.second, 0, 0, 0) + "\n", kListTimeoutMs), nullptr);
}

}  // namespace platform
