// WinHTTP against real HTTP and HTTPS servers on loopback: URL splitting,
// the notifications of an asynchronous download, headers, the machine's
// hosts table and trusted CAs, redirects, time-outs and faults, closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sim/HttpServer.h"
#include "platform/Machine.h"
#include "platform/Network.h"
#include "win/Errors.h"
#include "win/WinHttp.h"

namespace {

using sim::http::HttpServer;
using sim::http::Response;
using sim::http::pattern;
using Fault = sim::http::Response::Fault;

// Runs downloads and URL splits through the WinHTTP calls and checks the results against what the
// callback, the header queries and the server's own request list report. A test routes responses
// on a server, maps host names to its port, then sends a Handles with a Transfer as the context
// value. From there the status callback stores each notification as a Notice and starts the next
// operation itself, while the test thread waits on a condition variable; one mutex guards what
// both threads touch. Declare the Transfer before the Handles that sends with it, because the
// Handles destructor waits on it.
struct Notice {
  HINTERNET handle = nullptr;
  DWORD code = 0;
  DWORD number = 0;        // DWORD information
  DWORD error = 0;         // REQUEST_ERROR
  // Also from REQUEST_ERROR: which call failed, such as API_QUERY_DATA_AVAILABLE.
  DWORD_PTR api = 0;
  // Host name, resolved address or redirect URL; empty for other codes.
  std::wstring text;
};

// Drives one request through its asynchronous operations from the status
// callback, as a caller would, and records every notification.
class Transfer {
 public:
  static void CALLBACK callback(HINTERNET handle, DWORD_PTR context, DWORD code, LPVOID information, DWORD length) {
    // The request gets its context value only when it is sent, so notifications without one have
    // no Transfer to go to and are dropped.
    if (context) reinterpret_cast<Transfer*>(context)->on(handle, code, information, length);
  }

  // Waits (bounded) for HANDLE_CLOSING of the request.
  bool waitClosed() {
    std::unique_lock lock(m_mutex);
    // The predicate is tested before waiting, so a notice that came earlier is not missed. False
    // means that 30 seconds passed without one.
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_closed; });
  }
  // Done does not mean success: the end of the body, a REQUEST_ERROR and the stop at the headers
  // all count. Check error() afterwards.
  bool waitDone() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_done; });
  }
  template <class Predicate>
  bool waitFor(Predicate predicate) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return predicate(m_notices); });
  }
  // Returns a copy, so a test can walk the list while the callback thread may still be adding to
  // it.
  std::vector<Notice> notices() {
    std::lock_guard lock(m_mutex);
    return m_notices;
  }
  std::vector<DWORD> codes() {
    std::vector<DWORD> out;
    for (const auto& notice : notices()) out.push_back(notice.code);
    return out;
  }
  std::string body() {
    std::lock_guard lock(m_mutex);
    return m_body;
  }
  DWORD error() {
    std::lock_guard lock(m_mutex);
    return m_error;
  }
  // The highest byte count a single DATA_AVAILABLE reported, which shows how much the client
  // buffers at once.
  DWORD largestAvailable() {
    std::lock_guard lock(m_mutex);
    return m_largest;
  }
  bool has(DWORD code) {
    const auto all = codes();
    return std::find(all.begin(), all.end(), code) != all.end();
  }

  // Ends the chain at HEADERS_AVAILABLE and leaves the request idle for the test to drive. Set it
  // before the send, as the callback thread reads it.
  bool stopAtHeaders = false;
  // Closes the request from its callback after the first read, with the
  // next operation pending.
  bool closeAfterFirstRead = false;

 private:
  // Works in two passes: the first copies what `information` points to, whose type depends on the
  // code; the second, under the lock, starts the operation that follows.
  void on(HINTERNET handle, DWORD code, LPVOID information, DWORD length) {
    Notice notice;
    notice.handle = handle;
    notice.code = code;
    switch (code) {
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
      case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
        notice.number = *static_cast<DWORD*>(information);
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        // Here `information` is the read buffer itself, and the byte count comes in `length`.
        notice.number = length;
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        notice.api = static_cast<WINHTTP_ASYNC_RESULT*>(information)->dwResult;
        notice.error = static_cast<WINHTTP_ASYNC_RESULT*>(information)->dwError;
        break;
      case WINHTTP_CALLBACK_STATUS_RESOLVING_NAME:
      case WINHTTP_CALLBACK_STATUS_NAME_RESOLVED:
      case WINHTTP_CALLBACK_STATUS_REDIRECT:
        // For these strings `length` is taken as a count of characters, not bytes.
        notice.text.assign(static_cast<const wchar_t*>(information), length);
        break;
      default:
        break;
    }
    // The lock stays held while the next operation is started below, so that call must not run
    // this callback again on the same thread: the mutex is not recursive.
    std::unique_lock lock(m_mutex);
    m_notices.push_back(notice);
    switch (code) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        // On an asynchronous session TRUE only means that the operation started; its outcome
        // arrives as a later notification.
        EXPECT_TRUE(WinHttpReceiveResponse(handle, nullptr));
        break;
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        if (stopAtHeaders) {
          m_done = true;
          break;
        }
        EXPECT_TRUE(WinHttpQueryDataAvailable(handle, nullptr));
        break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        m_largest = std::max(m_largest, notice.number);
        // Zero bytes available marks the end of the body, so no further operation is started.
        if (notice.number == 0) {
          m_done = true;
          break;
        }
        // The buffer is a member because the read fills it after this callback has returned. It
        // can be reused since only one operation runs at a time.
        m_chunk.assign(notice.number, '\0');
        EXPECT_TRUE(WinHttpReadData(handle, m_chunk.data(), notice.number, nullptr));
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        // Append before the next query starts: the DATA_AVAILABLE that answers it resizes the
        // buffer `information` points into.
        m_body.append(static_cast<const char*>(information), length);
        EXPECT_TRUE(WinHttpQueryDataAvailable(handle, nullptr));
        // The query above is already pending when the handle closes, so the close has an operation
        // to cancel.
        if (closeAfterFirstRead) {
          EXPECT_TRUE(WinHttpCloseHandle(handle));
          closeAfterFirstRead = false;
        }
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        m_error = notice.error;
        m_done = true;
        break;
      case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        m_closed = true;
        break;
      default:
        break;
    }
    // The lock is still held here, so a waiter cannot see m_closed and destroy this object before
    // the notification has been made.
    m_changed.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Notice> m_notices;
  std::string m_chunk;
  std::string m_body;
  DWORD m_error = 0;
  DWORD m_largest = 0;
  // Neither this nor m_closed is ever cleared, so a Transfer serves one request.
  bool m_done = false;
  bool m_closed = false;
};

