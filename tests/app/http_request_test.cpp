// CHttpRequest downloading from the tests' own HTTP and HTTPS servers on
// loopback: its events, files and texts, the faults that end a request, and
// closing in mid-body.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../platform/disk_image.h"
#include "sim/HttpServer.h"
#include "http/HttpRequest.h"
#include "logging/HlvnLogging.h"
#include "platform/Machine.h"
#include "platform/Network.h"

namespace {

using sim::http::HttpServer;
using sim::http::Response;
using sim::http::pattern;
using Fault = sim::http::Response::Fault;

constexpr wchar_t kProgramFolder[] = L"C:\\Program Files\\qbinstaller";
constexpr wchar_t kDownloads[] = L"C:\\Downloads";

using Event = std::pair<DWORD, DWORD>;

// Records every event; `hook` runs after each.
class RecordingRequest : public CHttpRequest {
 public:
  void OnHttpEvent(DWORD status, DWORD information) override {
    events.emplace_back(status, information);
    if (hook) hook(status, information);
  }
  // Completed, or failed otherwise than by the cancellation of a request
  // closed before.
  bool ended() const {
    for (const auto& [status, information] : events)
      if (status == HTTP_EVENT_RESPONSE_COMPLETE ||
          (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR && information != 0 &&
           information != ERROR_WINHTTP_OPERATION_CANCELLED))
        return true;
    return false;
  }
  bool saw(DWORD status) const {
    return std::any_of(events.begin(), events.end(), [&](const Event& event) { return event.first == status; });
  }
  DWORD errorCode() const {
    for (const auto& [status, information] : events)
      if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) return information;
    return 0;
  }
  const std::wstring& responseText() const { return m_responseText; }
  const std::wstring& lastEventName() const { return m_lastEventName; }

  std::vector<Event> events;
  std::function<void(DWORD, DWORD)> hook;
};

// Dispatches this thread's messages until `done` holds, bounded.
template <class Done>
bool pumpUntil(Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  MSG message;
  while (std::chrono::steady_clock::now() < end) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    if (done()) return true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return false;
}

// Dispatches what is queued for this thread.
void pumpPending() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// Python's own HTTP server wrapped in its ssl module, serving a folder on
// 127.0.0.1; ended when this goes, and by itself after two minutes.
class PythonTlsServer {
 public:
  PythonTlsServer(const std::filesystem::path& folder, const sim::http::HttpServer::Tls& tls) {
    static const char kScript[] =
        "import functools, http.server, ssl, sys, time\n"
        "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
        "server = http.server.HTTPServer(('127.0.0.1', 0), handler)\n"
        "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "context.load_cert_chain(sys.argv[2], sys.argv[3])\n"
        "server.socket = context.wrap_socket(server.socket, server_side=True)\n"
        "print(server.server_address[1], flush=True)\n"
        "server.timeout = 0.2\n"
        "end = time.time() + 120\n"
        "while time.time() < end: server.handle_request()\n";
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string a1 = folder.string(), a2 = tls.certificate.string(), a3 = tls.key.string();
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>("-c"), const_cast<char*>(kScript),
                    const_cast<char*>(a1.c_str()), const_cast<char*>(a2.c_str()), const_cast<char*>(a3.c_str()),
                    nullptr};
    if (posix_spawn(&m_pid, "/usr/bin/python3", &actions, nullptr, argv, environ) != 0) m_pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The port's line; the pipe stays open while the server runs.
    m_output = out[0];
    std::string line;
    char c;
    while (m_pid && line.size() < 16 && read(m_output, &c, 1) == 1 && c != '\n') line += c;
    m_port = static_cast<std::uint16_t>(std::atoi(line.c_str()));
  }
  ~PythonTlsServer() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    close(m_output);
  }
  std::uint16_t port() const { return m_port; }

 private:
  pid_t m_pid = 0;
  int m_output = -1;
  std::uint16_t m_port = 0;
};

std::string md5sum(const std::filesystem::path& file) {
  FILE* pipe = popen(("md5sum < '" + file.string() + "'").c_str(), "r");
  if (!pipe) return {};
  char sum[33] = {};
  const std::size_t got = std::fread(sum, 1, 32, pipe);
  pclose(pipe);
  return std::string(sum, got);
}

class HttpRequestTest : public disktest::VolumeTest {
 protected:
  void SetUp() override {
    VolumeTest::SetUp();
    ASSERT_TRUE(sim::http::certificates().made());
    platform::Machine::instance().network().trustCertificates(sim::http::certificates().caPem());
    ASSERT_TRUE(CreateDirectoryW(kDownloads, nullptr));
  }
  void TearDown() override {
    hlvn_logging::Close();
    VolumeTest::TearDown();
  }
  static void addHost(const std::wstring& name, const HttpServer& server) {
    platform::Machine::instance().network().addHost(name, "127.0.0.1", server.port());
  }
  static std::wstring downloaded(const std::wstring& name) { return std::wstring(kDownloads) + L"\\" + name; }

