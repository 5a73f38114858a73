// The WinHTTP calls: argument checks and handle lookups over the engine.
#include <cstring>
#include <cwchar>

#include "net/HttpEngine.h"
#include "platform/Utf.h"
#include "win/Errors.h"
#include "win/WinHttp.h"

using platform::net::HandleKind;
using platform::net::HttpEngine;
using platform::net::HttpHandle;

namespace {

// Sets the last error and hands back FALSE, so a check can fail and leave in one statement. In
// this file a bare return FALSE after find() leaves the last error as find() left it.
BOOL failed(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Turns an engine error code into the BOOL convention: zero clears the last error and gives TRUE,
// another value goes through failed().
BOOL result(DWORD error) {
  if (error) return failed(error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// A token of RFC 9110: no space, no control character, no separator.
bool isToken(const std::string& text) {
  // An empty text has to be refused here, as the loop below would accept it.
  if (text.empty()) return false;
  // Bytes from 0x7F up fail as well, so a verb or header name with a non-ASCII letter is refused
  // once it is UTF-8.
  for (const unsigned char c : text)
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"(),/:;<=>?@[\\]{}", c)) return false;
  return true;
}

// The path as it goes on the request line: bytes outside printable ASCII
// and spaces percent-encoded.
std::string requestPath(LPCWSTR objectName) {
  // A null name is taken as empty and becomes "/" on the next line.
  std::string path = objectName ? platform::toUtf8(objectName) : std::string();
  // The empty test comes first because front() needs a character. "index.html" becomes
  // "/index.html", while a lone "*" stays as it is, the form that OPTIONS uses for the whole
  // server.
  if (path.empty() || (path.front() != '/' && path != "*")) path.insert(path.begin(), '/');
  std::string out;
  static const char kHex[] = "0123456789ABCDEF";
  // The byte has to be unsigned: c >> 4 of a negative char would index in front of kHex.
  for (const unsigned char c : path) {
    // "/a b" becomes "/a%20b", and an é, the bytes C3 A9 in UTF-8, becomes "%C3%A9". CR and LF are
    // encoded too, so the name cannot end the request line early. A '%' passes unchanged, so the
    // caller's own escapes are not encoded twice.
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Header lines CR LF (or LF) separated, each "Name: value".
bool splitHeaders(std::wstring_view headers, std::vector<std::string>& lines) {
  // Each round cuts one line off the front of the view. On failure lines may already hold the
  // earlier ones, so the caller has to drop it.
  while (!headers.empty()) {
    // Without a further LF find() gives npos, and the minimum makes the rest of the text the last
    // line.
    const std::size_t end = std::min(headers.find(L'\n'), headers.size());
    std::wstring_view line = headers.substr(0, end);
    // Limited to the size because a last line without LF has nothing after it to skip.
    headers.remove_prefix(std::min(end + 1, headers.size()));
    if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
    // Blank lines are passed over, so a closing CR LF does no harm and an empty line cannot end
    // the header block.
    if (line.empty()) continue;
    const std::string text = platform::toUtf8(line);
    const std::size_t colon = text.find(':');
    // The name must run up to the colon without a blank: "Accept: x" passes, "Accept : x" does
    // not. One CR before the LF is already gone, so another one stands inside the line and is
    // refused.
    if (colon == std::string::npos || !isToken(text.substr(0, colon)) || text.find('\r') != std::string::npos)
      return false;
    lines.push_back(text);
  }
  return true;
}

// Makes a handle that starts with its parent's settings as they are now; later changes to the
// parent do not reach it. The caller fills in the remaining fields before add() gives it a handle
// value.
std::shared_ptr<HttpHandle> child(const std::shared_ptr<HttpHandle>& parent, HandleKind kind) {
  auto handle = std::make_shared<HttpHandle>(kind);
  // WinHttpSetStatusCallback and WinHttpSetTimeouts write these fields under the same mutex, so
  // the copy cannot mix old and new ones. The lock ends with this function, before the caller goes
  // on to add().
  std::lock_guard lock(HttpEngine::instance().mutex());
  handle->parent = parent;
  handle->callback = parent->callback;
  handle->notifications = parent->notifications;
  handle->timeouts = parent->timeouts;
  handle->async = parent->async;
  return handle;
}

// A header value into the caller's buffer as text or as a number.
BOOL answerHeader(const std::string& value, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength) {
  // On entry *bufferLength is the room in bytes; when that is too small it becomes the size
  // needed, so the caller can ask again.
  if (infoLevel & WINHTTP_QUERY_FLAG_NUMBER) {
    if (*bufferLength < sizeof(DWORD) || !buffer) {
      *bufferLength = sizeof(DWORD);
      return failed(ERROR_INSUFFICIENT_BUFFER);
    }
    // Ten digits are enough for 4294967295, the largest DWORD, and keep the sum below far from
    // overflowing 64 bits.
    if (value.empty() || value.size() > 10) return failed(ERROR_WINHTTP_INVALID_QUERY_REQUEST);
    unsigned long long number = 0;
    for (const char c : value) {
      if (c < '0' || c > '9') return failed(ERROR_WINHTTP_INVALID_QUERY_REQUEST);
      number = number * 10 + static_cast<unsigned>(c - '0');
    }
    // Ten digits can still be too many: 4294967296 passes the length check and is refused here.
    if (number > 0xFFFFFFFFull) return failed(ERROR_WINHTTP_INVALID_QUERY_REQUEST);
    const DWORD dword = static_cast<DWORD>(number);
    // Copied bytewise, so the caller's buffer needs no DWORD alignment.
    std::memcpy(buffer, &dword, sizeof dword);
    *bufferLength = sizeof(DWORD);
    return result(0);
  }
  // Header bytes are ISO 8859-1.
  std::wstring text(value.begin(), value.end());
  // The constructor above widens plain char, which sign-extends bytes from 0x80 where char is
  // signed. Going through unsigned char makes 0xE9 the character U+00E9.
  for (std::size_t i = 0; i < value.size(); ++i) text[i] = static_cast<unsigned char>(value[i]);
  // The size needed counts the terminator, the length reported on success does not: "text/html"
  // needs room for ten WCHARs and reports the bytes of nine.
  const DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
  if (!buffer || *bufferLength < needed) {
    *bufferLength = needed;
    return failed(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.c_str(), needed);
  *bufferLength = needed - sizeof(WCHAR);
  return result(0);
}

}  // namespace

// Opens the root handle, whose async mode and callback the connections and requests below it take
// over through child(). The access type and the proxy arguments are not read.
HINTERNET WinHttpOpen(LPCWSTR pszAgentW, DWORD, LPCWSTR, LPCWSTR, DWORD dwFlags) {
  // Any flag besides the async one is refused rather than ignored.
  if (dwFlags & ~WINHTTP_FLAG_ASYNC) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto session = std::make_shared<HttpHandle>(HandleKind::Session);
  session->agent = pszAgentW ? platform::toUtf8(pszAgentW) : std::string();
  session->async = (dwFlags & WINHTTP_FLAG_ASYNC) != 0;
  // CR and LF end a header line, so an agent holding either is refused.
  if (session->agent.find_first_of("\r\n") != std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Until add() no other thread can reach the session, which is why the fields above are set
  // without the mutex.
  const HINTERNET value = HttpEngine::instance().add(std::move(session));
  SetLastError(ERROR_SUCCESS);
  return value;
}

WINHTTP_STATUS_CALLBACK WinHttpSetStatusCallback(HINTERNET hInternet, WINHTTP_STATUS_CALLBACK lpfnInternetCallback,
                                                 DWORD dwNotificationFlags, DWORD_PTR) {
  const auto handle = HttpEngine::instance().find(hInternet);
  // Null is a valid previous callback, so failure needs this value of its own.
  if (!handle) return WINHTTP_INVALID_STATUS_CALLBACK;
  std::lock_guard lock(HttpEngine::instance().mutex());
  const WINHTTP_STATUS_CALLBACK previous = handle->callback;
  handle->callback = lpfnInternetCallback;
  // Removing the callback clears the notification mask too. Handles opened earlier below this one
  // keep the pair they copied.
  handle->notifications = lpfnInternetCallback ? dwNotificationFlags : 0;
  SetLastError(ERROR_SUCCESS);
  return previous;
}

HINTERNET WinHttpConnect(HINTERNET hSession, LPCWSTR pswzServerName, INTERNET_PORT nServerPort, DWORD) {
  const auto session = HttpEngine::instance().find(hSession, HandleKind::Session);
  if (!session) return nullptr;
  std::string server = pswzServerName ? platform::toUtf8(pswzServerName) : std::string();
  // An IPv6 literal is stored without its brackets: "[::1]" becomes "::1".
  if (server.size() > 2 && server.front() == '[' && server.back() == ']') server = server.substr(1, server.size() - 2);
  // These characters would end or split the host part of a URL, so "example.com/path" is refused.
  // A colon has to pass for IPv6 addresses.
  if (server.empty() || server.find_first_of(" /?#@\r\n") != std::string::npos) {
    SetLastError(ERROR_WINHTTP_INVALID_URL);
    return nullptr;
  }
  auto connection = child(session, HandleKind::Connection);
  connection->server = std::move(server);
  connection->port = nServerPort;
  const HINTERNET value = HttpEngine::instance().add(std::move(connection));
  SetLastError(ERROR_SUCCESS);
  return value;
}

// The version, referrer and accept types are not read. TLS is chosen for each request by the
// secure flag, not by the connection's port.
HINTERNET WinHttpOpenRequest(HINTERNET hConnect, LPCWSTR pwszVerb, LPCWSTR pwszObjectName, LPCWSTR, LPCWSTR,
                             LPCWSTR*, DWORD dwFlags) {
  const auto connection = HttpEngine::instance().find(hConnect, HandleKind::Connection);
  if (!connection) return nullptr;
  // A null or empty verb means GET.
  const std::string verb = pwszVerb && *pwszVerb ? platform::toUtf8(pwszVerb) : std::string("GET");
  // The verb stands first on the request line, where a blank or a line break in it would shift the
  // other parts.
  if (!isToken(verb)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto request = child(connection, HandleKind::Request);
  request->request.verb = verb;
  request->request.path = requestPath(pwszObjectName);
  request->request.secure = (dwFlags & WINHTTP_FLAG_SECURE) != 0;
  const HINTERNET value = HttpEngine::instance().add(std::move(request));
  SetLastError(ERROR_SUCCESS);
  return value;
}

BOOL WinHttpSetCredentials(HINTERNET hRequest, DWORD AuthTargets, DWORD AuthScheme, LPCWSTR pwszUserName,
                           LPCWSTR pwszPassword, LPVOID) {
  const auto request = HttpEngine::instance().find(hRequest, HandleKind::Request);
  if (!request) return FALSE;
  // Only Basic authentication to the server itself is taken. Basic joins user and password as
  // "user:password" and splits at the first colon, so the user name may not hold one, while the
  // password may.
  if (AuthTargets != WINHTTP_AUTH_TARGET_SERVER || AuthScheme != WINHTTP_AUTH_SCHEME_BASIC || !pwszUserName ||
      !*pwszUserName || std::wcschr(pwszUserName, L':'))
    return failed(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(HttpEngine::instance().mutex());
  request->request.user = platform::toUtf8(pwszUserName);
  request->request.password = pwszPassword ? platform::toUtf8(pwszPassword) : std::string();
  return result(0);
}

BOOL WinHttpSetTimeouts(HINTERNET hInternet, int nResolveTimeout, int nConnectTimeout, int nSendTimeout,
                        int nReceiveTimeout) {
  const auto handle = HttpEngine::instance().find(hInternet);
  if (!handle) return FALSE;
  // All four values are checked before one is stored, so a refused call leaves the old timeouts in
  // place.
  for (const int value : {nResolveTimeout, nConnectTimeout, nSendTimeout, nReceiveTimeout})
    if (value < -1) return failed(ERROR_INVALID_PARAMETER);
  // WinHTTP reads both 0 and -1 as no limit, and both are stored as 0: (0, 60000, 30000, -1)
  // becomes {0, 60000, 30000, 0}.
  const auto ms = [](int value) { return value <= 0 ? DWORD{0} : static_cast<DWORD>(value); };
  std::lock_guard lock(HttpEngine::instance().mutex());
  handle->timeouts = {ms(nResolveTimeout), ms(nConnectTimeout), ms(nSendTimeout), ms(nReceiveTimeout)};
  return result(0);
}

BOOL WinHttpSendRequest(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                        DWORD dwOptionalLength, DWORD dwTotalLength, DWORD_PTR dwContext) {
  const auto request = HttpEngine::instance().find(hRequest, HandleKind::Request);
  if (!request) return FALSE;
  // The whole body has to come with this call: a total above the optional data would announce
  // bytes still to follow.
  if (dwTotalLength != dwOptionalLength || (dwOptionalLength && !lpOptional)) return failed(ERROR_INVALID_PARAMETER);
  std::vector<std::string> headers;
  if (lpszHeaders) {
    // A length of -1 means the text ends at its null; any other length is taken as the count of
    // characters.
    const std::size_t length = dwHeadersLength == static_cast<DWORD>(-1) ? std::wcslen(lpszHeaders) : dwHeadersLength;
    if (!splitHeaders(std::wstring_view(lpszHeaders, length), headers)) return failed(ERROR_INVALID_PARAMETER);
  }
  {
    std::lock_guard lock(HttpEngine::instance().mutex());
    // Once the request is sent its headers, body and context stay untouched, and send() answers
    // the repeated call. Before that the body is copied, so the caller's buffer need not outlive
    // this call.
    if (!request->request.sent) {
      request->request.headers = std::move(headers);
      request->request.body.assign(static_cast<const char*>(lpOptional), dwOptionalLength);
      request->context = dwContext;
    }
  }
  // Called after the block above has released the mutex.
  return result(HttpEngine::instance().send(*request));
}

BOOL WinHttpReceiveResponse(HINTERNET hRequest, LPVOID lpReserved) {
  const auto request = HttpEngine::instance().find(hRequest, HandleKind::Request);
  if (!request) return FALSE;
  if (lpReserved) return failed(ERROR_INVALID_PARAMETER);
  return result(HttpEngine::instance().receive(*request));
}

BOOL WinHttpQueryHeaders(HINTERNET hRequest, DWORD dwInfoLevel, LPCWSTR pwszName, LPVOID lpBuffer,
                         LPDWORD lpdwBufferLength, LPDWORD lpdwIndex) {
  const auto request = HttpEngine::instance().find(hRequest, HandleKind::Request);
  if (!request) return FALSE;
  if (!lpdwBufferLength) return failed(ERROR_INVALID_PARAMETER);
  // Only the first header of a name is served, so an index above 0 finds nothing, which ends a
  // caller's loop over repeated headers.
  if (lpdwIndex && *lpdwIndex != 0) return failed(ERROR_WINHTTP_HEADER_NOT_FOUND);
  // Filled with a copy under the mutex, so that the conversion into the caller's buffer can run
  // without it.
  std::optional<std::string> value;
  {
    std::lock_guard lock(HttpEngine::instance().mutex());
    // Until the engine has reported the headers there is no answer to give, and the query counts
    // as made too early.
    if (!request->request.headersReported) return failed(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    const auto& headers = request->request.headersFinal;
    // The number flag only selects the output form in answerHeader(): the status code comes back
    // as the text "200" without it and as the DWORD 200 with it.
    switch (dwInfoLevel & ~WINHTTP_QUERY_FLAG_NUMBER) {
      case WINHTTP_QUERY_RAW_HEADERS_CRLF:
        value = headers.raw();
        break;
      case WINHTTP_QUERY_STATUS_CODE:
        value = std::to_string(headers.status());
        break;
      case WINHTTP_QUERY_STATUS_TEXT:
        value = headers.statusText();
        break;
      case WINHTTP_QUERY_VERSION:
        value = headers.version();
        break;
      case WINHTTP_QUERY_CONTENT_LENGTH:
        value = headers.find("Content-Length");
        break;
      case WINHTTP_QUERY_CONTENT_TYPE:
        value = headers.find("Content-Type");
        break;
      case WINHTTP_QUERY_LOCATION:
        value = headers.find("Location");
        break;
      case WINHTTP_QUERY_CUSTOM:
        if (!pwszName) return failed(ERROR_INVALID_PARAMETER);
        value = headers.find(platform::toUtf8(pwszName));
        break;
      default:
        return failed(ERROR_WINHTTP_INVALID_QUERY_REQUEST);
    }
  }
  // Only the cases that go through find() can come out empty; the status line and the raw block
  // give a value even when it is an empty string.
  if (!value) return failed(ERROR_WINHTTP_HEADER_NOT_FOUND);
  if (lpdwIndex) *lpdwIndex = 1;
  return answerHeader(*value, dwInfoLevel, lpBuffer, lpdwBufferLength);
}

BOOL WinHttpQueryDataAvailable(HINTERNET hRequest, LPDWORD lpdwNumberOfBytesAvailable) {
  const auto request = HttpEngine::instance().find(hRequest, HandleKind::Request);
  if (!request) return FALSE;
  DWORD count = 0;
  const DWORD error = HttpEngine::instance().queryData(*request, count);
  // For an async request the caller's variable is left alone, as WinHTTP delivers such results
  // through the status callback.
  if (!error && !request->async && lpdwNumberOfBytesAvailable) *lpdwNumberOfBytesAvailable = count;
  return result(error);
}

BOOL WinHttpReadData(HINTERNET hRequest, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead,
                     LPDWORD lpdwNumberOfBytesRead) {
  const auto request = HttpEngine::instance().find(hRequest, HandleKind::Request);
  if (!request) return FALSE;
  // A null buffer is accepted only for a read of zero bytes.
  if (!lpBuffer && dwNumberOfBytesToRead) return failed(ERROR_INVALID_PARAMETER);
  DWORD count = 0;
  const DWORD error = HttpEngine::instance().read(*request, lpBuffer, dwNumberOfBytesToRead, count);
  // The count is written back for a synchronous read that succeeded; after an error the caller's
  // variable keeps its value.
  if (!error && !request->async && lpdwNumberOfBytesRead) *lpdwNumberOfBytesRead = count;
  return result(error);
}

// When close() refuses the handle, the last error stays as close() left it.
BOOL WinHttpCloseHandle(HINTERNET hInternet) { return HttpEngine::instance().close(hInternet) ? result(0) : FALSE; }
