/*
 * Runs a small HTTP or HTTPS server on the loopback interface that answers from a table of
 * prepared responses and can break off, stall or reset a transfer on purpose. One thread accepts
 * connections and starts a worker for each, which reads one request, records it, sends the
 * response and closes. Routes, recorded requests and the counters share one mutex, and m_changed
 * wakes those waiting for a release, for idleness or for the stop. Certificates makes the key and
 * certificate files for TLS with the openssl command.
 */
#include "sim/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace sim::http {

namespace {

// A single read, write or wait of a connection.
constexpr auto kStep = std::chrono::seconds(30);
// Tested before each read, so the head can exceed it by up to one 16 KiB chunk.
constexpr std::size_t kHeadLimit = 64 * 1024;
// Caps the announced length, so a huge Content-Length cannot make the server wait for more than 1
// MiB.
constexpr std::size_t kBodyLimit = 1024 * 1024;

bool equalsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

}  // namespace

// Makes each byte from its offset alone, so large bodies need no storage and a resumed range can
// be checked. Offset 300 gives 2100 + 1 = 2101, whose low byte is 53. Without the division the
// sequence would repeat every 256 bytes, and a block shifted by that much would go unnoticed.
char generatedByte(std::uint64_t offset) { return static_cast<char>((offset * 7 + offset / 251) & 0xFF); }

Response Response::redirect(unsigned status, std::string location) {
  Response response;
  response.status = status;
  response.reason = "Moved";
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

// `after` counts the body bytes sent before the fault sets in; the head still announces the full
// size.
Response Response::faulty(Fault fault, std::string body, std::size_t after) {
  Response response;
  response.body = std::move(body);
  response.fault = fault;
  response.faultAfter = after;
  return response;
}

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  // Runs "ALWH..." and repeats after 26 characters, as 11 and 26 share no factor.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('A' + (i * 11) % 26);
  return out;
}

// The first header of that name wins, and a missing one reads as empty.
std::string ServedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (equalsNoCase(key, name)) return value;
  return {};
}

// One accepted socket, plain or TLS, with bounded blocking reads and writes.
struct HttpServer::Connection {
  Connection(int fd, SSL_CTX* context) : socket(fd) {
    timeval step{static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(kStep).count()), 0};
    // A read or write that exceeds the timeout returns an error, which ends the connection, so a
    // silent peer cannot hold a worker for good. The limit is per call, not for the whole
    // transfer.
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &step, sizeof step);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &step, sizeof step);
    if (context) {
      tls = SSL_new(context);
      SSL_set_fd(tls, socket);
      // A failed handshake leaves ok false; serve then returns without reading, and the destructor
      // skips the TLS shutdown.
      ok = SSL_accept(tls) == 1;
    }
  }
  ~Connection() {
    if (tls) {
      // Skipped after abort, so no orderly TLS goodbye precedes the reset.
      if (ok && !reset) SSL_shutdown(tls);
      SSL_free(tls);
    }
    close(socket);
  }
  long receive(char* data, std::size_t size) {
    if (tls) return SSL_read(tls, data, static_cast<int>(size));
    return recv(socket, data, size, 0);
  }
  bool send(const char* data, std::size_t size) {
    while (size > 0) {
      // The cap keeps the size within the int that SSL_write takes. Either call may write less
      // than asked, hence the loop.
      const long sent = tls ? SSL_write(tls, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)))
                            : ::send(socket, data, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }
  void abort() {
    // With a linger time of zero, the close in the destructor discards unsent data and resets the
    // connection instead of ending it normally.
    linger hard{1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    reset = true;
  }
  // Until the peer closes, the stop flag or the step's end.
  void waitForPeer(const std::atomic<bool>& stopping) {
    const auto end = std::chrono::steady_clock::now() + kStep;
    while (!stopping && std::chrono::steady_clock::now() < end) {
      pollfd watched{socket, POLLIN, 0};
      // Short waits let the stop flag be seen within about 50 ms.
      if (poll(&watched, 1, 50) > 0) {
        char byte;
        if (recv(socket, &byte, 1, MSG_PEEK) <= 0) return;
      }
    }
  }

  int socket;
  SSL* tls = nullptr;
  bool ok = true;
  bool reset = false;
};

HttpServer::HttpServer(std::optional<Tls> tls, std::chrono::steady_clock::duration lifetime)
    : m_end(std::chrono::steady_clock::now() + lifetime) {
  // TLS writes to a peer that went must fail, not end the process.
  signal(SIGPIPE, SIG_IGN);
  if (tls) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(context, tls->certificate.c_str());
    SSL_CTX_use_PrivateKey_file(context, tls->key.c_str(), SSL_FILETYPE_PEM);
    m_tls = context;
  }
  m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname reads the choice back for m_port.
  address.sin_port = 0;
  bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(m_listener, 64);
  socklen_t length = sizeof address;
  getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
  m_port = ntohs(address.sin_port);
  // Started last, because the loop uses the listener, the TLS context and the end time set above.
  m_acceptor = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer() {
  m_stopping = true;
  m_changed.notify_all();
  // The acceptor goes first, as it is the one that adds workers; after this join the list no
  // longer changes and can be walked without the lock. The listener and TLS context are released
  // only when no thread uses them.
  m_acceptor.join();
  for (auto& worker : m_workers) worker.join();
  close(m_listener);
  if (m_tls) SSL_CTX_free(static_cast<SSL_CTX*>(m_tls));
}

