/*
 * Runs WinHTTP requests on libcurl's multi interface. Callers record an operation through send(),
 * receive(), queryData() or read(); a single engine thread starts the transfers, drives curl and
 * turns what arrived into completions. An asynchronous handle gets these as notifications,
 * delivered from the engine thread with the lock released, while a synchronous caller sleeps until
 * its operation is cleared. One mutex guards the handles, requests and queues, and curl's own
 * callbacks run with it already held. Flags in the request state enforce the order of send,
 * receive, then queries and reads.
 */
#include "net/HttpEngine.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

#include "platform/Machine.h"
#include "platform/Network.h"
#include "platform/Utf.h"
#include "win/Errors.h"

namespace platform::net {

namespace {

// Body bytes a request keeps before its transfer pauses.
constexpr std::size_t kBodyBuffer = 1024 * 1024;
constexpr long kCurlBuffer = 256 * 1024;
// Ten redirects are followed; the eleventh ends the request with an error.
constexpr int kMaxRedirects = 10;

// OpenSSL's verification results that curl reports.
constexpr long kCertNotYetValid = 9;
constexpr long kCertExpired = 10;

std::wstring widened(const std::string& text) { return fromUtf8(text); }

// Called for failures only; transferDone() maps CURLE_OK to 0 itself. Codes not listed, such as a
// failure while receiving, end up as a plain connection error.
DWORD errorOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return ERROR_WINHTTP_CANNOT_CONNECT;
    case CURLE_COULDNT_RESOLVE_HOST:
      return ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_WINHTTP_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
      return ERROR_WINHTTP_SECURE_FAILURE;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    case CURLE_OUT_OF_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_WINHTTP_CONNECTION_ERROR;
  }
}

// Other 3xx answers, such as 304, go to the caller as ordinary responses.
bool isRedirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string bracketed(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

void wipe(std::string& secret) {
  // Volatile writes, since the compiler could drop plain ones to a string about to be cleared.
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

}  // namespace

RequestState::~RequestState() { wipe(password); }

HttpEngine& HttpEngine::instance() {
  static HttpEngine engine;
  return engine;
}

HttpEngine::HttpEngine() {
  // The machine, whose clock the thread reads, is made first and so goes last.
  Machine::instance();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  m_multi = curl_multi_init();
  // Started last, because run() uses m_multi from its first round.
  m_thread = std::thread([this] { run(); });
}

HttpEngine::~HttpEngine() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  // The thread may be asleep in curl_multi_poll(), where m_stopping alone would not be noticed
  // until the poll times out.
  curl_multi_wakeup(m_multi);
  m_thread.join();
  for (auto& request : m_active) endTransfer(*request, ERROR_WINHTTP_OPERATION_CANCELLED);
  m_active.clear();
  m_closing.clear();
  m_handles.clear();
  m_queue.clear();
  curl_multi_cleanup(m_multi);
  curl_global_cleanup();
}

HINTERNET HttpEngine::add(std::shared_ptr<HttpHandle> handle) {
  std::lock_guard lock(m_mutex);
  const std::uintptr_t value = m_nextValue;
  // Values only count up, so a closed handle's value is not handed to the next one and a stale
  // value fails in find().
  m_nextValue += 0x10;
  handle->value = reinterpret_cast<HINTERNET>(value);
  m_handles[value] = handle;
  queue(handle, WINHTTP_CALLBACK_STATUS_HANDLE_CREATED);
  wake();
  return handle->value;
}

