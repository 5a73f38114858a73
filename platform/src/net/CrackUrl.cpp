// WinHttpCrackUrl.
#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <string_view>

#include "win/Errors.h"
#include "win/WinHttp.h"

namespace {

bool equalsNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// One component into the caller's buffer or as a pointer into the URL.
bool deliver(std::wstring_view part, LPWSTR& buffer, DWORD& length) {
  // On entry `length` is the caller's wish: 0 skips the component, another value with a null
  // buffer asks for a pointer, otherwise it is the buffer's size.
  if (length == 0) return true;
  if (!buffer) {
    // Points into the URL itself, so the text is not terminated and `length` marks its end.
    buffer = const_cast<LPWSTR>(part.data());
    length = static_cast<DWORD>(part.size());
    return true;
  }
  // The terminator needs room too: "http" in a buffer of 4 fails and sets `length` to 5, while a
  // buffer of 5 succeeds and sets it to 4.
  if (part.size() >= length) {
    length = static_cast<DWORD>(part.size() + 1);
    return false;
  }
  part.copy(buffer, part.size());
  buffer[part.size()] = L'\0';
  length = static_cast<DWORD>(part.size());
  return true;
}

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

BOOL WinHttpCrackUrl(LPCWSTR pwszUrl, DWORD dwUrlLength, DWORD dwFlags, LPURL_COMPONENTS lpUrlComponents) {
  if (!pwszUrl || !lpUrlComponents || dwFlags != 0 || lpUrlComponents->dwStructSize != sizeof(URL_COMPONENTS))
    return fail(ERROR_INVALID_PARAMETER);
  // A length of 0 means the URL is terminated.
  const std::wstring_view url(pwszUrl, dwUrlLength ? dwUrlLength : std::wcslen(pwszUrl));

  const std::size_t schemeEnd = url.find(L"://");
  if (schemeEnd == std::wstring_view::npos || schemeEnd == 0) return fail(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  const std::wstring_view scheme = url.substr(0, schemeEnd);
  INTERNET_SCHEME nScheme;
  INTERNET_PORT port;
  if (equalsNoCase(scheme, L"http")) {
    nScheme = INTERNET_SCHEME_HTTP;
    port = INTERNET_DEFAULT_HTTP_PORT;
  } else if (equalsNoCase(scheme, L"https")) {
    nScheme = INTERNET_SCHEME_HTTPS;
    port = INTERNET_DEFAULT_HTTPS_PORT;
  } else {
    return fail(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  }

  // From "host:8443/a?b#c" the steps below get the authority "host:8443", the path "/a" and the
  // extra part "?b#c". Where no delimiter is found, min() turns npos into the full length.
  const std::wstring_view rest = url.substr(schemeEnd + 3);
  const std::size_t authorityEnd = std::min(rest.find_first_of(L"/?#"), rest.size());
  std::wstring_view authority = rest.substr(0, authorityEnd);
  const std::wstring_view tail = rest.substr(authorityEnd);
  const std::size_t extraStart = std::min(tail.find_first_of(L"?#"), tail.size());
  const std::wstring_view path = tail.substr(0, extraStart);
  const std::wstring_view extra = tail.substr(extraStart);

  std::wstring_view user, password;
  // The last '@' ends the credentials, while the first ':' inside splits them, so a password may
  // contain both characters.
  if (const std::size_t at = authority.rfind(L'@'); at != std::wstring_view::npos) {
    const std::wstring_view credentials = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const std::size_t colon = credentials.find(L':');
    user = credentials.substr(0, colon);
    if (colon != std::wstring_view::npos) password = credentials.substr(colon + 1);
  }

  std::wstring_view host = authority, portText;
  // Kept apart from the text, so that "host:" is refused rather than given the default port.
  bool hasPort = false;
  if (!authority.empty() && authority.front() == L'[') {
    const std::size_t close = authority.find(L']');
    if (close == std::wstring_view::npos) return fail(ERROR_WINHTTP_INVALID_URL);
    // Delivered without the brackets, which only keep the colons of an IPv6 address apart from the
    // port's.
    host = authority.substr(1, close - 1);
    const std::wstring_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != L':') return fail(ERROR_WINHTTP_INVALID_URL);
      hasPort = true;
      portText = after.substr(1);
    }
  } else if (const std::size_t colon = authority.rfind(L':'); colon != std::wstring_view::npos) {
    hasPort = true;
    host = authority.substr(0, colon);
    portText = authority.substr(colon + 1);
  }
  if (host.empty()) return fail(ERROR_WINHTTP_INVALID_URL);
  if (hasPort) {
    // Five digits at most keep the value below 100000, so it cannot overflow before the range
    // check. "00080" is read as 80; "0" and "65536" are refused.
    if (portText.empty() || portText.size() > 5) return fail(ERROR_WINHTTP_INVALID_URL);
    DWORD value = 0;
    for (const wchar_t c : portText) {
      if (c < L'0' || c > L'9') return fail(ERROR_WINHTTP_INVALID_URL);
      value = value * 10 + static_cast<DWORD>(c - L'0');
    }
    if (value == 0 || value > 65535) return fail(ERROR_WINHTTP_INVALID_URL);
    port = static_cast<INTERNET_PORT>(value);
  }

  URL_COMPONENTS& parts = *lpUrlComponents;
  // Each deliver() comes before `fits` in its expression, so it runs even after an earlier misfit
  // and one failed call reports every length that was too small.
  bool fits = deliver(scheme, parts.lpszScheme, parts.dwSchemeLength);
  fits = deliver(host, parts.lpszHostName, parts.dwHostNameLength) && fits;
  fits = deliver(user, parts.lpszUserName, parts.dwUserNameLength) && fits;
  fits = deliver(password, parts.lpszPassword, parts.dwPasswordLength) && fits;
  fits = deliver(path, parts.lpszUrlPath, parts.dwUrlPathLength) && fits;
  fits = deliver(extra, parts.lpszExtraInfo, parts.dwExtraInfoLength) && fits;
  if (!fits) return fail(ERROR_INSUFFICIENT_BUFFER);
  parts.nScheme = nScheme;
  parts.nPort = port;
  return TRUE;
}