void HttpServer::route(const std::string& path, Response response) {
  std::lock_guard lock(m_mutex);
  m_routes[path] = std::move(response);
}

void HttpServer::release() {
  std::lock_guard lock(m_mutex);
  // The count only grows and holds for all connections; each worker compares it with the number of
  // stops it has already passed.
  ++m_releases;
  m_changed.notify_all();
}

std::vector<ServedRequest> HttpServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

bool HttpServer::waitIdle() {
  std::unique_lock lock(m_mutex);
  // False if a connection is still open after 30 seconds. Connections not yet accepted are not
  // counted.
  return m_changed.wait_for(lock, kStep, [&] { return m_open == 0; });
}

void HttpServer::acceptLoop() {
  while (!m_stopping && std::chrono::steady_clock::now() < m_end) {
    pollfd watched{m_listener, POLLIN, 0};
    // Returns at least every 50 ms, so the loop notices the stop flag and the end of the lifetime.
    if (poll(&watched, 1, 50) <= 0) continue;
    const int socket = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    std::lock_guard lock(m_mutex);
    // Counted before the worker starts, so waitIdle cannot miss a connection whose thread has not
    // run yet.
    ++m_open;
    m_workers.emplace_back([this, socket] {
      // The connection object lives inside serve, so its socket is closed before the count drops.
      serve(socket);
      std::lock_guard done(m_mutex);
      --m_open;
      m_changed.notify_all();
    });
  }
}

void HttpServer::serve(int socket) {
  Connection connection(socket, static_cast<SSL_CTX*>(m_tls));
  if (!connection.ok) return;
  // The request head, then a body of its Content-Length.
  std::string head;
  char chunk[16 * 1024];
  std::size_t headEnd;
  // The blank line may arrive split over two reads, so the whole text so far is searched again.
  while ((headEnd = head.find("\r\n\r\n")) == std::string::npos) {
    if (head.size() > kHeadLimit) return;
    const long got = connection.receive(chunk, sizeof chunk);
    if (got <= 0) return;
    head.append(chunk, static_cast<std::size_t>(got));
  }
  ServedRequest request;
  std::istringstream lines(head.substr(0, headEnd));
  std::string line;
  std::getline(lines, line);
  std::istringstream requestLine(line);
  requestLine >> request.method >> request.target;
  // Lines still end in a carriage return here, which trimmed removes from the value. Lines without
  // a colon are skipped.
  while (std::getline(lines, line)) {
    const auto colon = line.find(':');
    if (colon != std::string::npos)
      request.headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  }
  // A missing Content-Length parses as 0, so no body is awaited.
  const std::size_t bodyLength =
      std::min<std::size_t>(std::strtoull(request.header("Content-Length").c_str(), nullptr, 10), kBodyLimit);
  // The last read may have brought the start of the body along. The body is taken off the
  // connection but not recorded.
  std::string body = head.substr(headEnd + 4);
  while (body.size() < bodyLength) {
    const long got = connection.receive(chunk, sizeof chunk);
    if (got <= 0) return;
    body.append(chunk, static_cast<std::size_t>(got));
  }

  Response response;
  {
    std::lock_guard lock(m_mutex);
    // Recorded before a byte of the answer goes out, so a client that has its response will find
    // the request in requests(), 404s included.
    m_requests.push_back(request);
    const std::string path = request.target.substr(0, request.target.find('?'));
    // The target with its query is tried first, then the bare path: "/a?x=1" can have its own
    // response while other queries on "/a" share one. The response is copied, so route may replace
    // it during the transfer.
    auto found = m_routes.find(request.target);
    if (found == m_routes.end()) found = m_routes.find(path);
    if (found != m_routes.end()) {
      response = found->second;
    } else {
      response.status = 404;
      response.reason = "Not Found";
      response.body = "no such file";
    }
  }

  // Raw text is sent as it stands; the status, headers, parts and fault of the response play no
  // part.
  if (!response.raw.empty()) {
    connection.send(response.raw.data(), response.raw.size());
    return;
  }
  const std::uint64_t size = response.generatedSize ? response.generatedSize : response.body.size();
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  if (response.contentLength) out += "Content-Length: " + std::to_string(size) + "\r\n";
  out += "Connection: close\r\n\r\n";
  // HEAD gets the same head as GET, with the length of the body it does not receive.
  if (!connection.send(out.data(), out.size()) || request.method == "HEAD") return;

  // With a fault after 100 of 1000 bytes, end is 100 while the head has announced 1000.
  const std::uint64_t end = response.fault == Response::Fault::None ? size : std::min<std::uint64_t>(response.faultAfter, size);
  std::vector<std::size_t> parts = response.parts;
  std::size_t nextPart = 0;
  unsigned released = 0;
  std::vector<char> block(256 * 1024);
  for (std::uint64_t at = 0; at < end;) {
    std::uint64_t stop = std::min<std::uint64_t>(end, at + block.size());
    // A block also ends at the next stop offset. Offsets must not descend, or stop would fall
    // below at and the size sent would wrap. With parts {4} and 10 bytes, bytes 0 to 3 go out, and
    // 4 to 9 follow after a release.
    if (nextPart < parts.size()) stop = std::min<std::uint64_t>(stop, parts[nextPart]);
    for (std::uint64_t i = at; i < stop; ++i)
      block[i - at] = response.generatedSize ? generatedByte(i) : response.body[static_cast<std::size_t>(i)];
    if (!connection.send(block.data(), static_cast<std::size_t>(stop - at))) return;
    at = stop;
    if (nextPart < parts.size() && at == parts[nextPart]) {
      ++nextPart;
      std::unique_lock lock(m_mutex);
      // Releases made earlier count too: after two calls a new connection passes its first two
      // stops without waiting and holds at the third. No release within 30 seconds ends the
      // connection.
      if (!m_changed.wait_for(lock, kStep, [&] { return m_stopping || m_releases > released; })) return;
      ++released;
      if (m_stopping) return;
    }
  }
  switch (response.fault) {
    case Response::Fault::None:
    // Needs no step of its own: the loop has stopped early, and closing leaves the peer short of
    // the announced length.
    case Response::Fault::ShortBody:
      break;
    case Response::Fault::Stall:
      connection.waitForPeer(m_stopping);
      break;
    case Response::Fault::Reset:
      connection.abort();
      break;
  }
}