// The shared pointer keeps the handle usable after the lock is dropped, even when another thread
// closes it meanwhile; startOperation() then notices `closed`.
std::shared_ptr<HttpHandle> HttpEngine::find(HINTERNET value) {
  std::lock_guard lock(m_mutex);
  const auto found = m_handles.find(reinterpret_cast<std::uintptr_t>(value));
  if (found == m_handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return found->second;
}

std::shared_ptr<HttpHandle> HttpEngine::find(HINTERNET value, HandleKind kind) {
  auto handle = find(value);
  if (handle && handle->kind != kind) {
    SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return handle;
}

bool HttpEngine::close(HINTERNET value) {
  std::lock_guard lock(m_mutex);
  const auto found = m_handles.find(reinterpret_cast<std::uintptr_t>(value));
  if (found == m_handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  const std::shared_ptr<HttpHandle> handle = found->second;
  m_handles.erase(found);
  handle->closed = true;
  // Completions not delivered yet become the cancellation.
  bool cancel = handle->request.pending != Operation::None;
  // Undelivered progress reports just vanish; only the completion codes below set `cancel`, as
  // each of them owes the caller an answer.
  std::erase_if(m_queue, [&](const Notification& notification) {
    if (notification.target != handle || notification.code == WINHTTP_CALLBACK_STATUS_HANDLE_CREATED) return false;
    cancel = cancel || notification.code == WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE ||
             notification.code == WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE ||
             notification.code == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE ||
             notification.code == WINHTTP_CALLBACK_STATUS_READ_COMPLETE ||
             notification.code == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR;
    return true;
  });
  // A synchronous caller is asleep in startOperation() and gets the error as its return value, so
  // no cancellation is queued for it.
  if (!handle->async && handle->request.pending != Operation::None) {
    handle->request.pending = Operation::None;
    handle->request.syncError = ERROR_WINHTTP_OPERATION_CANCELLED;
    m_completed.notify_all();
    cancel = false;
  }
  // After close() the engine no longer writes into the caller's buffer: copies happen under this
  // lock, and advance() skips closed handles.
  handle->request.readBuffer = nullptr;
  // The curl side is left to finishClose() on the engine thread, since a multi handle must not be
  // used by two threads at once.
  m_closing.emplace_back(handle, cancel && handle->async);
  wake();
  return true;
}

DWORD HttpEngine::send(HttpHandle& request) {
  std::unique_lock lock(m_mutex);
  if (request.request.sent) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  const DWORD error = startOperation(request, Operation::Send, lock);
  return error;
}

DWORD HttpEngine::receive(HttpHandle& request) {
  std::unique_lock lock(m_mutex);
  // advance() sets sendCompleted once the connection is up, so a receive cannot overtake the send.
  if (!request.request.sendCompleted || request.request.receiveStarted) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  return startOperation(request, Operation::Receive, lock);
}

DWORD HttpEngine::queryData(HttpHandle& request, DWORD& count) {
  std::unique_lock lock(m_mutex);
  if (!request.request.headersReported) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  const DWORD error = startOperation(request, Operation::QueryData, lock);
  count = request.request.syncCount;
  return error;
}

DWORD HttpEngine::read(HttpHandle& request, void* buffer, DWORD size, DWORD& count) {
  std::unique_lock lock(m_mutex);
  // The pending check is needed before startOperation() makes its own, because the buffer of a
  // read still under way would be overwritten below.
  if (!request.request.headersReported || request.request.pending != Operation::None)
    return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  request.request.readBuffer = buffer;
  request.request.readSize = size;
  const DWORD error = startOperation(request, Operation::Read, lock);
  count = request.request.syncCount;
  return error;
}

// Records the operation for the engine thread, which carries it out in advance(); a request has
// one operation at a time. An asynchronous handle returns 0 for "started". A synchronous one
// sleeps with the lock released until complete(), fail() or close() clears `pending`, and returns
// the syncError they left.
DWORD HttpEngine::startOperation(HttpHandle& handle, Operation operation, std::unique_lock<std::mutex>& lock) {
  RequestState& request = handle.request;
  if (handle.closed) return ERROR_INVALID_HANDLE;
  if (request.pending != Operation::None) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  request.pending = operation;
  request.syncError = 0;
  request.syncCount = 0;
  if (operation == Operation::Send) {
    request.sent = true;
    for (auto& active : m_active)
      if (active.get() == &handle) return 0;
    // The list keeps the handle alive while curl holds raw pointers to it. at() finds the entry,
    // as close() sets `closed` and erases it under one lock.
    m_active.push_back(m_handles.at(reinterpret_cast<std::uintptr_t>(handle.value)));
  } else if (operation == Operation::Receive) {
    request.receiveStarted = true;
  }
  wake();
  if (handle.async) return 0;
  m_completed.wait(lock, [&] { return request.pending == Operation::None; });
  return request.syncError;
}

// Called with the lock held. m_dirty covers a change made while the engine thread is busy, the
// curl wake-up one made while it polls; curl_multi_wakeup() may be called from any thread.
void HttpEngine::wake() {
  m_dirty = true;
  curl_multi_wakeup(m_multi);
}

// Each round services the requests, lets curl work, collects finished transfers, services again so
// that their results become completions, and delivers the queue. The lock is released only for
// deliveries and the poll, so curl's callbacks, which run inside curl_multi_perform(), must not
// take it.
void HttpEngine::run() {
  std::unique_lock lock(m_mutex);
  while (!m_stopping) {
    // Cleared before the work, so a change made during the deliveries below is seen by the check
    // before the poll.
    m_dirty = false;
    service();
    int running = 0;
    curl_multi_perform(m_multi, &running);
    while (CURLMsg* message = curl_multi_info_read(m_multi, &running)) {
      if (message->msg != CURLMSG_DONE) continue;
      HttpHandle* request = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &request);
      // The result is passed by value: ending the transfer removes the easy handle, and the
      // message is invalid from then on.
      transferDone(*request, message->data.result);
    }
    service();
    // Popped one by one, because a callback may add notifications or, through close(), remove
    // some.
    while (!m_queue.empty() && !m_stopping) {
      Notification notification = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();
      deliver(notification);
      // May drop the last reference to the handle, so it happens before the lock is taken again.
      notification.target.reset();
      lock.lock();
    }
    if (m_dirty || m_stopping) continue;
    const int timeout = pollTimeoutMs();
    lock.unlock();
    curl_multi_poll(m_multi, nullptr, 0, timeout, nullptr);
    lock.lock();
  }
}

// Makes the callback without the lock, so that it may call back into the engine. Callback and mask
// are read at this moment, while the context is the one stored when the notification was queued.
void HttpEngine::deliver(Notification& notification) {
  WINHTTP_STATUS_CALLBACK callback;
  DWORD mask;
  {
    std::lock_guard lock(m_mutex);
    HttpHandle& target = *notification.target;
    // Once closed, only the cancellation and HANDLE_CLOSING reach the caller.
    if (target.closed && notification.code != WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING &&
        !(notification.code == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR &&
          notification.result.dwError == ERROR_WINHTTP_OPERATION_CANCELLED))
      return;
    callback = target.callback;
    mask = target.notifications;
  }
  if (!callback || !(mask & notification.code)) return;
  HINTERNET value = notification.target->value;
  void* information = nullptr;
  DWORD length = 0;
  switch (notification.code) {
    case WINHTTP_CALLBACK_STATUS_RESOLVING_NAME:
    case WINHTTP_CALLBACK_STATUS_NAME_RESOLVED:
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
    case WINHTTP_CALLBACK_STATUS_REDIRECT:
      // This memory belongs to the notification, so it is valid only during the callback. The
      // length counts characters.
      information = notification.text.data();
      length = static_cast<DWORD>(notification.text.size());
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
    case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      information = &notification.number;
      length = sizeof(DWORD);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      information = notification.buffer;
      length = notification.length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      information = &notification.result;
      length = sizeof(WINHTTP_ASYNC_RESULT);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CREATED:
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      information = &value;
      length = sizeof(HINTERNET);
      break;
    default:
      break;
  }
  callback(value, notification.context, notification.code, information, length);
}

void HttpEngine::queue(const std::shared_ptr<HttpHandle>& target, DWORD code) {
  Notification notification;
  notification.target = target;
  notification.code = code;
  queue(std::move(notification));
}

void HttpEngine::queue(Notification notification) {
  notification.context = notification.target->context;
  m_queue.push_back(std::move(notification));
}

std::chrono::steady_clock::time_point HttpEngine::deadlineAfter(DWORD ms) const {
  // 0 stands for no time-out, which pollTimeoutMs() recognises by the largest time point.
  if (ms == 0) return std::chrono::steady_clock::time_point::max();
  return Machine::instance().clock().deadlineAfter(ms);
}

int HttpEngine::pollTimeoutMs() const {
  auto next = std::chrono::steady_clock::time_point::max();
  // Paused transfers are left out: they wait for the caller to read, not for the server.
  for (const auto& request : m_active)
    if (request->request.easy && !request->request.paused) next = std::min(next, request->request.deadline);
  if (next == std::chrono::steady_clock::time_point::max()) return 1000;
  // Rounded up, because 0.4 ms cut to 0 would make the engine spin until the deadline; as 1 it
  // sleeps. An overdue deadline gives 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

// Closes come first, so a closed request is not advanced any more. Finished requests stay in
// m_active until they are closed, since their buffered body may still have to be read.
void HttpEngine::service() {
  for (auto& [handle, cancel] : m_closing) finishClose(*handle, cancel);
  m_closing.clear();
  const auto now = std::chrono::steady_clock::now();
  // advance() may follow a redirect, which changes nothing in the list.
  for (std::size_t i = 0; i < m_active.size(); ++i) {
    HttpHandle& request = *m_active[i];
    // The time-out only ends the transfer; advance() then reports it, or first hands out body
    // bytes that arrived before.
    if (request.request.easy && !request.request.paused && now >= request.request.deadline)
      endTransfer(request, ERROR_WINHTTP_TIMEOUT);
    advance(request);
  }
}

void HttpEngine::finishClose(HttpHandle& handle, bool cancel) {
  if (handle.kind == HandleKind::Request) {
    RequestState& request = handle.request;
    const Operation pending = request.pending;
    endTransfer(handle, ERROR_WINHTTP_OPERATION_CANCELLED);
    request.pending = Operation::None;
    std::erase_if(m_active, [&](const std::shared_ptr<HttpHandle>& active) { return active.get() == &handle; });
    if (cancel) {
      Notification notification;
      notification.target = handle.shared_from_this();
      notification.code = WINHTTP_CALLBACK_STATUS_REQUEST_ERROR;
      // `pending` is already None when close() withdrew a completion from the queue; the
      // cancellation is then reported under Read.
      notification.result = {static_cast<DWORD_PTR>(pending == Operation::None ? Operation::Read : pending),
                             ERROR_WINHTTP_OPERATION_CANCELLED};
      queue(std::move(notification));
    }
  }
  queue(handle.shared_from_this(), WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING);
}

// Checks whether the pending operation can be answered with what has arrived so far. If not, it
// leaves `pending` set, and service() asks again in a later round.
void HttpEngine::advance(HttpHandle& handle) {
  RequestState& request = handle.request;
  if (handle.closed) return;
  switch (request.pending) {
    case Operation::None:
      break;
    case Operation::Send:
      // A start that fails sets `finished`, which keeps it from being tried again and lets the
      // next pass report the error.
      if (!request.easy && !request.finished) {
        startTransfer(handle);
      } else if (request.connected) {
        // A send counts as complete once the connection is up, while a body may still be on its
        // way. A connection lost after that shows up in the receive.
        Notification sent;
        sent.target = handle.shared_from_this();
        sent.code = WINHTTP_CALLBACK_STATUS_REQUEST_SENT;
        sent.number = static_cast<DWORD>(request.body.size());
        queue(std::move(sent));
        request.sendCompleted = true;
        Notification done;
        done.code = WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE;
        complete(handle, std::move(done), 0);
      } else if (request.finished) {
        fail(handle, request.error);
      }
      break;
    case Operation::Receive:
      if (request.headersFinal.complete()) {
        queue(handle.shared_from_this(), WINHTTP_CALLBACK_STATUS_RECEIVING_RESPONSE);
        Notification received;
        received.target = handle.shared_from_this();
        received.code = WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED;
        received.number = static_cast<DWORD>(request.headersFinal.raw().size());
        queue(std::move(received));
        request.headersReported = true;
        Notification done;
        done.code = WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE;
        complete(handle, std::move(done), 0);
      } else if (request.finished) {
        // Without a recorded error the transfer ended before complete headers came, which counts
        // as an invalid response.
        fail(handle, request.error ? request.error : ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
      }
      break;
    case Operation::QueryData:
      // Buffered bytes are announced even after a transfer failed; the error comes once they are
      // read. A count of 0 is the end of the body.
      if (request.bufferedSize() > 0 || (request.finished && request.error == 0)) {
        const DWORD count = static_cast<DWORD>(request.bufferedSize());
        Notification done;
        done.code = WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE;
        done.number = count;
        complete(handle, std::move(done), count);
      } else if (request.finished) {
        fail(handle, request.error);
      }
      break;
    case Operation::Read:
      if (request.bufferedSize() > 0 || (request.finished && request.error == 0)) {
        // A read of 4096 with 1000 bytes buffered completes with 1000 instead of waiting for more.
        const std::size_t count = std::min<std::size_t>(request.readSize, request.bufferedSize());
        std::memcpy(request.readBuffer, request.buffered.data() + request.bufferedStart, count);
        request.bufferedStart += count;
        if (request.bufferedStart == request.buffered.size()) {
          request.buffered.clear();
          request.bufferedStart = 0;
        }
        Notification done;
        done.code = WINHTTP_CALLBACK_STATUS_READ_COMPLETE;
        done.buffer = request.readBuffer;
        done.length = static_cast<DWORD>(count);
        request.readBuffer = nullptr;
        complete(handle, std::move(done), static_cast<DWORD>(count));
        if (request.paused && request.bufferedSize() < kBodyBuffer) {
          // Flag and deadline are set before resuming, as curl_easy_pause() may call onBody() at
          // once and that may pause the transfer again.
          request.paused = false;
          request.deadline = deadlineAfter(handle.timeouts.receive);
          curl_easy_pause(request.easy, CURLPAUSE_CONT);
        }
      } else if (request.finished) {
        fail(handle, request.error);
      }
      break;
  }
}

void HttpEngine::complete(HttpHandle& handle, Notification notification, DWORD count) {
  RequestState& request = handle.request;
  // Cleared before the notification is delivered, so the callback can start the next operation.
  request.pending = Operation::None;
  if (!handle.async) {
    request.syncError = 0;
    request.syncCount = count;
    m_completed.notify_all();
    return;
  }
  notification.target = handle.shared_from_this();
  queue(std::move(notification));
}

void HttpEngine::fail(HttpHandle& handle, DWORD error) {
  RequestState& request = handle.request;
  const Operation pending = request.pending;
  request.pending = Operation::None;
  request.readBuffer = nullptr;
  if (!handle.async) {
    request.syncError = error;
    m_completed.notify_all();
    return;
  }
  Notification notification;
  notification.target = handle.shared_from_this();
  notification.code = WINHTTP_CALLBACK_STATUS_REQUEST_ERROR;
  notification.result = {static_cast<DWORD_PTR>(pending), error};
  queue(std::move(notification));
}

void HttpEngine::startTransfer(HttpHandle& handle) {
  RequestState& request = handle.request;
  const auto self = handle.shared_from_this();
  if (request.url.empty()) {
    // The first target: the connection's server and port.
    const HttpHandle& connection = *handle.parent;
    request.scheme = request.secure ? "https" : "http";
    request.host = connection.server;
    request.port = connection.port ? connection.port
                                   : (request.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    request.url = request.scheme + "://" + bracketed(request.host) + ":" + std::to_string(request.port) + request.path;
  }
  Notification resolving;
  resolving.target = self;
  resolving.code = WINHTTP_CALLBACK_STATUS_RESOLVING_NAME;
  resolving.text = widened(request.host);
  queue(std::move(resolving));
  Network::Route route;
  // The machine's network decides where a name leads, so the real target can differ from the host
  // and port in the URL.
  switch (Machine::instance().network().resolve(widened(request.host), request.port, route)) {
    case Network::Resolution::UnknownName:
      endTransfer(handle, ERROR_WINHTTP_NAME_NOT_RESOLVED);
      return;
    case Network::Resolution::Unreachable:
      endTransfer(handle, ERROR_WINHTTP_CANNOT_CONNECT);
      return;
    case Network::Resolution::Reachable:
      break;
  }
  request.address = route.address;
  for (const DWORD code : {WINHTTP_CALLBACK_STATUS_NAME_RESOLVED, WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER}) {
    Notification notification;
    notification.target = self;
    notification.code = code;
    notification.text = widened(route.address);
    queue(std::move(notification));
  }

  CURL* easy = curl_easy_init();
  if (!easy) {
    endTransfer(handle, ERROR_NOT_ENOUGH_MEMORY);
    return;
  }
  request.easy = easy;
  request.connected = false;
  request.incoming.clear();
  // Leads the connection to the route's address while URL, Host header and certificate check keep
  // the requested name. A host on 443 routed to port 8443 gives "host:443:address:8443".
  request.connectTo = curl_slist_append(nullptr, (bracketed(request.host) + ":" + std::to_string(request.port) + ":" +
                                                  bracketed(route.address) + ":" + std::to_string(route.port))
                                                     .c_str());
  for (const auto& header : request.headers) request.headerList = curl_slist_append(request.headerList, header.c_str());

  // This raw pointer and those in the callback data below stay valid because m_active keeps a
  // reference as long as the transfer runs.
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &handle);
  request.errorText[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, request.errorText);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECT_TO, request.connectTo);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Redirects go through followRedirect(), which applies the engine's own limit and routing.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kCurlBuffer);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // Clears the default CA file and directory, leaving the certificates of the blob below.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  std::string trusted = Machine::instance().network().trustedCertificates();
  if (trusted.empty()) trusted = "\n";  // an empty blob would fall back to the host's store
  curl_blob blob{trusted.data(), trusted.size(), CURL_BLOB_COPY};
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  if (!handle.parent->parent->agent.empty())
    curl_easy_setopt(easy, CURLOPT_USERAGENT, handle.parent->parent->agent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request.headerList);
  if (request.verb == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  // POSTFIELDS makes curl send a POST, so another verb with a body, such as PUT, needs
  // CUSTOMREQUEST. Without a body curl sends GET, or HEAD through NOBODY, and only a verb like
  // DELETE needs it.
  const bool withBody = !request.body.empty() || request.verb == "POST" || request.verb == "PUT";
  if (withBody) {
    // curl keeps this pointer instead of a copy, so the body must stay unchanged until
    // endTransfer().
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  // The verb as given, also for a GET that carries a body.
  if (withBody ? request.verb != "POST" : (request.verb != "GET" && request.verb != "HEAD"))
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
  // Credentials go only to the host and port they were given for.
  const HttpHandle& connection = *handle.parent;
  // After a redirect none are sent, even when it leads back to the first server.
  if (!request.user.empty() && request.redirects == 0 && request.host == connection.server) {
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(easy, CURLOPT_USERNAME, request.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, request.password.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpEngine::onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &handle);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpEngine::onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &handle);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &HttpEngine::onConnected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &handle);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &HttpEngine::onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &handle);
  // Progress callbacks are off by default, and onProgress() is needed to extend the deadline of an
  // upload.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  request.uploaded = 0;
  // Covers the connecting phase, TLS included, until onConnected() replaces it.
  request.deadline = deadlineAfter(handle.timeouts.connect);
  curl_multi_add_handle(m_multi, easy);
}

// Detaches the request from curl; it can be called repeatedly or before an easy handle exists. The
// first error is kept, so a later call, such as the cancellation on close, does not replace it.
void HttpEngine::endTransfer(HttpHandle& handle, DWORD error) {
  RequestState& request = handle.request;
  if (request.easy) {
    // curl wants an easy handle out of the multi handle before its cleanup, and the lists freed
    // only after that, as it keeps pointers to them.
    curl_multi_remove_handle(m_multi, request.easy);
    curl_easy_cleanup(request.easy);
    request.easy = nullptr;
  }
  curl_slist_free_all(request.headerList);
  curl_slist_free_all(request.connectTo);
  request.headerList = nullptr;
  request.connectTo = nullptr;
  request.paused = false;
  request.finished = true;
  if (request.error == 0) request.error = error;
}

// Takes curl's verdict on one transfer. A stop by onHeader() arrives here as a write error, so
// redirectTo and request.error outrank the code: malformed headers stay
// ERROR_WINHTTP_INVALID_SERVER_RESPONSE although errorOf() would give a connection error.
void HttpEngine::transferDone(HttpHandle& handle, int result) {
  RequestState& request = handle.request;
  const auto code = static_cast<CURLcode>(result);
  if (!request.redirectTo.empty() && request.error == 0) {
    followRedirect(handle);
    return;
  }
  DWORD error = code == CURLE_OK ? 0 : errorOf(code);
  if (error == ERROR_WINHTTP_SECURE_FAILURE && request.error == 0) {
    long verified = 0;
    // Has to be asked before endTransfer() destroys the easy handle.
    curl_easy_getinfo(request.easy, CURLINFO_SSL_VERIFYRESULT, &verified);
    DWORD flags = WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR;
    // A verification result of 10 becomes CERT_DATE_INVALID. A wrong host name is recognised only
    // by curl's message text, so a changed wording would come out as INVALID_CA.
    if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE) {
      if (verified == kCertExpired || verified == kCertNotYetValid)
        flags = WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID;
      else if (std::strstr(request.errorText, "subject name") != nullptr)
        flags = WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
      else
        flags = WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
    }
    Notification notification;
    notification.target = handle.shared_from_this();
    notification.code = WINHTTP_CALLBACK_STATUS_SECURE_FAILURE;
    notification.number = flags;
    queue(std::move(notification));
  }
  endTransfer(handle, error);
}

// Ends the current transfer and starts one for the new target within the same request, so the
// pending operation simply goes on waiting. A refused target leaves the request finished with
// ERROR_WINHTTP_REDIRECT_FAILED for advance() to report.
void HttpEngine::followRedirect(HttpHandle& handle) {
  RequestState& request = handle.request;
  const std::string location = std::move(request.redirectTo);
  request.redirectTo.clear();
  const unsigned status = request.incoming.status();
  endTransfer(handle, 0);
  // endTransfer() marked the request finished; without this reset advance() would report an end
  // instead of waiting.
  request.finished = false;
  if (++request.redirects > kMaxRedirects) {
    endTransfer(handle, ERROR_WINHTTP_REDIRECT_FAILED);
    return;
  }
  CURLU* target = curl_url();
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  char* url = nullptr;
  // Setting the location over the current URL resolves relative ones: "c" seen at "/a/b" gives
  // "/a/c". CURLU_DEFAULT_PORT supplies 80 or 443 when the URL names no port.
  const bool parsed = curl_url_set(target, CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK &&
                      curl_url_set(target, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
                      curl_url_get(target, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                      curl_url_get(target, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                      curl_url_get(target, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
                      curl_url_get(target, CURLUPART_URL, &url, 0) == CURLUE_OK;
  DWORD error = parsed ? 0 : ERROR_WINHTTP_REDIRECT_FAILED;
  if (parsed) {
    const std::string newScheme = scheme;
    // Never from https down to http, never to another scheme.
    if ((newScheme != "http" && newScheme != "https") || (request.scheme == "https" && newScheme == "http"))
      error = ERROR_WINHTTP_REDIRECT_FAILED;
    std::string newHost = host;
    // curl returns an IPv6 host in brackets, while request.host is kept bare and bracketed() adds
    // them where needed.
    if (newHost.size() > 2 && newHost.front() == '[') newHost = newHost.substr(1, newHost.size() - 2);
    const int newPort = std::atoi(port);
    if (error == 0 && (newPort <= 0 || newPort > 65535)) error = ERROR_WINHTTP_REDIRECT_FAILED;
    if (error == 0) {
      request.scheme = newScheme;
      request.host = newHost;
      request.port = static_cast<std::uint16_t>(newPort);
      request.url = url;
    }
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_free(url);
  curl_url_cleanup(target);
  if (error) {
    endTransfer(handle, error);
    return;
  }
  // A POST answered with 302 goes on as a GET without body; 307 and 308 keep verb and body. The
  // body may be cleared because endTransfer() has already released curl's pointer to it.
  if (status == 303 || ((status == 301 || status == 302) && request.verb == "POST")) {
    request.verb = "GET";
    request.body.clear();
  }
  Notification notification;
  notification.target = handle.shared_from_this();
  notification.code = WINHTTP_CALLBACK_STATUS_REDIRECT;
  notification.text = widened(request.url);
  queue(std::move(notification));
  startTransfer(handle);
}

// Runs inside curl_multi_perform() with the engine's lock held, so it queues directly and must not
// lock. `connected` lets the next advance() complete the send.
int HttpEngine::onConnected(void* data, char*, char*, int, int) {
  auto& handle = *static_cast<HttpHandle*>(data);
  RequestState& request = handle.request;
  request.connected = true;
  // A body goes out within the send time-out, then the response may take the receive one.
  request.deadline =
      HttpEngine::instance().deadlineAfter(request.body.empty() ? handle.timeouts.receive : handle.timeouts.send);
  HttpEngine& engine = HttpEngine::instance();
  Notification connected;
  connected.target = handle.shared_from_this();
  connected.code = WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER;
  connected.text = widened(request.address);
  engine.queue(std::move(connected));
  engine.queue(handle.shared_from_this(), WINHTTP_CALLBACK_STATUS_SENDING_REQUEST);
  return CURL_PREREQFUNC_OK;
}

int HttpEngine::onProgress(void* data, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploaded) {
  auto& handle = *static_cast<HttpHandle*>(data);
  RequestState& request = handle.request;
  // Only real progress moves the deadline. With 100 of 300 bytes sent the send time-out starts
  // afresh; at 300 the receive one begins.
  if (uploadTotal > 0 && uploaded != request.uploaded) {
    request.uploaded = uploaded;
    request.deadline = HttpEngine::instance().deadlineAfter(uploaded < uploadTotal ? handle.timeouts.send
                                                                                   : handle.timeouts.receive);
  }
  return 0;
}

// Called for one header line at a time. Returning fewer bytes than given makes curl stop with a
// write error, which is how bad headers and redirects end a transfer; the reason is left in
// `error` or `redirectTo`.
std::size_t HttpEngine::onHeader(char* data, std::size_t size, std::size_t count, void* target) {
  auto& handle = *static_cast<HttpHandle*>(target);
  RequestState& request = handle.request;
  const std::size_t bytes = size * count;
  request.deadline = HttpEngine::instance().deadlineAfter(handle.timeouts.receive);
  switch (request.incoming.add(std::string_view(data, bytes))) {
    case ResponseHeaders::Added::More:
      return bytes;
    case ResponseHeaders::Added::Malformed:
      request.error = ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
      return 0;
    case ResponseHeaders::Added::TooLarge:
      request.error = ERROR_WINHTTP_HEADER_SIZE_OVERFLOW;
      return 0;
    case ResponseHeaders::Added::Complete:
      break;
  }
  const unsigned status = request.incoming.status();
  // Interim answers such as 100 Continue are dropped and the real response is awaited.
  if (status >= 100 && status < 200) {
    request.incoming.clear();
    return bytes;
  }
  if (isRedirect(status)) {
    if (auto location = request.incoming.find("Location"); location && !location->empty()) {
      request.redirectTo = *location;
      return 0;  // ends this transfer; the next one follows
    }
  }
  request.headersFinal = request.incoming;
  return bytes;
}

std::size_t HttpEngine::onBody(char* data, std::size_t size, std::size_t count, void* target) {
  auto& handle = *static_cast<HttpHandle*>(target);
  RequestState& request = handle.request;
  const std::size_t bytes = size * count;
  // An empty buffer takes any chunk, so one larger than the limit cannot block for ever. With
  // 1,040,000 bytes unread, 16,384 more would pass 1,048,576 and the transfer pauses; curl keeps
  // the chunk and offers it again on resuming.
  if (request.bufferedSize() > 0 && request.bufferedSize() + bytes > kBodyBuffer) {
    request.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // Bytes already read are dropped before appending, so a long download does not make the buffer
  // grow without end.
  if (request.bufferedStart > 0) {
    request.buffered.erase(request.buffered.begin(),
                           request.buffered.begin() + static_cast<std::ptrdiff_t>(request.bufferedStart));
    request.bufferedStart = 0;
  }
  request.buffered.insert(request.buffered.end(), data, data + bytes);
  request.deadline = HttpEngine::instance().deadlineAfter(handle.timeouts.receive);
  return bytes;
}

}  // namespace platform::net
