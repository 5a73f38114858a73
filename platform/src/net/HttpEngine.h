// The engine under WinHTTP: the handle table, libcurl's multi interface on
// one thread of the layer, the queue of notifications and their delivery.
//
// One lock guards every handle's state. The engine's thread holds it while
// it calls libcurl (so libcurl's callbacks run under it) and while it moves
// operations on; it delivers the queued notifications one at a time without
// it, so a status callback may call WinHTTP. API calls take it briefly and
// wake the thread; synchronous operations wait on it for their completion.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "net/HttpHandle.h"

typedef void CURLM;

namespace platform::net {

class HttpEngine {
 public:
  static HttpEngine& instance();
  ~HttpEngine();

  // Gives the handle its value and queues HANDLE_CREATED.
  HINTERNET add(std::shared_ptr<HttpHandle> handle);
  // The open handle of that kind; null with the last error set otherwise.
  std::shared_ptr<HttpHandle> find(HINTERNET value, HandleKind kind);
  std::shared_ptr<HttpHandle> find(HINTERNET value);
  // Invalidates the value at once; the rest runs on the engine's thread.
  bool close(HINTERNET value);

  // Request operations: 0 when started (asynchronous) or done (synchronous,
  // with `count` the bytes available or read), a Win32 error otherwise.
  DWORD send(HttpHandle& request);
  DWORD receive(HttpHandle& request);
  DWORD queryData(HttpHandle& request, DWORD& count);
  DWORD read(HttpHandle& request, void* buffer, DWORD size, DWORD& count);

  std::mutex& mutex() { return m_mutex; }

 private:
  struct Notification {
    std::shared_ptr<HttpHandle> target;
    DWORD code = 0;
    DWORD_PTR context = 0;  // the handle's when queued
    DWORD number = 0;
    WINHTTP_ASYNC_RESULT result{};
    std::wstring text;
    void* buffer = nullptr;
    DWORD length = 0;
  };

  HttpEngine();
  void run();
  void deliver(Notification& notification);
  DWORD startOperation(HttpHandle& request, Operation operation, std::unique_lock<std::mutex>& lock);
  void wake();

  // On the engine's thread, under the lock.
  void service();
  void advance(HttpHandle& request);
  void startTransfer(HttpHandle& request);
  void endTransfer(HttpHandle& request, DWORD error);
  void transferDone(HttpHandle& request, int code);
  void followRedirect(HttpHandle& request);
  void finishClose(HttpHandle& handle, bool cancel);
  void complete(HttpHandle& request, Notification notification, DWORD count);
  void fail(HttpHandle& request, DWORD error);
  void queue(const std::shared_ptr<HttpHandle>& target, DWORD code);
  void queue(Notification notification);
  std::chrono::steady_clock::time_point deadlineAfter(DWORD ms) const;
  int pollTimeoutMs() const;

  // libcurl's callbacks.
  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* handle);
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* handle);
  static int onConnected(void* handle, char*, char*, int, int);
  static int onProgress(void* handle, long, long, long uploadTotal, long uploaded);

  std::mutex m_mutex;
  std::condition_variable m_completed;  // synchronous operations wait on it
  std::map<std::uintptr_t, std::shared_ptr<HttpHandle>> m_handles;
  std::uintptr_t m_nextValue = 0x10;
  std::vector<std::shared_ptr<HttpHandle>> m_active;   // requests sent and not closed
  std::vector<std::pair<std::shared_ptr<HttpHandle>, bool>> m_closing;  // with "cancel"
  std::deque<Notification> m_queue;
  bool m_dirty = false;
  bool m_stopping = false;
  CURLM* m_multi = nullptr;
  std::thread m_thread;
};

}  // namespace platform::net