Certificates::Certificates() {
  std::random_device random;
  // Process id and random number keep parallel runs out of each other's folder.
  m_folder = std::filesystem::temp_directory_path() / ("qb-certs-" + std::to_string(getpid()) + "-" +
                                                       std::to_string(random()));
  std::filesystem::create_directories(m_folder);
  const std::string folder = m_folder.string();
  // Serves only the "openssl ca" call below, which needs a configuration, an index file and a
  // serial file. Its relative paths work because the script first changes into the folder.
  std::ofstream(m_folder / "ca.cnf") << "[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\nnew_certs_dir = .\n"
                                        "serial = serial\ndefault_md = sha256\npolicy = anything\n"
                                        "x509_extensions = ext\n[anything]\ncommonName = supplied\n"
                                        "[ext]\nsubjectAltName = DNS:images.test\n";
  std::ofstream(m_folder / "index.txt");
  std::ofstream(m_folder / "serial") << "01\n";
  // Includes localhost and the loopback address, where HttpServer listens.
  std::ofstream(m_folder / "names.ext") << "subjectAltName=DNS:images.test,DNS:downloads.morvent.test,DNS:localhost,IP:127.0.0.1\n";
  std::ofstream(m_folder / "other.ext") << "subjectAltName=DNS:other.test\n";
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  // One server key and request serve all four certificates, which differ in issuer, name or dates.
  // The expired one goes through "openssl ca", which takes explicit start and end dates. The "&&"
  // chain stops at the first failure.
  const std::string script =
      "cd '" + folder + "' && " +
      "openssl req -x509" + key + "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Test CA' && " +
      "openssl req -x509" + key + "-keyout other-ca.key -out other-ca.pem -days 2 -subj '/CN=Other CA' && " +
      "openssl req" + key + "-keyout server.key -out server.csr -subj '/CN=images.test' && " +
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile names.ext "
      "-out good.pem && "
      "openssl x509 -req -in server.csr -CA other-ca.pem -CAkey other-ca.key -CAcreateserial -days 2 "
      "-extfile names.ext -out other-ca-cert.pem && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile other.ext "
      "-out other-name.pem && "
      "openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in server.csr -out expired.pem "
      "-startdate 20200101000000Z -enddate 20200102000000Z -notext";
  // The brackets make the redirection cover the whole chain, so the log holds the output of every
  // step that ran.
  m_made = std::system(("(" + script + ") > '" + folder + "/openssl.log' 2>&1").c_str()) == 0;
}

Certificates::~Certificates() {
  std::error_code ignored;
  // The overload with an error code reports a failed removal there instead of throwing out of a
  // destructor.
  std::filesystem::remove_all(m_folder, ignored);
}

const Certificates& certificates() {
  // Made once, on first use, even with several threads calling; the folder is removed when the
  // process exits normally.
  static const Certificates made;
  return made;
}

std::string Certificates::caPem() const {
  std::ifstream in(caFile());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

HttpServer::Tls Certificates::good() const { return {m_folder / "good.pem", m_folder / "server.key"}; }
HttpServer::Tls Certificates::otherCa() const { return {m_folder / "other-ca-cert.pem", m_folder / "server.key"}; }
HttpServer::Tls Certificates::otherName() const { return {m_folder / "other-name.pem", m_folder / "server.key"}; }
HttpServer::Tls Certificates::expired() const { return {m_folder / "expired.pem", m_folder / "server.key"}; }

}  // namespace sim::http
