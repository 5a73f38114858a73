/*
 * Carries out one WinHTTP request at a time and collects the answer as text or in a file. In
 * asynchronous mode WinHTTP reports to StatusCallback, which posts the event with one number to a
 * hidden window; its procedure calls OnStatus on the window's thread, and OnStatus takes the next
 * step: receive the response, store the headers, then query, read and store blocks until none is
 * left. That thread must therefore pump messages. A synchronous ReadData stores its block before
 * it returns. The order is OpenRequest, then Get or SendRequest; DownloadFile does both.
 */
#include "http/HttpRequest.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <new>
#include <utility>

#include "logging/HlvnLogging.h"

namespace {

constexpr wchar_t kUserAgent[] = L"Morvent HTTP Manager";
constexpr wchar_t kWindowClass[] = L"MVHttpHiddenWindow";
constexpr wchar_t kWindowTitle[] = L"HttpRequestWindow";
constexpr wchar_t kDefaultFileName[] = L"DownloadedFile.tmp";
// Sizes in characters, terminator included. WinHttpCrackUrl fails when a part of the URL does not
// fit its buffer.
constexpr DWORD kComponent = 260;
constexpr DWORD kExtraInfo = 520;
constexpr DWORD kNumberText = 64;
// How long the destructor waits for the request's last callback.
constexpr auto kClosingBound = std::chrono::seconds(30);

const wchar_t* EventName(DWORD code) {
  switch (code) {
    case WINHTTP_CALLBACK_STATUS_RESOLVING_NAME: return L"RESOLVING_NAME";
    case WINHTTP_CALLBACK_STATUS_NAME_RESOLVED: return L"NAME_RESOLVED";
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER: return L"CONNECTING_TO_SERVER";
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER: return L"CONNECTED_TO_SERVER";
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST: return L"SENDING_REQUEST";
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT: return L"REQUEST_SENT";
    case WINHTTP_CALLBACK_STATUS_RECEIVING_RESPONSE: return L"RECEIVING_RESPONSE";
    case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED: return L"RESPONSE_RECEIVED";
    case WINHTTP_CALLBACK_STATUS_CLOSING_CONNECTION: return L"CLOSING_CONNECTION";
    case WINHTTP_CALLBACK_STATUS_CONNECTION_CLOSED: return L"CONNECTION_CLOSED";
    case WINHTTP_CALLBACK_STATUS_HANDLE_CREATED: return L"HANDLE_CREATED";
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: return L"HANDLE_CLOSING";
    case WINHTTP_CALLBACK_STATUS_REDIRECT: return L"REDIRECT";
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: return L"HEADERS_AVAILABLE";
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: return L"DATA_AVAILABLE";
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: return L"READ_COMPLETE";
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE: return L"WRITE_COMPLETE";
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: return L"REQUEST_ERROR";
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE: return L"SENDREQUEST_COMPLETE";
    default: return L"UNKNOWN_EVENT";
  }
}

// The URL with the password of its user information masked, for the log.
std::wstring WithoutPassword(const std::wstring& url) {
  const std::size_t scheme = url.find(L"://");
  if (scheme == std::wstring::npos) return url;
  const std::size_t start = scheme + 3;
  // Limits the search for '@' to the part before the path, query or fragment; min turns "none
  // found" into the end of the text.
  const std::size_t end = std::min(url.find_first_of(L"/?#\\", start), url.size());
  // Takes the last '@', so a password that contains one is masked whole: joe:p@w@ becomes
  // joe:*****@.
  const std::size_t at = url.rfind(L'@', end);
  if (at == std::wstring::npos || at < start) return url;
  const std::size_t colon = url.find(L':', start);
  // A first colon behind the '@' belongs to the port, so there is no password to mask.
  if (colon == std::wstring::npos || colon > at) return url;
  return url.substr(0, colon + 1) + L"*****" + url.substr(at);
}

}  // namespace

CHttpRequest::CHttpRequest() = default;