// A session, connection and request opened for one URL's parts.
struct Handles {
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  // The transfer whose HANDLE_CLOSING the destructor awaits; null as long as nothing was sent,
  // when there is nothing to wait for.
  Transfer* sentWith = nullptr;

  // Port 0 takes the scheme's default, 80 or 443. With `async` false the calls block, but the
  // callback is registered all the same.
  Handles(const std::wstring& host, INTERNET_PORT port, const std::wstring& path, bool secure, bool async = true) {
    session = WinHttpOpen(L"Test Agent", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, async ? WINHTTP_FLAG_ASYNC : 0);
    EXPECT_NE(session, nullptr);
    // Set on the session before the other handles are opened, because they inherit the callback
    // when they are created. A null return is no failure; it means that no callback was set
    // before.
    EXPECT_NE(WinHttpSetStatusCallback(session, &Transfer::callback, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0),
              WINHTTP_INVALID_STATUS_CALLBACK);
    connection = WinHttpConnect(session, host.c_str(), port, 0);
    EXPECT_NE(connection, nullptr);
    request = WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    EXPECT_NE(request, nullptr);
  }
  // A request still open is closed and its last callback awaited, so that
  // none reaches a transfer that went.
  ~Handles() {
    // Null when the test has already closed the request, or its callback has.
    if (request) {
      WinHttpCloseHandle(request);
      if (sentWith) {
        EXPECT_TRUE(sentWith->waitClosed());
      }
    }
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
  }
  bool send(Transfer& transfer) {
    // Recorded before the call, since notifications can arrive before WinHttpSendRequest returns.
    sentWith = &transfer;
    return WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                              reinterpret_cast<DWORD_PTR>(&transfer));
  }
  // Closes the request and waits for its last callback.
  void close(Transfer& transfer) {
    ASSERT_TRUE(WinHttpCloseHandle(request));
    // Cleared before the wait, so the destructor does not close the handle a second time even if
    // the wait fails.
    request = nullptr;
    ASSERT_TRUE(transfer.waitClosed());
  }
};