  // A download to its end (or its failure) on this thread.
  static void download(RecordingRequest& request, const std::wstring& url, const std::wstring& folder = kDownloads,
                       const std::wstring& name = L"") {
    request.events.clear();
    ASSERT_EQ(request.DownloadFile(url.c_str(), folder.c_str(), name.c_str(), true), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return request.ended(); }));
  }

};

TEST_F(HttpRequestTest, ThreeChunksGiveThreeGrowingProgressTotalsEachFollowedByItsReadComplete) {
  HttpServer server(sim::http::certificates().good());
  const std::string body = pattern(3000);
  Response response;
  response.body = body;
  response.parts = {1000, 2000};
  server.route("/cd/image.iso", response);
  addHost(L"images.test", server);

  RecordingRequest request;
  // The next part is sent once this one is stored.
  request.hook = [&](DWORD status, DWORD) {
    if (status == HTTP_EVENT_PROGRESS) server.release();
  };
  // "HTTPS" in any case is secure: this server speaks only TLS.
  download(request, L"HtTpS://images.test/cd/image.iso");

  std::vector<Event> bodyEvents;
  for (const auto& event : request.events)
    if (event.first == HTTP_EVENT_PROGRESS || event.first == WINHTTP_CALLBACK_STATUS_READ_COMPLETE)
      bodyEvents.push_back(event);
  const std::vector<Event> expected = {
      {HTTP_EVENT_PROGRESS, 1000}, {WINHTTP_CALLBACK_STATUS_READ_COMPLETE, 1000},
      {HTTP_EVENT_PROGRESS, 2000}, {WINHTTP_CALLBACK_STATUS_READ_COMPLETE, 1000},
      {HTTP_EVENT_PROGRESS, 3000}, {WINHTTP_CALLBACK_STATUS_READ_COMPLETE, 1000}};
  EXPECT_EQ(bodyEvents, expected);
  EXPECT_EQ(request.events.back(), Event(HTTP_EVENT_RESPONSE_COMPLETE, 0));
  EXPECT_EQ(request.lastEventName(), L"RESPONSE_COMPLETE");
  EXPECT_EQ(request.GetStatusCode(), 200u);
  EXPECT_EQ(request.GetContentLength(), 3000u);
  // Named after the URL's last segment, and closed: it opens without sharing.
  EXPECT_EQ(readFile(downloaded(L"image.iso")), body);
  HANDLE file = CreateFileW(downloaded(L"image.iso").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_EQ(server.requests().at(0).header("User-Agent"), "Morvent HTTP Manager");
}

TEST_F(HttpRequestTest, EmptyBodiesAndBodiesWithoutALengthComplete) {
  HttpServer server;
  server.route("/empty", Response{});
  Response unsized;
  unsized.body = "no length given";
  unsized.contentLength = false;
  server.route("/unsized", unsized);
  addHost(L"plain.test", server);

  RecordingRequest request;
  download(request, L"http://plain.test/empty", kDownloads, L"given.bin");
  // HEADERS_AVAILABLE, then DATA_AVAILABLE 0 turned into the completion.
  std::vector<DWORD> tail;
  for (auto it = request.events.end() - 2; it != request.events.end(); ++it) tail.push_back(it->first);
  EXPECT_EQ(tail, (std::vector<DWORD>{WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE, HTTP_EVENT_RESPONSE_COMPLETE}));
  EXPECT_EQ(readFile(downloaded(L"given.bin")), "");

  // The same object, reused: no Content-Length leaves the length at 0.
  download(request, L"http://plain.test/unsized");
  EXPECT_EQ(request.GetContentLength(), 0u);
  EXPECT_EQ(readFile(downloaded(L"unsized")), "no length given");
}

TEST_F(HttpRequestTest, ASecondDownloadClosesTheFirstAndCountsFromZero) {
  HttpServer server;
  const Response slow = Response::faulty(Fault::Stall, pattern(50000), 20000);
  server.route("/first.bin", slow);
  Response second;
  second.body = pattern(700);
  server.route("/second.bin", second);
  addHost(L"plain.test", server);

  RecordingRequest request;
  ASSERT_EQ(request.DownloadFile(L"http://plain.test/first.bin", kDownloads, L"", true), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return request.saw(HTTP_EVENT_PROGRESS); }));
  download(request, L"http://plain.test/second.bin");

  std::vector<DWORD> totals;
  for (const auto& [status, information] : request.events)
    if (status == HTTP_EVENT_PROGRESS) totals.push_back(information);
  EXPECT_EQ(totals, std::vector<DWORD>{700});
  EXPECT_EQ(readFile(downloaded(L"second.bin")), second.body);
  // The first file was closed: it opens without sharing.
  HANDLE first = CreateFileW(downloaded(L"first.bin").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(first, INVALID_HANDLE_VALUE);
  CloseHandle(first);
  EXPECT_TRUE(server.waitIdle());
}