CHttpRequest::~CHttpRequest() {
  // Closing the handles makes WinHTTP send HANDLE_CLOSING, which brings m_requestsOpen down. The
  // event and the window are released after the wait because StatusCallback uses both. When the
  // bound runs out, destruction goes on regardless.
  CloseRequest();
  {
    std::unique_lock lock(m_closingMutex);
    if (!m_closed.wait_for(lock, kClosingBound, [&] { return m_requestsOpen == 0; }))
      QB_LOG(L"CHttpRequest::~CHttpRequest", L"A request did not finish closing");
  }
  if (const HANDLE readEvent = std::exchange(m_hReadEvent, nullptr)) {
    SetEvent(readEvent);
    CloseHandle(readEvent);
  }
  DestroyHiddenWindow();
}

HRESULT CHttpRequest::OpenRequest(LPCWSTR verb, LPCWSTR url, bool asynchronous) {
  if (!verb || !url) return E_INVALIDARG;
  QB_LOG(L"CHttpRequest::OpenRequest", L"OpenRequest(%s, %s, %s)", verb, WithoutPassword(url).c_str(),
         asynchronous ? L"asynchronous" : L"synchronous");
  // Ends an earlier request first, so the object can be opened again. If a later step fails, the
  // handles made so far stay until the next CloseRequest, which the destructor also calls.
  CloseRequest();
  m_totalReceived = 0;
  m_asynchronous = asynchronous;
  // An auto-reset event, made once and kept for later requests.
  if (asynchronous && !m_hReadEvent) m_hReadEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);

  WCHAR scheme[kComponent], host[kComponent], user[kComponent], password[kComponent], path[kComponent],
      extra[kExtraInfo];
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszScheme = scheme;
  parts.dwSchemeLength = kComponent;
  parts.lpszHostName = host;
  parts.dwHostNameLength = kComponent;
  parts.lpszUserName = user;
  parts.dwUserNameLength = kComponent;
  parts.lpszPassword = password;
  parts.dwPasswordLength = kComponent;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = kComponent;
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = kExtraInfo;
  const BOOL split = WinHttpCrackUrl(url, 0, 0, &parts);
  // The password lives only as long as this call.
  struct Wipe {
    WCHAR* text;
    ~Wipe() {
      // volatile keeps the compiler from dropping writes to an array that is about to go out of
      // scope. Being a destructor, this runs on each return below its declaration.
      volatile WCHAR* p = text;
      for (DWORD i = 0; i < kComponent; ++i) p[i] = 0;
    }
  } wipe{password};
  if (!split) {
    QB_LOG(L"CHttpRequest::OpenRequest", L"WinHttpCrackUrl failed");
    return E_FAIL;
  }
  // The extra part begins with its own '?' or '#', so plain joining restores the path and query.
  m_requestPath = std::wstring(path) + extra;

  // The first call makes the window on the calling thread, which then receives the events of later
  // requests too. It has to exist before callbacks arrive, since without a window StatusCallback
  // posts nothing.
  CreateHiddenWindow();
  m_hSession = WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, asynchronous ? WINHTTP_FLAG_ASYNC : 0);
  if (!m_hSession) {
    QB_LOG(L"CHttpRequest::OpenRequest", L"WinHttpOpen failed");
    return E_FAIL;
  }
  // Handles derived from the session inherit this callback. Their context is 0 until SendRequest
  // passes `this`, and StatusCallback ignores events without a context.
  WinHttpSetStatusCallback(m_hSession, &CHttpRequest::StatusCallback, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
  m_hConnection = WinHttpConnect(m_hSession, host, parts.nPort, 0);
  if (!m_hConnection) {
    QB_LOG(L"CHttpRequest::OpenRequest", L"WinHttpConnect(%s, %u) failed", host, parts.nPort);
    return E_FAIL;
  }
  const bool secure = _wcsicmp(scheme, L"https") == 0;
  m_hRequest = WinHttpOpenRequest(m_hConnection, verb, m_requestPath.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
  // A failure here is logged but does not fail the call; the request then goes out without these
  // credentials.
  if (m_hRequest && user[0] &&
      !WinHttpSetCredentials(m_hRequest, WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC, user, password,
                             nullptr))
    QB_LOG(L"CHttpRequest::OpenRequest", L"WinHttpSetCredentials for user %s failed", user);
  if (!m_hRequest) QB_LOG(L"CHttpRequest::OpenRequest", L"WinHttpOpenRequest failed");
  return m_hRequest ? S_OK : E_FAIL;
}

HRESULT CHttpRequest::SendRequest(LPCWSTR headers, LPCWSTR body, DWORD bytesToFollow) {
  if (!m_hRequest) return E_UNEXPECTED;
  // Starts the text afresh, because StoreChunk appends to it.
  m_responseText.clear();
  DWORD bodyLength = 0;
  if (body && *body) {
    // The body's length in bytes of the ANSI code page, so that no
    // double-byte character is cut.
    const int bytes = WideCharToMultiByte(CP_ACP, 0, body, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return E_FAIL;
    std::unique_ptr<char[]> converted(new (std::nothrow) char[static_cast<std::size_t>(bytes)]());
    if (!converted) return E_OUTOFMEMORY;
    WideCharToMultiByte(CP_ACP, 0, body, -1, converted.get(), bytes, nullptr, nullptr);
    // Kept in a member because WinHTTP may still read the body after an asynchronous send has
    // returned.
    m_requestBody = std::move(converted);
    // The converted size counts the terminator, which is not sent: "abc" takes 4 bytes and gives a
    // length of 3.
    bodyLength = static_cast<DWORD>(bytes - 1);
  }
  // The total announced to the server includes bytes beyond this body: 100 to follow and a body of
  // 3 make 103.
  const DWORD totalLength = bytesToFollow + bodyLength;

  if (m_writeToFile) {
    const std::wstring path = m_downloadFolder + L"\\" + m_fileName;
    // Opened before the send, so the file is ready for the first block. CREATE_ALWAYS empties an
    // existing file, and share mode 0 keeps other programs out until CloseOutputFile.
    m_hOutputFile = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hOutputFile == INVALID_HANDLE_VALUE) {
      QB_LOG(L"CHttpRequest::SendRequest", L"CreateFile(%s) failed", path.c_str());
      return E_FAIL;
    }
  }

  // A header length of -1 tells WinHTTP that the text is zero-terminated. The last argument comes
  // back as the context of StatusCallback.
  if (!WinHttpSendRequest(m_hRequest, headers && *headers ? headers : WINHTTP_NO_ADDITIONAL_HEADERS,
                          static_cast<DWORD>(-1), bodyLength ? m_requestBody.get() : WINHTTP_NO_REQUEST_DATA,
                          bodyLength, totalLength, reinterpret_cast<DWORD_PTR>(this))) {
    QB_LOG(L"CHttpRequest::SendRequest", L"WinHttpSendRequest failed");
    return E_FAIL;
  }
  std::lock_guard lock(m_closingMutex);
  // Counts the request as open until StatusCallback sees its HANDLE_CLOSING; the destructor waits
  // for 0.
  ++m_requestsOpen;
  return S_OK;
}

HRESULT CHttpRequest::DownloadFile(LPCWSTR url, LPCWSTR folder, LPCWSTR fileName, bool asynchronous) {
  if (FAILED(OpenRequest(L"GET", url, asynchronous))) return E_UNEXPECTED;
  m_writeToFile = true;
  m_downloadFolder = folder ? folder : L"";
  m_fileName = fileName ? fileName : L"";
  // Without a name, the text behind the URL's last slash is used, so an address ending in
  // "/files/a.zip" is saved as "a.zip".
  if (m_fileName.empty()) {
    const std::wstring address = url;
    std::size_t slash = address.rfind(L'/');
    if (slash == std::wstring::npos) slash = address.rfind(L'\\');
    m_fileName = slash == std::wstring::npos ? kDefaultFileName : address.substr(slash + 1);
  }
  const HRESULT result = Get(nullptr, L"");
  // Otherwise the next plain Get would open a file instead of collecting text.
  if (FAILED(result)) m_writeToFile = false;
  return result;
}

HRESULT CHttpRequest::Get(LPCWSTR headers, LPCWSTR body) {
  // Must be set before the send: without it OnStatus does not go on to the response and StoreChunk
  // drops the data. CloseRequest clears it, so it cannot be set before OpenRequest.
  m_receiving = true;
  return SendRequest(headers, body, 0);
}

int CHttpRequest::CloseRequest() {
  CloseOutputFile();
  // Closes the request before the connection and session it came from. Looping over the members'
  // addresses lets each be set to null, so a second call does nothing more. Headers and text
  // already stored remain readable.
  for (HINTERNET* handle : {&m_hRequest, &m_hConnection, &m_hSession}) {
    if (*handle) WinHttpCloseHandle(*handle);
    *handle = nullptr;
  }
  // No read of the closed request writes into it any more; a relayed
  // READ_COMPLETE of it finds no buffer.
  m_readBuffer.reset();
  m_receiving = false;
  return 0;
}

HRESULT CHttpRequest::ReceiveResponse() {
  if (!m_hRequest) return E_UNEXPECTED;
  // In asynchronous mode success means just that the wait has begun; HEADERS_AVAILABLE reports the
  // arrival.
  if (!WinHttpReceiveResponse(m_hRequest, nullptr)) {
    QB_LOG(L"CHttpRequest::ReceiveResponse", L"WinHttpReceiveResponse failed");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CHttpRequest::ReadData(DWORD count) {
  m_readBuffer.reset();
  // The extra zeroed byte keeps the block terminated even when it is filled completely. The buffer
  // is a member because an asynchronous read writes into it after this method has returned.
  m_readBuffer.reset(new (std::nothrow) BYTE[static_cast<std::size_t>(count) + 1]());
  if (!m_readBuffer) return E_OUTOFMEMORY;
  DWORD read = 0;
  // An asynchronous read takes no count pointer; its byte count comes with READ_COMPLETE, and
  // OnStatus then calls StoreChunk.
  if (!WinHttpReadData(m_hRequest, m_readBuffer.get(), count, m_asynchronous ? nullptr : &read)) {
    QB_LOG(L"CHttpRequest::ReadData", L"WinHttpReadData(%u) failed", count);
    return E_FAIL;
  }
  if (!m_asynchronous) {
    m_bytesRead = read;
    StoreChunk(read);
  }
  return S_OK;
}

void CHttpRequest::OnHttpEvent(DWORD, DWORD) {}

HRESULT CHttpRequest::CreateHiddenWindow() {
  if (!m_hHiddenWnd) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &CHttpRequest::RelayWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = kWindowClass;
    // The class may already be registered by another object of this process, which is no failure.
    if (!RegisterClassW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return E_FAIL;
    m_hHiddenWnd = CreateWindowExW(0, kWindowClass, kWindowTitle, 0, 0, 0, 1, 1, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
  }
  if (!m_hHiddenWnd) return E_FAIL;
  // Set after creation, so messages sent while the window is being made find no object and get the
  // default handling.
  SetWindowLongPtrW(m_hHiddenWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return S_OK;
}

void CHttpRequest::DestroyHiddenWindow() {
  if (!m_hHiddenWnd) return;
  // Detaches the object first, so messages sent during destruction no longer reach it.
  // DestroyWindow works only on the thread that made the window, so the call must come from there.
  SetWindowLongPtrW(m_hHiddenWnd, GWLP_USERDATA, 0);
  DestroyWindow(m_hHiddenWnd);
  m_hHiddenWnd = nullptr;
}

void CALLBACK CHttpRequest::StatusCallback(HINTERNET, DWORD_PTR context, DWORD code, LPVOID information,
                                           DWORD length) {
  if (!context) return;
  auto* self = reinterpret_cast<CHttpRequest*>(context);
  DWORD value = 0;
  switch (code) {
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
      // `information` is valid just during the callback, so the number is copied out here before
      // the event is posted.
      value = *static_cast<const DWORD*>(information);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      // For READ_COMPLETE, `information` is the buffer and `length` the number of bytes read.
      value = length;
      self->m_bytesRead = length;
      SetEvent(self->m_hReadEvent);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      value = static_cast<const WINHTTP_ASYNC_RESULT*>(information)->dwError;
      break;
    default:
      break;
  }
  // Posted, not sent: a destructor waiting on the window's thread pumps no messages, so a sent one
  // would block this callback, and with it the count, until the wait ran out.
  if (self->m_hHiddenWnd) PostMessageW(self->m_hHiddenWnd, WM_HTTP_STATUS, code, static_cast<LPARAM>(value));
  if (code == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    // The object may go as soon as the count reaches 0: nothing after this.
    std::lock_guard lock(self->m_closingMutex);
    --self->m_requestsOpen;
    // Notified under the lock; otherwise the destructor could see 0 and destroy the condition
    // variable before this call.
    self->m_closed.notify_all();
  }
}

LRESULT CALLBACK CHttpRequest::RelayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CHttpRequest*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message != WM_HTTP_STATUS || !self) return DefWindowProcW(window, message, wParam, lParam);
  self->OnStatus(static_cast<DWORD>(wParam), static_cast<DWORD>(lParam));
  return 0;
}

// Each case takes the request's next step and may replace the code, so OnHttpEvent receives the
// outcome and not necessarily the event that arrived.
void CHttpRequest::OnStatus(DWORD code, DWORD information) {
  const wchar_t* name = EventName(code);
  // A failure of this class ends the request as REQUEST_ERROR with its code.
  const auto endWith = [&](DWORD error) {
    CloseRequest();
    code = WINHTTP_CALLBACK_STATUS_REQUEST_ERROR;
    name = EventName(code);
    information = error;
  };
  switch (code) {
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      if (m_asynchronous) {
        // Fails for a number beyond 32 bits, such as a content length of 5000000000.
        if (!StoreHeaders()) {
          endWith(ERROR_ARITHMETIC_OVERFLOW);
          break;
        }
        // The answer comes back as DATA_AVAILABLE, which starts the loop of reading and querying.
        WinHttpQueryDataAvailable(m_hRequest, nullptr);
      }
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      if (!m_receiving) break;
      if (information == 0) {
        // Zero bytes available mean the end of the body. A stored length of 0 also stands for a
        // missing header, so nothing is compared then; with 1000 announced and 900 received the
        // request ends as an error.
        if (m_contentLength != 0 && m_totalReceived != m_contentLength) {
          endWith(ERROR_WINHTTP_CONNECTION_ERROR);
          break;
        }
        code = HTTP_EVENT_RESPONSE_COMPLETE;
        name = L"RESPONSE_COMPLETE";
        // Closed before OnHttpEvent hears of the completion, so a handler can open the finished
        // file.
        CloseOutputFile();
        m_writeToFile = false;
      } else {
        ReadData(information);
      }
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      if (m_asynchronous && information > 0) {
        if (m_readBuffer) {
          if (const DWORD error = StoreChunk(information)) {
            endWith(error);
            break;
          }
        }
        // Asks for the next block once this one is stored, so a single read is under way at a
        // time.
        WinHttpQueryDataAvailable(m_hRequest, nullptr);
      }
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      // An error event with code 0 is treated as a completed send and falls through to the
      // response step.
      if (information != 0) break;
      code = WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE;
      name = EventName(code);
      [[fallthrough]];
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      if (m_receiving) ReceiveResponse();
      break;
    default:
      break;
  }
  // Recorded before the call, so a handler of OnHttpEvent finds them up to date.
  m_lastEventName = name;
  m_lastStatus = code;
  OnHttpEvent(code, information);
}

std::wstring CHttpRequest::QueryText(DWORD level) {
  DWORD size = 0;
  // Called without a buffer to learn the size in bytes, terminator included. For "OK" that is 6
  // bytes, hence 3 characters; the second call reports 4 bytes without the terminator, and the
  // resize cuts the text to 2.
  WinHttpQueryHeaders(m_hRequest, level, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size < sizeof(WCHAR)) return {};
  std::wstring text((size & ~DWORD{1}) / sizeof(WCHAR), L'\0');
  if (!WinHttpQueryHeaders(m_hRequest, level, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return {};
  text.resize(size / sizeof(WCHAR));
  return text;
}

bool CHttpRequest::StoreHeaders() {
  m_responseHeaders = QueryText(WINHTTP_QUERY_RAW_HEADERS_CRLF);
  m_statusText = QueryText(WINHTTP_QUERY_STATUS_TEXT);
  m_contentType = QueryText(WINHTTP_QUERY_CONTENT_TYPE);
  const auto number = [&](DWORD level, DWORD& out) {
    WCHAR text[kNumberText] = {};
    // Holds back one character, so the zeroed array stays terminated for wcstoull.
    DWORD size = sizeof text - sizeof(WCHAR);
    out = 0;
    // A missing header leaves 0 and counts as success; only a value that does not fit 32 bits
    // returns false.
    if (!WinHttpQueryHeaders(m_hRequest, level, WINHTTP_HEADER_NAME_BY_INDEX, text, &size, WINHTTP_NO_HEADER_INDEX))
      return true;
    const unsigned long long value = std::wcstoull(text, nullptr, 10);
    if (value > 0xFFFFFFFFull) return false;
    out = static_cast<DWORD>(value);
    return true;
  };
  return number(WINHTTP_QUERY_STATUS_CODE, m_statusCode) && number(WINHTTP_QUERY_CONTENT_LENGTH, m_contentLength);
}

DWORD CHttpRequest::StoreChunk(DWORD count) {
  if (!m_receiving) return 0;
  // Written as a subtraction because the sum itself could wrap: at a total of 4294967000, 295 more
  // bytes fit and 296 do not.
  if (count > 0xFFFFFFFFu - m_totalReceived) return ERROR_ARITHMETIC_OVERFLOW;
  m_totalReceived += count;
  if (m_writeToFile) {
    DWORD written = 0;
    const BOOL wrote = WriteFile(m_hOutputFile, m_readBuffer.get(), count, &written, nullptr);
    if (!wrote || written != count) {
      // A short write that reports success sets no error code, so a full disk is returned in its
      // place.
      const DWORD error = wrote ? ERROR_DISK_FULL : GetLastError();
      QB_LOG(L"CHttpRequest::StoreChunk", L"WriteFile of %u bytes failed", count);
      return error;
    }
  } else {
    const char* bytes = reinterpret_cast<const char*>(m_readBuffer.get());
    const int length = static_cast<int>(strnlen(bytes, count));
    // The first conversion measures, the second writes behind the text collected so far.
    const int wide = MultiByteToWideChar(m_textCodePage, 0, bytes, length, nullptr, 0);
    if (wide > 0) {
      const std::size_t at = m_responseText.size();
      m_responseText.resize(at + static_cast<std::size_t>(wide));
      MultiByteToWideChar(m_textCodePage, 0, bytes, length, m_responseText.data() + at, wide);
    }
  }
  // Reports the running total, not this block's size, and comes before the block is released.
  OnHttpEvent(HTTP_EVENT_PROGRESS, m_totalReceived);
  m_readBuffer.reset();
  return 0;
}

void CHttpRequest::CloseOutputFile() {
  // INVALID_HANDLE_VALUE marks that no file is open, so repeated calls do no harm.
  if (m_hOutputFile != INVALID_HANDLE_VALUE) CloseHandle(m_hOutputFile);
  m_hOutputFile = INVALID_HANDLE_VALUE;
}
