// An HTTP and HTTPS server on 127.0.0.1 that stands for the machine's web
// hosts (the embedded machine's download host, tests and benchmarks): routes
// by path, fault modes, a log of the requests it served. Every wait is
// bounded and the server stops by itself after its lifetime even if nobody
// stops it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sim::http {

struct Response {
  enum class Fault {
    None,
    ShortBody,  // Content-Length of the whole body, `faultAfter` bytes, then close
    Stall,      // `faultAfter` bytes, then nothing until the client goes
    Reset,      // `faultAfter` bytes, then a TCP reset
  };

  unsigned status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A generated body of this many bytes (body is then ignored).
  std::uint64_t generatedSize = 0;
  bool contentLength = true;
  // Body split points: after each part the server waits for release().
  std::vector<std::size_t> parts;
  Fault fault = Fault::None;
  std::size_t faultAfter = 0;
  // Sent as it stands in place of the whole response, when not empty.
  std::string raw;

  static Response redirect(unsigned status, std::string location);
  // `body` announced whole, of which `after` bytes come before the fault.
  static Response faulty(Fault fault, std::string body, std::size_t after);
};

// A body of letters of that size.
std::string pattern(std::size_t size);

// The byte at `offset` of a generated body.
char generatedByte(std::uint64_t offset);

struct ServedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(const std::string& name) const;
};

class HttpServer {
 public:
  struct Tls {
    std::filesystem::path certificate;  // PEM chain
    std::filesystem::path key;
  };

  // Listens on 127.0.0.1, port chosen by the system, until destroyed or
  // `lifetime` has passed (a test's server must not outlive its run).
  explicit HttpServer(std::optional<Tls> tls = std::nullopt,
                      std::chrono::steady_clock::duration lifetime = std::chrono::minutes(10));
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return m_port; }
  // Unknown paths get 404.
  void route(const std::string& path, Response response);
  // Lets a response with parts send its next part.
  void release();
  std::vector<ServedRequest> requests() const;
  // Waits (bounded) until no connection is open.
  bool waitIdle();

 private:
  struct Connection;
  void acceptLoop();
  void serve(int socket);

  const std::chrono::steady_clock::time_point m_end;
  void* m_tls = nullptr;  // SSL_CTX
  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stopping{false};
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<std::string, Response> m_routes;
  std::vector<ServedRequest> m_requests;
  unsigned m_releases = 0;
  int m_open = 0;
  std::vector<std::thread> m_workers;
  std::thread m_acceptor;
};

// A CA and server certificates made by the openssl program in a temporary
// folder, removed again when this goes. Blocks while openssl runs.
class Certificates {
 public:
  Certificates();
  ~Certificates();

  // The trusted CA's certificate in PEM.
  std::string caPem() const;
  std::filesystem::path caFile() const { return m_folder / "ca.pem"; }
  // For "images.test", the installer's download host, "localhost" and
  // 127.0.0.1, signed by the CA.
  HttpServer::Tls good() const;
  // The same names, signed by another CA.
  HttpServer::Tls otherCa() const;
  // Signed by the CA for "other.test" only.
  HttpServer::Tls otherName() const;
  // Signed by the CA, valid only in January 2020.
  HttpServer::Tls expired() const;
  bool made() const { return m_made; }

 private:
  std::filesystem::path m_folder;
  bool m_made = false;
};

// The process's one set, made on first use and removed at exit.
const Certificates& certificates();

}  // namespace sim::http