TEST_F(HttpRequestTest, GetGathersTheBodyAsTextAndCredentialsReachTheServerButNoLogLine) {
  ASSERT_TRUE(writeFile(std::wstring(kProgramFolder) + L"\\.clear", ""));
  hlvn_logging::Init();
  hlvn_logging::EnableDebug(1);
  HttpServer server;
  Response text;
  text.body = "hello text";
  server.route("/text", text);
  addHost(L"plain.test", server);

  RecordingRequest request;
  ASSERT_EQ(request.OpenRequest(L"GET", L"http://installer:s3cr3t-word@plain.test/text", true), S_OK);
  ASSERT_EQ(request.Get(L"X-Installer: 5.0\r\n", L"q=\u00e9"), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return request.ended(); }));
  EXPECT_EQ(request.responseText(), L"hello text");
  const auto served = server.requests().at(0);
  EXPECT_EQ(served.header("Authorization"), "Basic aW5zdGFsbGVyOnMzY3IzdC13b3Jk");
  // Headers and body as given, the body in the ANSI code page.
  EXPECT_EQ(served.method, "GET");
  EXPECT_EQ(served.header("X-Installer"), "5.0");
  EXPECT_EQ(served.header("Content-Length"), "3");

  hlvn_logging::Close();
  const auto host = platform::Machine::instance().files().hostPath(std::wstring(kProgramFolder) +
                                                                   L"\\log_qbinstaller.txt");
  ASSERT_TRUE(host);
  std::ifstream in(*host, std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("OpenRequest(GET, http://installer:*****@plain.test/text, asynchronous)"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos);
}

struct FaultCase {
  const char* name;
  std::wstring url;
  DWORD error;         // of REQUEST_ERROR; 0 when the download completes
  DWORD status = 0;    // the status code of a completed download
  std::string file = {};  // what a completed download leaves
  double scale = 1;    // of the machine's clock
  std::wstring folder = kDownloads;
};