// Gives each test a reset machine that trusts the test CA, so HTTPS to the good certificate
// succeeds and the other certificates fail for their own reason.
class WinHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here keeps the test body from running without certificates.
    ASSERT_TRUE(sim::http::certificates().made());
    platform::Machine::instance().reset();
    platform::Machine::instance().network().trustCertificates(sim::http::certificates().caPem());
  }
  // Maps a name to loopback and the server's own port, so a request for port 80 or 443 of that
  // name still reaches the test server.
  static void addHost(const std::wstring& name, const HttpServer& server) {
    platform::Machine::instance().network().addHost(name, "127.0.0.1", server.port());
  }
  // Asks twice: the first call has no buffer and must fail with the size in bytes, terminator
  // included; the second fills the text and reports the size without it. For "OK" that is room for
  // three characters, then a length of two.
  static std::wstring header(HINTERNET request, DWORD level) {
    DWORD size = 0;
    EXPECT_FALSE(WinHttpQueryHeaders(request, level, nullptr, nullptr, &size, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::wstring text(size / sizeof(WCHAR), L'\0');
    EXPECT_TRUE(WinHttpQueryHeaders(request, level, nullptr, text.data(), &size, nullptr));
    text.resize(size / sizeof(WCHAR));
    return text;
  }

};

// One URL with either the error it gives or the parts it splits into. The remaining fields keep
// their defaults in an error case, where they are not compared.
struct CrackCase {
  const wchar_t* url;
  DWORD error;  // 0: splits
  INTERNET_SCHEME scheme = INTERNET_SCHEME_HTTP;
  const wchar_t* host = L"";
  INTERNET_PORT port = 0;
  const wchar_t* user = L"";
  const wchar_t* password = L"";
  const wchar_t* path = L"";
  const wchar_t* extra = L"";
};

// The cases fix the finer rules: the scheme matches in any case, a fragment stays with the query
// in the extra part, the first colon ends the user name ("me", then "se:cret"), IPv6 brackets are
// dropped, and a missing path stays empty.
TEST_F(WinHttp, UrlsSplitIntoTheirComponentsWithTheSchemesDefaultPorts) {
  const CrackCase cases[] = {
      {L"http://images.test/cd/image.iso", 0, INTERNET_SCHEME_HTTP, L"images.test", 80, L"", L"", L"/cd/image.iso",
       L""},
      {L"HTTPS://images.test:8443/a?x=1#top", 0, INTERNET_SCHEME_HTTPS, L"images.test", 8443, L"", L"", L"/a",
       L"?x=1#top"},
      {L"https://me:se:cret@images.test", 0, INTERNET_SCHEME_HTTPS, L"images.test", 443, L"me", L"se:cret", L"", L""},
      {L"http://[::1]:81/x", 0, INTERNET_SCHEME_HTTP, L"::1", 81, L"", L"", L"/x", L""},
      {L"ftp://images.test/a", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
      {L"images.test/a", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
      {L"http://images.test:99999/", ERROR_WINHTTP_INVALID_URL},
      {L"http://images.test:8x/", ERROR_WINHTTP_INVALID_URL},
      {L"http:///path", ERROR_WINHTTP_INVALID_URL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    WCHAR scheme[16], host[64], user[16], password[16], path[64], extra[64];
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // Each part gets its own buffer with its size in characters, which asks for terminated copies.
    parts.lpszScheme = scheme;
    parts.dwSchemeLength = 16;
    parts.lpszHostName = host;
    parts.dwHostNameLength = 64;
    parts.lpszUserName = user;
    parts.dwUserNameLength = 16;
    parts.lpszPassword = password;
    parts.dwPasswordLength = 16;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 64;
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = 64;
    const BOOL split = WinHttpCrackUrl(c.url, 0, 0, &parts);
    if (c.error) {
      EXPECT_FALSE(split);
      EXPECT_EQ(GetLastError(), c.error);
      continue;
    }
    ASSERT_TRUE(split);
    EXPECT_EQ(parts.nScheme, c.scheme);
    EXPECT_STREQ(host, c.host);
    // The returned length leaves out the terminator: 11 for "images.test".
    EXPECT_EQ(parts.dwHostNameLength, std::wcslen(c.host));
    EXPECT_EQ(parts.nPort, c.port);
    EXPECT_STREQ(user, c.user);
    EXPECT_STREQ(password, c.password);
    EXPECT_STREQ(path, c.path);
    EXPECT_STREQ(extra, c.extra);
  }

  // Too small a buffer names the size needed; no buffer points into the URL.
  const wchar_t url[] = L"http://images.test/a/long/path";
  WCHAR small[4];
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszUrlPath = small;
  parts.dwUrlPathLength = 4;
  // A null pointer with a non-zero length asks for a pointer into the URL instead of a copy.
  parts.dwHostNameLength = 1;
  EXPECT_FALSE(WinHttpCrackUrl(url, 0, 0, &parts));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // "/a/long/path" has 12 characters, and the size needed counts the terminator.
  EXPECT_EQ(parts.dwUrlPathLength, 13u);
  parts.lpszUrlPath = nullptr;
  parts.lpszHostName = nullptr;
  // Set again so that the second call does not depend on what the failed one left here. The path
  // length is still 13, non-zero, which is enough to ask for a pointer.
  parts.dwHostNameLength = 1;
  EXPECT_TRUE(WinHttpCrackUrl(url, 0, 0, &parts));
  // Pointers into the URL are not terminated where the part ends, so the length has to bound the
  // string.
  EXPECT_EQ(std::wstring(parts.lpszHostName, parts.dwHostNameLength), L"images.test");
  EXPECT_EQ(std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength), L"/a/long/path");
}

TEST_F(WinHttp, AnAsynchronousDownloadReportsItsStepsHeadersAndBody) {
  // The host's proxy settings are never used.
  setenv("http_proxy", "http://192.0.2.1:3128", 1);
  setenv("HTTP_PROXY", "http://192.0.2.1:3128", 1);
  HttpServer server;
  // Well over the 1 MiB allowed for one DATA_AVAILABLE and not a round size, so the body takes
  // many reads and ends on an odd one.
  const std::string body = pattern(5 * 1024 * 1024 + 3);
  Response response;
  response.body = body;
  response.headers = {{"Content-Type", "application/octet-stream"}};
  server.route("/cd/image.iso", response);
  // Registered in mixed case and requested in lower case: host names match without regard to case.
  addHost(L"Images.Test", server);

  Transfer transfer;
  Handles handles(L"images.test", 80, L"/cd/image.iso", false);
  ASSERT_TRUE(handles.send(transfer));
  ASSERT_TRUE(transfer.waitDone());
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  EXPECT_EQ(transfer.error(), 0u);
  EXPECT_EQ(transfer.body(), body);
  // Received bytes wait in a bounded buffer.
  EXPECT_LE(transfer.largestAvailable(), 1024u * 1024u);

  const auto codes = transfer.codes();
  const std::vector<DWORD> opening = {
      WINHTTP_CALLBACK_STATUS_RESOLVING_NAME,     WINHTTP_CALLBACK_STATUS_NAME_RESOLVED,
      WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER, WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER,
      WINHTTP_CALLBACK_STATUS_SENDING_REQUEST,    WINHTTP_CALLBACK_STATUS_REQUEST_SENT,
      WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, WINHTTP_CALLBACK_STATUS_RECEIVING_RESPONSE,
      WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED,  WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE,
      WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE};
  ASSERT_GE(codes.size(), opening.size());
  // Only the opening is compared exactly; how many query and read pairs follow depends on how the
  // bytes arrive.
  EXPECT_EQ(std::vector<DWORD>(codes.begin(), codes.begin() + opening.size()), opening);
  const auto notices = transfer.notices();
  EXPECT_EQ(notices[0].text, L"images.test");
  EXPECT_EQ(notices[1].text, L"127.0.0.1");
  // Holds because the request is still open; once it is closed, HANDLE_CLOSING is the last notice.
  EXPECT_EQ(notices.back().code, WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE);
  EXPECT_EQ(notices.back().number, 0u);

  const std::wstring raw = header(handles.request, WINHTTP_QUERY_RAW_HEADERS_CRLF);
  // The status line is 15 characters plus CR LF, hence 17.
  EXPECT_EQ(raw.substr(0, 17), L"HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(raw.substr(raw.size() - 4), L"\r\n\r\n");
  EXPECT_NE(raw.find(L"Content-Type: application/octet-stream\r\n"), std::wstring::npos);
  EXPECT_EQ(header(handles.request, WINHTTP_QUERY_STATUS_TEXT), L"OK");
  EXPECT_EQ(header(handles.request, WINHTTP_QUERY_CONTENT_TYPE), L"application/octet-stream");
  EXPECT_EQ(header(handles.request, WINHTTP_QUERY_CONTENT_LENGTH), std::to_wstring(body.size()));
  DWORD number = 0, size = sizeof number;
  // With the number flag the value is written as a DWORD, so `size` must hold the size of one on
  // entry.
  ASSERT_TRUE(WinHttpQueryHeaders(handles.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr,
                                  &number, &size, nullptr));
  EXPECT_EQ(number, 200u);
  size = 0;
  // A missing header is reported as such even without a buffer, not as a buffer that is too small.
  EXPECT_FALSE(WinHttpQueryHeaders(handles.request, WINHTTP_QUERY_LOCATION, nullptr, nullptr, &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_HEADER_NOT_FOUND);

  // The server saw our agent and no proxy form of the target.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/cd/image.iso");
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "Test Agent");
  // The Host header carries no port because the request was for the default 80; the server's real
  // port does not show.
  EXPECT_EQ(server.requests()[0].header("Host"), "images.test");

  handles.close(transfer);
  EXPECT_EQ(transfer.notices().back().code, WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING);
}

TEST_F(WinHttp, ASecondOperationWhileOneIsPendingIsRefused) {
  HttpServer server;
  const Response stalled = Response::faulty(Fault::Stall, pattern(1000), 10);
  server.route("/slow", stalled);
  Transfer transfer;
  transfer.stopAtHeaders = true;
  Handles handles(L"127.0.0.1", server.port(), L"/slow", false);
  ASSERT_TRUE(handles.send(transfer));
  // The refusal comes from the call itself, through its return value and GetLastError.
  EXPECT_FALSE(handles.send(transfer));
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  // Stopping at the headers leaves no operation pending, so the read below is accepted and becomes
  // the pending one.
  ASSERT_TRUE(transfer.waitDone());
  char buffer[100];
  ASSERT_TRUE(WinHttpReadData(handles.request, buffer, sizeof buffer, nullptr));
  EXPECT_FALSE(WinHttpQueryDataAvailable(handles.request, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
}

TEST_F(WinHttp, ClosingARequestInMidBodyCancelsItsOperationAndEndsWithHandleClosing) {
  HttpServer server;
  const Response stalled = Response::faulty(Fault::Stall, pattern(100000), 1000);
  server.route("/slow", stalled);
  Transfer transfer;
  transfer.closeAfterFirstRead = true;
  Handles handles(L"127.0.0.1", server.port(), L"/slow", false);
  ASSERT_TRUE(handles.send(transfer));
  ASSERT_TRUE(transfer.waitClosed());
  // The callback has closed this handle already; clearing it keeps the destructor from closing it
  // again.
  handles.request = nullptr;
  const auto notices = transfer.notices();
  ASSERT_GE(notices.size(), 2u);
  EXPECT_EQ(notices.back().code, WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING);
  // The cancelled operation reports its error before HANDLE_CLOSING, so it is the last notice but
  // one.
  const Notice& cancelled = notices[notices.size() - 2];
  EXPECT_EQ(cancelled.code, WINHTTP_CALLBACK_STATUS_REQUEST_ERROR);
  EXPECT_EQ(cancelled.error, ERROR_WINHTTP_OPERATION_CANCELLED);
  // Names the query that was started just before the close, not the read that had completed.
  EXPECT_EQ(cancelled.api, API_QUERY_DATA_AVAILABLE);
  // The server sees the connection go.
  EXPECT_TRUE(server.waitIdle());
}

// The expected end of one target: `name` labels a failure in the trace, `error` is what
// REQUEST_ERROR must carry.
struct FaultCase {
  const char* name;
  DWORD error;
  DWORD secureFlags;  // of SECURE_FAILURE, 0 when none is expected
};

// The stall runs on a clock a thousand times faster: 30 s of receive
// time-out in 30 ms.
TEST_F(WinHttp, FaultsOfTheTransferEndWithTheirErrors) {
  HttpServer plain;
  HttpServer secure(sim::http::certificates().good());
  HttpServer otherCa(sim::http::certificates().otherCa());
  HttpServer otherName(sim::http::certificates().otherName());
  HttpServer expired(sim::http::certificates().expired());
  for (const auto& [path, fault] : {std::pair{"/short", Fault::ShortBody}, std::pair{"/reset", Fault::Reset},
                                     std::pair{"/stall", Fault::Stall}})
    plain.route(path, Response::faulty(fault, pattern(1000), 400));
  Response garbage;
  // Sent in place of a proper response, so the client finds no status line to parse.
  garbage.raw = "NOT HTTP AT ALL\r\n\r\n";
  plain.route("/garbage", garbage);
  plain.route("/loop", Response::redirect(302, "/loop"));
  // The target is a working route on the plain server, so a downgrade that was followed would show
  // up in the count at the end.
  secure.route("/down", Response::redirect(301, "http://plain.test/short"));
  secure.route("/elsewhere", Response::redirect(302, "ftp://plain.test/x"));
  addHost(L"plain.test", plain);
  addHost(L"images.test", secure);
  addHost(L"ca.test", otherCa);
  addHost(L"name.test", otherName);
  addHost(L"expired.test", expired);
  platform::Machine::instance().network().addHost(L"far.test", "192.0.2.7", 80);

  struct Target {
    const wchar_t* host;
    const wchar_t* path;
    bool secure;
    FaultCase fault;
  };
  // A port with no listener: a server that went.
  INTERNET_PORT closedPort;
  {
    // Takes a port and gives it up at the end of the block, leaving a port number that nothing
    // listens on.
    HttpServer gone;
    closedPort = gone.port();
  }
  // The name resolves, so this case fails at the connection, while "unknown.test" is in no table
  // and fails at the lookup.
  platform::Machine::instance().network().addHost(L"closed.test", "127.0.0.1", closedPort);
  const Target targets[] = {
      {L"plain.test", L"/short", false, {"short body", ERROR_WINHTTP_CONNECTION_ERROR, 0}},
      {L"plain.test", L"/reset", false, {"reset", ERROR_WINHTTP_CONNECTION_ERROR, 0}},
      {L"plain.test", L"/stall", false, {"stall", ERROR_WINHTTP_TIMEOUT, 0}},
      {L"plain.test", L"/garbage", false, {"malformed", ERROR_WINHTTP_INVALID_SERVER_RESPONSE, 0}},
      {L"plain.test", L"/loop", false, {"redirect loop", ERROR_WINHTTP_REDIRECT_FAILED, 0}},
      {L"images.test", L"/down", true, {"https to http", ERROR_WINHTTP_REDIRECT_FAILED, 0}},
      {L"images.test", L"/elsewhere", true, {"another scheme", ERROR_WINHTTP_REDIRECT_FAILED, 0}},
      {L"ca.test", L"/", true,
       {"another CA", ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA}},
      {L"name.test", L"/", true,
       {"another name", ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID}},
      {L"expired.test", L"/", true,
       {"expired", ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID}},
      {L"unknown.test", L"/", false, {"unknown host", ERROR_WINHTTP_NAME_NOT_RESOLVED, 0}},
      {L"10.1.2.3", L"/", false, {"non-loopback address", ERROR_WINHTTP_CANNOT_CONNECT, 0}},
      {L"far.test", L"/", false, {"name of a non-loopback address", ERROR_WINHTTP_CANNOT_CONNECT, 0}},
      {L"closed.test", L"/", false, {"refused", ERROR_WINHTTP_CANNOT_CONNECT, 0}},
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target.fault.name);
    // Only the stall case runs fast. At that scale the other transfers would have just
    // milliseconds before a time-out, which could hide the error they are meant to show.
    platform::Machine::instance().clock().setScale(target.fault.error == ERROR_WINHTTP_TIMEOUT ? 1000 : 1);
    Transfer transfer;
    Handles handles(target.host, 0, target.path, target.secure);
    ASSERT_TRUE(handles.send(transfer));
    ASSERT_TRUE(transfer.waitDone());
    EXPECT_EQ(transfer.error(), target.fault.error);
    const auto notices = transfer.notices();
    // SECURE_FAILURE must have come by the time REQUEST_ERROR ends the transfer, so the list taken
    // after waitDone is enough.
    const auto failure = std::find_if(notices.begin(), notices.end(), [](const Notice& notice) {
      return notice.code == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE;
    });
    if (target.fault.secureFlags) {
      ASSERT_NE(failure, notices.end());
      // Compared as a whole, so the certificate must fail for this one reason and no other.
      EXPECT_EQ(failure->number, target.fault.secureFlags);
    } else {
      EXPECT_EQ(failure, notices.end());
    }
    handles.close(transfer);
  }
  // A refused redirect sends nothing: "/short" was asked once, by its own case.
  const auto served = plain.requests();
  // A followed redirect from "/down" would make this two.
  EXPECT_EQ(std::count_if(served.begin(), served.end(), [](const auto& request) { return request.target == "/short"; }),
            1);
}

TEST_F(WinHttp, RedirectsAreFollowedWithTheirNoticesAndCredentialsStayWithTheirHost) {
  HttpServer plain;
  HttpServer secure(sim::http::certificates().good());
  Response file;
  file.body = "the file";
  secure.route("/file", file);
  plain.route("/start", Response::redirect(302, "https://images.test/hop"));
  // A relative target: it stays on the same host and scheme, and its REDIRECT notice carries the
  // full URL.
  secure.route("/hop", Response::redirect(307, "/file"));
  addHost(L"plain.test", plain);
  addHost(L"images.test", secure);

  Transfer transfer;
  Handles handles(L"plain.test", 0, L"/start", false);
  // Set after the request is opened and before it is sent, so the first request already carries
  // them.
  ASSERT_TRUE(WinHttpSetCredentials(handles.request, WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC, L"me",
                                    L"pa55", nullptr));
  ASSERT_TRUE(handles.send(transfer));
  ASSERT_TRUE(transfer.waitDone());
  EXPECT_EQ(transfer.error(), 0u);
  EXPECT_EQ(transfer.body(), "the file");
  std::vector<std::wstring> redirects;
  for (const auto& notice : transfer.notices())
    if (notice.code == WINHTTP_CALLBACK_STATUS_REDIRECT) redirects.push_back(notice.text);
  EXPECT_EQ(redirects, (std::vector<std::wstring>{L"https://images.test/hop", L"https://images.test/file"}));

  // A single request shows that the credentials went out at once, without a refused attempt before
  // them.
  ASSERT_EQ(plain.requests().size(), 1u);
  EXPECT_EQ(plain.requests()[0].header("Authorization"), "Basic bWU6cGE1NQ==");
  ASSERT_EQ(secure.requests().size(), 2u);
  // Both requests went to another host than the one the credentials were set for.
  for (const auto& request : secure.requests()) EXPECT_EQ(request.header("Authorization"), "");
  handles.close(transfer);
}

TEST_F(WinHttp, ASynchronousSessionBlocksInEachCall) {
  HttpServer server;
  Response response;
  response.body = pattern(300000);
  server.route("/file", response);
  Transfer transfer;
  // The last argument opens the session without the asynchronous flag.
  Handles handles(L"localhost", server.port(), L"/file", false, false);
  ASSERT_TRUE(handles.send(transfer)) << GetLastError();
  ASSERT_TRUE(WinHttpReceiveResponse(handles.request, nullptr));
  EXPECT_EQ(header(handles.request, WINHTTP_QUERY_CONTENT_LENGTH), L"300000");
  std::string body;
  for (;;) {
    DWORD available = 0;
    // Here the count comes back through the pointer; the asynchronous path passes null and takes
    // it from the notification.
    ASSERT_TRUE(WinHttpQueryDataAvailable(handles.request, &available));
    if (available == 0) break;
    std::string chunk(available, '\0');
    DWORD read = 0;
    ASSERT_TRUE(WinHttpReadData(handles.request, chunk.data(), available, &read));
    // Appends `read` bytes, not `available`, since a read may return fewer than were asked for.
    body.append(chunk, 0, read);
  }
  EXPECT_EQ(body, response.body);
  // Only the progress notifications come as callbacks.
  EXPECT_FALSE(transfer.has(WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE));
  // Without completion notices the Transfer starts no operations of its own, so it does not
  // compete with the calls made here.
  EXPECT_FALSE(transfer.has(WINHTTP_CALLBACK_STATUS_READ_COMPLETE));
  EXPECT_TRUE(transfer.has(WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER));
  // HANDLE_CLOSING comes on a synchronous session as well, so the same wait works.
  handles.close(transfer);
}

}  // namespace
