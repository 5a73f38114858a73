// WinHTTP: HTTP and HTTPS requests on the machine's network
// (platform::Network: its hosts table and trusted certificates; nothing else
// is reachable, no proxy is ever used, TLS peers and names are always
// verified). Handles are not kernel handles: only WinHttpCloseHandle closes
// them, and a closed handle's value is never reused in the process.
//
// Asynchronous sessions (WINHTTP_FLAG_ASYNC): WinHttpSendRequest,
// WinHttpReceiveResponse, WinHttpQueryDataAvailable and WinHttpReadData start
// an operation and return at once; it completes with its notification
// (SENDREQUEST_COMPLETE, HEADERS_AVAILABLE, DATA_AVAILABLE, READ_COMPLETE) or
// with REQUEST_ERROR carrying WINHTTP_ASYNC_RESULT. A request has at most one
// pending operation (ERROR_WINHTTP_INCORRECT_HANDLE_STATE otherwise). The
// buffer of a pending WinHttpReadData must stay valid until its completion or
// until WinHttpCloseHandle of the request returns, whichever comes first.
// Synchronous sessions block in those calls until the operation completes,
// and report its end by result and last error instead of a notification.
//
// Status callbacks run on the layer's own thread, one at a time, in order,
// never inside a WinHTTP call of the caller; they may call WinHTTP. The
// context is the one given to WinHttpSendRequest (0 before it, and for
// session and connection handles). After WinHttpCloseHandle a pending
// operation ends with REQUEST_ERROR ERROR_WINHTTP_OPERATION_CANCELLED, and
// HANDLE_CLOSING is the handle's last callback.
//
// Information of the notifications: RESOLVING_NAME the host name,
// NAME_RESOLVED, CONNECTING_TO_SERVER and CONNECTED_TO_SERVER the address
// (wide texts, length in characters); REQUEST_SENT and RESPONSE_RECEIVED a
// DWORD byte count; REDIRECT the new URL; SECURE_FAILURE a DWORD of
// WINHTTP_CALLBACK_STATUS_FLAG_ bits; DATA_AVAILABLE a DWORD, the bytes
// buffered (0 at the end of the body); READ_COMPLETE the caller's buffer with
// the length read; REQUEST_ERROR a WINHTTP_ASYNC_RESULT; HANDLE_CREATED and
// HANDLE_CLOSING the HINTERNET.
//
// Time-outs (defaults: resolve infinite, connect 60 s, send and receive 30 s)
// run on the machine's clock. Errors of a transfer: refused connection or an
// unreachable address ERROR_WINHTTP_CANNOT_CONNECT, a name outside the hosts
// table ERROR_WINHTTP_NAME_NOT_RESOLVED, reset or short body
// ERROR_WINHTTP_CONNECTION_ERROR, time-out ERROR_WINHTTP_TIMEOUT, certificate
// ERROR_WINHTTP_SECURE_FAILURE (after a SECURE_FAILURE notification),
// malformed response ERROR_WINHTTP_INVALID_SERVER_RESPONSE, a refused redirect
// (more than 10, https to http, another scheme) ERROR_WINHTTP_REDIRECT_FAILED.
//
// Thread-safe.
#pragma once

#include "win/Types.h"

using HINTERNET = LPVOID;
using INTERNET_PORT = WORD;

inline constexpr INTERNET_PORT INTERNET_DEFAULT_PORT = 0;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

enum INTERNET_SCHEME { INTERNET_SCHEME_HTTP = 1, INTERNET_SCHEME_HTTPS = 2 };

struct URL_COMPONENTS {
  DWORD dwStructSize;
  LPWSTR lpszScheme;
  DWORD dwSchemeLength;
  INTERNET_SCHEME nScheme;
  LPWSTR lpszHostName;
  DWORD dwHostNameLength;
  INTERNET_PORT nPort;
  LPWSTR lpszUserName;
  DWORD dwUserNameLength;
  LPWSTR lpszPassword;
  DWORD dwPasswordLength;
  LPWSTR lpszUrlPath;
  DWORD dwUrlPathLength;
  LPWSTR lpszExtraInfo;
  DWORD dwExtraInfoLength;
};
using LPURL_COMPONENTS = URL_COMPONENTS*;

struct WINHTTP_ASYNC_RESULT {
  DWORD_PTR dwResult;  // the API_ that failed
  DWORD dwError;
};

using WINHTTP_STATUS_CALLBACK = void(CALLBACK*)(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwInternetStatus,
                                                LPVOID lpvStatusInformation, DWORD dwStatusInformationLength);
inline const WINHTTP_STATUS_CALLBACK WINHTTP_INVALID_STATUS_CALLBACK =
    reinterpret_cast<WINHTTP_STATUS_CALLBACK>(static_cast<LONG_PTR>(-1));