TEST_F(HttpRequestTest, FaultsEndTheRequestWithTheirErrors) {
  HttpServer plain;
  HttpServer secure(sim::http::certificates().good());
  HttpServer otherCa(sim::http::certificates().otherCa());
  HttpServer otherName(sim::http::certificates().otherName());
  HttpServer expired(sim::http::certificates().expired());
  addHost(L"plain.test", plain);
  addHost(L"images.test", secure);
  addHost(L"ca.test", otherCa);
  addHost(L"name.test", otherName);
  addHost(L"expired.test", expired);
  platform::Machine::instance().network().addHost(L"far.test", "198.51.100.4");

  Response missing;
  missing.status = 404;
  missing.reason = "Not Found";
  missing.body = "no such image";
  plain.route("/missing", missing);
  Response broken = missing;
  broken.status = 500;
  broken.reason = "Internal Server Error";
  broken.body = "server trouble";
  plain.route("/broken", broken);
  plain.route("/short", Response::faulty(Fault::ShortBody, pattern(5000), 1200));
  plain.route("/stall", Response::faulty(Fault::Stall, pattern(5000), 1200));
  Response image;
  image.body = pattern(4096);
  secure.route("/image.iso", image);
  plain.route("/up", Response::redirect(302, "https://images.test/image.iso"));
  secure.route("/down", Response::redirect(302, "http://plain.test/missing"));
  plain.route("/loop", Response::redirect(301, "/loop"));
  Response huge;
  huge.contentLength = false;
  huge.headers = {{"Content-Length", "5000000000"}};
  huge.body = "0123456789";
  plain.route("/huge", huge);
  Response large;
  large.body = pattern(2 * 1024 * 1024);
  plain.route("/large", large);

  // A floppy's FAT12 volume at E: has no room for 2 MiB.
  const disktest::Format floppy = {"Fat12", 12, 1440, "", false};
  disktest::FatImage volume(floppy, temp() / "floppy.img");
  ASSERT_EQ(volume.create(), "");
  mount(disktest::MemoryDisk::load(volume.file()));

  const FaultCase cases[] = {
      {"404 with a body", L"http://plain.test/missing", 0, 404, "no such image"},
      {"500 with a body", L"http://plain.test/broken", 0, 500, "server trouble"},
      {"short body", L"http://plain.test/short", ERROR_WINHTTP_CONNECTION_ERROR},
      {"stall", L"http://plain.test/stall", ERROR_WINHTTP_TIMEOUT, 0, "", 1000},
      {"redirect to https", L"http://plain.test/up", 0, 200, image.body},
      {"redirect to http", L"https://images.test/down", ERROR_WINHTTP_REDIRECT_FAILED},
      {"redirect loop", L"http://plain.test/loop", ERROR_WINHTTP_REDIRECT_FAILED},
      {"another CA", L"https://ca.test/x", ERROR_WINHTTP_SECURE_FAILURE},
      {"another name", L"https://name.test/x", ERROR_WINHTTP_SECURE_FAILURE},
      {"expired", L"https://expired.test/x", ERROR_WINHTTP_SECURE_FAILURE},
      {"unknown host", L"http://unknown.test/x", ERROR_WINHTTP_NAME_NOT_RESOLVED},
      {"non-loopback address", L"http://far.test/x", ERROR_WINHTTP_CANNOT_CONNECT},
      {"length past 32 bits", L"http://plain.test/huge", ERROR_ARITHMETIC_OVERFLOW},
      {"full disk", L"http://plain.test/large", ERROR_DISK_FULL, 0, "", 1, L"E:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Machine::instance().clock().setScale(c.scale);
    RecordingRequest request;
    download(request, c.url, c.folder, L"out.bin");
    EXPECT_EQ(request.errorCode(), c.error);
    EXPECT_EQ(request.saw(HTTP_EVENT_RESPONSE_COMPLETE), c.error == 0);
    if (c.error == 0) {
      EXPECT_EQ(request.GetStatusCode(), c.status);
      EXPECT_EQ(readFile(c.folder + L"\\out.bin"), c.file);
    }
  }

  // An output file that cannot be created fails the download.
  RecordingRequest request;
  EXPECT_EQ(request.DownloadFile(L"http://plain.test/folder/", kDownloads, L"", true), E_FAIL);
  EXPECT_EQ(request.DownloadFile(L"http://plain.test/x", L"C:\\no\\such\\folder", L"", true), E_FAIL);
  EXPECT_EQ(request.DownloadFile(L"ftp://plain.test/x", kDownloads, L"", true), E_UNEXPECTED);
}

TEST_F(HttpRequestTest, AFileFromPythonsTlsServerArrivesWithItsMd5Sum) {
  const std::filesystem::path served = temp() / "served";
  std::filesystem::create_directories(served);
  {
    std::ofstream out(served / "cd image.iso", std::ios::binary);
    out << pattern(3 * 1024 * 1024 + 5);
  }
  PythonTlsServer server(served, sim::http::certificates().good());
  ASSERT_NE(server.port(), 0);
  platform::Machine::instance().network().addHost(L"images.test", "127.0.0.1", server.port());

  RecordingRequest request;
  download(request, L"https://images.test/cd%20image.iso", kDownloads, L"image.iso");
  ASSERT_FALSE(request.errorCode()) << request.errorCode();
  EXPECT_EQ(request.GetStatusCode(), 200u);
  const auto host = platform::Machine::instance().files().hostPath(downloaded(L"image.iso"));
  ASSERT_TRUE(host);
  const std::string expected = md5sum(served / "cd image.iso");
  EXPECT_EQ(expected.size(), 32u);
  EXPECT_EQ(md5sum(*host), expected);
}

TEST_F(HttpRequestTest, CloseRequestInMidBodyCancelsAndHandleClosingComesLast) {
  HttpServer server;
  const Response slow = Response::faulty(Fault::Stall, pattern(50000), 10000);
  server.route("/slow.bin", slow);
  addHost(L"plain.test", server);

  RecordingRequest request;
  ASSERT_EQ(request.DownloadFile(L"http://plain.test/slow.bin", kDownloads, L"", true), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return request.saw(HTTP_EVENT_PROGRESS); }));
  const std::size_t before = request.events.size();
  EXPECT_EQ(request.CloseRequest(), 0);
  ASSERT_TRUE(pumpUntil([&] { return request.saw(WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING); }));
  // The server sees the connection go; nothing comes after HANDLE_CLOSING.
  EXPECT_TRUE(server.waitIdle());
  pumpPending();
  const std::vector<Event> after(request.events.begin() + static_cast<std::ptrdiff_t>(before), request.events.end());
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back().first, WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING);
  EXPECT_NE(std::find(after.begin(), after.end(),
                      Event(WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, ERROR_WINHTTP_OPERATION_CANCELLED)),
            after.end());

  // Freed at once after closing: its destructor waits for the last callback.
  auto freed = std::make_unique<RecordingRequest>();
  ASSERT_EQ(freed->DownloadFile(L"http://plain.test/slow.bin", kDownloads, L"again.bin", true), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return freed->saw(HTTP_EVENT_PROGRESS); }));
  freed->CloseRequest();
  freed.reset();
  EXPECT_TRUE(server.waitIdle());
  pumpPending();
}

}  // namespace
