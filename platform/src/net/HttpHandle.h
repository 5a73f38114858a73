// What a WinHTTP handle is: a session, a connection or a request, with the
// request's transfer state. Every field is guarded by the engine's lock.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "net/ResponseHeaders.h"
#include "win/WinHttp.h"

typedef void CURL;
struct curl_slist;

namespace platform::net {

enum class HandleKind { Session, Connection, Request };

// Machine milliseconds; 0 waits without end. Names resolve at once through
// the hosts table, so `resolve` never runs out.
struct Timeouts {
  DWORD resolve = 0;
  DWORD connect = 60000;
  DWORD send = 30000;
  DWORD receive = 30000;
};

// The one operation a request may have pending, named by its API_ value.
enum class Operation : DWORD_PTR {
  None = 0,
  Receive = API_RECEIVE_RESPONSE,
  QueryData = API_QUERY_DATA_AVAILABLE,
  Read = API_READ_DATA,
  Send = API_SEND_REQUEST,
};

struct RequestState {
  // From WinHttpOpenRequest, WinHttpSetCredentials and WinHttpSendRequest.
  std::string verb;
  std::string path;
  bool secure = false;
  std::string user;
  std::string password;  // wiped when the request goes
  std::vector<std::string> headers;
  std::string body;

  Operation pending = Operation::None;
  bool sent = false;              // WinHttpSendRequest was called
  bool sendCompleted = false;     // SENDREQUEST_COMPLETE reported
  bool receiveStarted = false;    // WinHttpReceiveResponse was called
  bool headersReported = false;   // HEADERS_AVAILABLE reported
  void* readBuffer = nullptr;     // of the pending WinHttpReadData
  DWORD readSize = 0;
  DWORD syncError = 0;            // result of a synchronous operation
  DWORD syncCount = 0;

  // The transfer: the current target, which redirects change.
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  curl_slist* connectTo = nullptr;
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string address;
  std::string url;
  int redirects = 0;
  std::string redirectTo;         // set when a redirect ends the current transfer
  bool connected = false;
  long uploaded = 0;              // body bytes sent so far
  bool paused = false;
  bool finished = false;          // no more bytes will come
  DWORD error = 0;                // why the transfer ended, 0 when it ended well
  char errorText[256] = {};       // libcurl's words on the failure
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  ResponseHeaders incoming;
  ResponseHeaders headersFinal;
  std::vector<char> buffered;     // body bytes from `bufferedStart` on
  std::size_t bufferedStart = 0;

  std::size_t bufferedSize() const { return buffered.size() - bufferedStart; }
  ~RequestState();
};

struct HttpHandle : std::enable_shared_from_this<HttpHandle> {
  explicit HttpHandle(HandleKind k) : kind(k) {}

  const HandleKind kind;
  HINTERNET value = nullptr;
  std::shared_ptr<HttpHandle> parent;
  WINHTTP_STATUS_CALLBACK callback = nullptr;
  DWORD notifications = 0;
  Timeouts timeouts;
  bool async = false;
  DWORD_PTR context = 0;
  bool closed = false;
  // A session's user agent; a connection's server and port.
  std::string agent;
  std::string server;
  INTERNET_PORT port = 0;
  RequestState request;
};

}  // namespace platform::net