// WinHttpOpen
inline constexpr DWORD WINHTTP_ACCESS_TYPE_DEFAULT_PROXY = 0;
inline constexpr DWORD WINHTTP_ACCESS_TYPE_NO_PROXY = 1;
inline constexpr DWORD WINHTTP_ACCESS_TYPE_NAMED_PROXY = 3;
inline constexpr DWORD WINHTTP_FLAG_ASYNC = 0x10000000;
inline constexpr LPCWSTR WINHTTP_NO_PROXY_NAME = nullptr;
inline constexpr LPCWSTR WINHTTP_NO_PROXY_BYPASS = nullptr;

// WinHttpOpenRequest
inline constexpr DWORD WINHTTP_FLAG_SECURE = 0x00800000;
inline constexpr LPCWSTR WINHTTP_NO_REFERER = nullptr;
inline constexpr LPCWSTR* WINHTTP_DEFAULT_ACCEPT_TYPES = nullptr;

// WinHttpSendRequest
inline constexpr LPCWSTR WINHTTP_NO_ADDITIONAL_HEADERS = nullptr;
inline constexpr LPVOID WINHTTP_NO_REQUEST_DATA = nullptr;

// WinHttpSetCredentials
inline constexpr DWORD WINHTTP_AUTH_TARGET_SERVER = 0x00000000;
inline constexpr DWORD WINHTTP_AUTH_SCHEME_BASIC = 0x00000001;

// WinHttpQueryHeaders
inline constexpr DWORD WINHTTP_QUERY_CONTENT_TYPE = 1;
inline constexpr DWORD WINHTTP_QUERY_CONTENT_LENGTH = 5;
inline constexpr DWORD WINHTTP_QUERY_VERSION = 18;
inline constexpr DWORD WINHTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD WINHTTP_QUERY_STATUS_TEXT = 20;
inline constexpr DWORD WINHTTP_QUERY_RAW_HEADERS_CRLF = 22;
inline constexpr DWORD WINHTTP_QUERY_LOCATION = 33;
inline constexpr DWORD WINHTTP_QUERY_CUSTOM = 65535;
inline constexpr DWORD WINHTTP_QUERY_FLAG_NUMBER = 0x20000000;
inline constexpr LPCWSTR WINHTTP_HEADER_NAME_BY_INDEX = nullptr;
inline constexpr LPDWORD WINHTTP_NO_HEADER_INDEX = nullptr;

// Notifications; the flags of WinHttpSetStatusCallback are the same bits.
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_RESOLVING_NAME = 0x00000001;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_NAME_RESOLVED = 0x00000002;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER = 0x00000004;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER = 0x00000008;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_SENDING_REQUEST = 0x00000010;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_REQUEST_SENT = 0x00000020;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_RECEIVING_RESPONSE = 0x00000040;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED = 0x00000080;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_CLOSING_CONNECTION = 0x00000100;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_CONNECTION_CLOSED = 0x00000200;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_HANDLE_CREATED = 0x00000400;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING = 0x00000800;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_REDIRECT = 0x00004000;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_SECURE_FAILURE = 0x00010000;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE = 0x00020000;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE = 0x00040000;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_READ_COMPLETE = 0x00080000;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE = 0x00100000;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_REQUEST_ERROR = 0x00200000;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE = 0x00400000;
inline constexpr DWORD WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS = 0xFFFFFFFF;

// SECURE_FAILURE information bits.
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED = 0x00000001;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT = 0x00000002;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED = 0x00000004;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA = 0x00000008;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID = 0x00000010;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID = 0x00000020;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR = 0x80000000;

// WINHTTP_ASYNC_RESULT::dwResult
inline constexpr DWORD_PTR API_RECEIVE_RESPONSE = 1;
inline constexpr DWORD_PTR API_QUERY_DATA_AVAILABLE = 2;
inline constexpr DWORD_PTR API_READ_DATA = 3;
inline constexpr DWORD_PTR API_SEND_REQUEST = 5;

inline constexpr DWORD ERROR_WINHTTP_TIMEOUT = 12002;
inline constexpr DWORD ERROR_WINHTTP_INTERNAL_ERROR = 12004;
inline constexpr DWORD ERROR_WINHTTP_INVALID_URL = 12005;
inline constexpr DWORD ERROR_WINHTTP_UNRECOGNIZED_SCHEME = 12006;
inline constexpr DWORD ERROR_WINHTTP_NAME_NOT_RESOLVED = 12007;
inline constexpr DWORD ERROR_WINHTTP_OPERATION_CANCELLED = 12017;
inline constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_STATE = 12019;
inline constexpr DWORD ERROR_WINHTTP_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_WINHTTP_CONNECTION_ERROR = 12030;
inline constexpr DWORD ERROR_WINHTTP_HEADER_NOT_FOUND = 12150;
inline constexpr DWORD ERROR_WINHTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr DWORD ERROR_WINHTTP_INVALID_QUERY_REQUEST = 12154;
inline constexpr DWORD ERROR_WINHTTP_REDIRECT_FAILED = 12156;
inline constexpr DWORD ERROR_WINHTTP_SECURE_FAILURE = 12175;
inline constexpr DWORD ERROR_WINHTTP_HEADER_SIZE_OVERFLOW = 12182;

