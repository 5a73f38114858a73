// One HTTP or HTTPS request at a time over WinHTTP, its body downloaded into
// a file or gathered as text.
//
// Threads: every call and every event runs on the thread that opens the
// request, which must dispatch window messages (the installer's user-interface
// thread). WinHTTP's callbacks, on the layer's thread, only store the byte
// count of a read, signal the read event and post WM_HTTP_STATUS to the
// relay window; the handler runs when the message is dispatched and then
// calls OnHttpEvent.
//
// Events passed to OnHttpEvent: every WinHTTP notification code of the
// request (with REQUEST_ERROR's error code as information), and
// HTTP_EVENT_PROGRESS (total received) after each stored chunk, followed by
// that chunk's READ_COMPLETE; HTTP_EVENT_RESPONSE_COMPLETE when the body is
// whole and the output file closed. A body that ends before its
// Content-Length, a failed write of the output file, and a length or total
// past 32 bits end the request with REQUEST_ERROR (12030, the write's error,
// ERROR_ARITHMETIC_OVERFLOW) instead.
//
// Lifetime: the destructor closes the request and waits, bounded, for its
// HANDLE_CLOSING, so no callback or relayed status reaches a freed object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "windows.h"

inline constexpr UINT WM_HTTP_STATUS = WM_USER + 1;
inline constexpr DWORD HTTP_EVENT_RESPONSE_COMPLETE = 0x1000000;
inline constexpr DWORD HTTP_EVENT_PROGRESS = 0x2000000;

class CHttpRequest {
 public:
  CHttpRequest();
  virtual ~CHttpRequest();
  CHttpRequest(const CHttpRequest&) = delete;
  CHttpRequest& operator=(const CHttpRequest&) = delete;

  // E_INVALIDARG for a null argument, E_FAIL when the URL does not split or a
  // handle does not open.
  HRESULT OpenRequest(LPCWSTR verb, LPCWSTR url, bool asynchronous);
  // E_UNEXPECTED without a request; E_FAIL when the output file cannot be
  // created or the send fails.
  HRESULT SendRequest(LPCWSTR headers, LPCWSTR body, DWORD bytesToFollow);
  // GET of the URL into folder\fileName; an empty name is the URL's last
  // segment, or "DownloadedFile.tmp" for a URL without one.
  HRESULT DownloadFile(LPCWSTR url, LPCWSTR folder, LPCWSTR fileName, bool asynchronous);
  HRESULT Get(LPCWSTR headers, LPCWSTR body);
  int CloseRequest();
  HRESULT ReceiveResponse();
  HRESULT ReadData(DWORD count);
  DWORD GetStatusCode() const { return m_statusCode; }
  DWORD GetContentLength() const { return m_contentLength; }
  virtual void OnHttpEvent(DWORD status, DWORD information);
  HRESULT CreateHiddenWindow();
  void DestroyHiddenWindow();

 protected:
  HINTERNET m_hSession = nullptr;
  HINTERNET m_hConnection = nullptr;
  HINTERNET m_hRequest = nullptr;
  std::unique_ptr<char[]> m_requestBody;
  std::unique_ptr<BYTE[]> m_readBuffer;
  std::wstring m_requestPath;
  std::wstring m_responseHeaders;
  std::wstring m_responseText;
  std::wstring m_statusText;
  std::wstring m_contentType;
  std::wstring m_lastEventName;
  std::wstring m_downloadFolder;
  std::wstring m_fileName;
  DWORD m_lastStatus = 0;
  DWORD m_statusCode = 0;
  DWORD m_contentLength = 0;
  bool m_asynchronous = false;
  bool m_receiving = false;
  bool m_writeToFile = false;
  HWND m_hHiddenWnd = nullptr;
  HANDLE m_hReadEvent = nullptr;
  std::atomic<DWORD> m_bytesRead{0};  // written by WinHTTP's thread before the read event
  DWORD m_totalReceived = 0;
  HANDLE m_hOutputFile = INVALID_HANDLE_VALUE;
  UINT m_textCodePage = 0;

 private:
  static void CALLBACK StatusCallback(HINTERNET handle, DWORD_PTR context, DWORD code, LPVOID information,
                                      DWORD length);
  static LRESULT CALLBACK RelayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void OnStatus(DWORD code, DWORD information);
  // False when the content length does not fit 32 bits.
  bool StoreHeaders();
  std::wstring QueryText(DWORD level);
  // 0, or the error that ends the request.
  DWORD StoreChunk(DWORD count);
  void CloseOutputFile();

  // Requests sent and not yet at HANDLE_CLOSING; the callback's only shared
  // state besides the read count.
  std::mutex m_closingMutex;
  std::condition_variable m_closed;
  int m_requestsOpen = 0;
};