// Splits an http or https URL (dwUrlLength 0: zero-terminated; dwFlags 0).
// Per component: a buffer and its size in characters receives the text and
// its length (ERROR_INSUFFICIENT_BUFFER with the size needed, terminator
// included, when it does not fit); no buffer and a non-zero length points
// into the URL; length 0 skips it. The port is the scheme's default when the
// URL names none. Other schemes ERROR_WINHTTP_UNRECOGNIZED_SCHEME, URLs that
// do not split ERROR_WINHTTP_INVALID_URL.
BOOL WinHttpCrackUrl(LPCWSTR pwszUrl, DWORD dwUrlLength, DWORD dwFlags, LPURL_COMPONENTS lpUrlComponents);

// Every access type works as WINHTTP_ACCESS_TYPE_NO_PROXY.
HINTERNET WinHttpOpen(LPCWSTR pszAgentW, DWORD dwAccessType, LPCWSTR pszProxyW, LPCWSTR pszProxyBypassW,
                      DWORD dwFlags);
// On any handle; later children inherit it. The previous callback, or
// WINHTTP_INVALID_STATUS_CALLBACK on a bad handle.
WINHTTP_STATUS_CALLBACK WinHttpSetStatusCallback(HINTERNET hInternet, WINHTTP_STATUS_CALLBACK lpfnInternetCallback,
                                                 DWORD dwNotificationFlags, DWORD_PTR dwReserved);
// The name is resolved when a request is sent.
HINTERNET WinHttpConnect(HINTERNET hSession, LPCWSTR pswzServerName, INTERNET_PORT nServerPort, DWORD dwReserved);
// HTTP/1.1 whatever the version asked; a null verb is "GET", an empty path
// "/"; the accept types are not sent.
HINTERNET WinHttpOpenRequest(HINTERNET hConnect, LPCWSTR pwszVerb, LPCWSTR pwszObjectName, LPCWSTR pwszVersion,
                             LPCWSTR pwszReferrer, LPCWSTR* ppwszAcceptTypes, DWORD dwFlags);
// Basic credentials for the server, sent with the request and never to
// another host or port that a redirect leads to.
BOOL WinHttpSetCredentials(HINTERNET hRequest, DWORD AuthTargets, DWORD AuthScheme, LPCWSTR pwszUserName,
                           LPCWSTR pwszPassword, LPVOID pAuthParams);
// Milliseconds of machine time; 0 and -1 wait without end. On a session they
// hold for the requests opened after.
BOOL WinHttpSetTimeouts(HINTERNET hInternet, int nResolveTimeout, int nConnectTimeout, int nSendTimeout,
                        int nReceiveTimeout);
// Headers CR LF separated (dwHeadersLength -1: zero-terminated); the optional
// data is copied. dwTotalLength must equal dwOptionalLength
// (ERROR_INVALID_PARAMETER otherwise: no WinHttpWriteData here).
BOOL WinHttpSendRequest(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                        DWORD dwOptionalLength, DWORD dwTotalLength, DWORD_PTR dwContext);
BOOL WinHttpReceiveResponse(HINTERNET hRequest, LPVOID lpReserved);
// Headers of the final response (after redirects), once HEADERS_AVAILABLE
// came (ERROR_WINHTTP_INCORRECT_HANDLE_STATE before). Sizes in bytes; a text
// that does not fit gives ERROR_INSUFFICIENT_BUFFER with the size needed,
// terminator included; on success the size without it. RAW_HEADERS_CRLF is
// the status line and every header, each ending in CR LF, then an empty
// line. With WINHTTP_QUERY_FLAG_NUMBER the buffer receives a DWORD (a value
// that is not a number of 32 bits: ERROR_WINHTTP_INVALID_QUERY_REQUEST). A
// header the response lacks: ERROR_WINHTTP_HEADER_NOT_FOUND. Only the first
// of repeated headers (index 0) is answered.
BOOL WinHttpQueryHeaders(HINTERNET hRequest, DWORD dwInfoLevel, LPCWSTR pwszName, LPVOID lpBuffer,
                         LPDWORD lpdwBufferLength, LPDWORD lpdwIndex);
BOOL WinHttpQueryDataAvailable(HINTERNET hRequest, LPDWORD lpdwNumberOfBytesAvailable);
BOOL WinHttpReadData(HINTERNET hRequest, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead, LPDWORD lpdwNumberOfBytesRead);
BOOL WinHttpCloseHandle(HINTERNET hInternet);
