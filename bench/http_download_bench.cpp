// A 256 MiB download from the loopback test server: CHttpRequest::DownloadFile
// into a file on C: beside the curl program writing into the same folder,
// with each one's throughput and peak memory (this process's whole peak,
// server included, beside curl's own).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "sim/HttpServer.h"
#include "http/HttpRequest.h"
#include "platform/FileNamespace.h"
#include "platform/Machine.h"
#include "platform/Network.h"

namespace {

// Both benchmarks fetch one generated image of this size from a server inside this process, which
// a shared setup starts on first use and keeps until the program ends. The first drives the
// request class and pumps window messages until its event handler reports an end. The second
// spawns curl and samples its memory while waiting for it. Each checks the size of the file on the
// host before it counts a pass.
constexpr std::uint64_t kSize = 256ull * 1024 * 1024;
constexpr wchar_t kFolder[] = L"C:\\Downloads";

class Downloader : public CHttpRequest {
 public:
  void OnHttpEvent(DWORD status, DWORD information) override {
    // An error event whose information is zero does not end the wait and leaves the request
    // counted as not failed.
    if (status == HTTP_EVENT_RESPONSE_COMPLETE ||
        (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR && information != 0))
      done = true;
    if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) failed = information != 0;
  }
  bool done = false;
  bool failed = false;
};

struct Setup {
  sim::http::HttpServer server;
  std::filesystem::path folder;
  Setup() {
    platform::Machine::instance().reset();
    sim::http::Response image;
    image.generatedSize = kSize;
    server.route("/image.iso", image);
    platform::Machine::instance().network().addHost(L"images.test", "127.0.0.1", server.port());
    CreateDirectoryW(kFolder, nullptr);
    // The folder has to exist on the machine before its host path is looked up, since the result
    // is dereferenced unchecked.
    folder = *platform::Machine::instance().files().hostPath(kFolder);
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

// Linux gives ru_maxrss in KiB, so 524288 becomes 512 MiB.
double peakMiB(const rusage& usage) { return static_cast<double>(usage.ru_maxrss) / 1024.0; }

// The high-water mark of a running process's memory (its own, not the one
// it inherited across exec), 0 once it is gone.
double highWaterMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The text after the label is padding, a number and "kB"; stod skips the padding and stops at
  // the unit, so 12288 kB gives 12.0. An exited process not yet waited for has no such line, which
  // also ends in 0.
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void BM_CHttpRequestDownloadFile(benchmark::State& state) {
  Setup& world = setup();
  for (auto _ : state) {
    Downloader request;
    if (request.DownloadFile(L"http://images.test/image.iso", kFolder, L"ours.iso", true) != S_OK) {
      state.SkipWithError("DownloadFile failed");
      return;
    }
    MSG message;
    while (!request.done) {
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      // Dispatching a message may have set done, and then no further message need come, so it is
      // tested again before a wait without a time limit.
      if (!request.done) MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
    }
    if (request.failed || std::filesystem::file_size(world.folder / "ours.iso") != kSize) {
      state.SkipWithError("download incomplete");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  rusage usage{};
  // This is the peak since the process started, so it includes whatever ran earlier, not just
  // these passes.
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MiB"] = peakMiB(usage);
  std::filesystem::remove(world.folder / "ours.iso");
}

void BM_CurlProgram(benchmark::State& state) {
  Setup& world = setup();
  const std::string url = "http://127.0.0.1:" + std::to_string(world.server.port()) + "/image.iso";
  const std::string out = (world.folder / "curl.iso").string();
  double peak = 0;
  for (auto _ : state) {
    // No shell is involved, so the * reaches curl unexpanded and needs no quotes; it turns off
    // proxies for all hosts.
    char* argv[] = {const_cast<char*>("curl"), const_cast<char*>("-s"), const_cast<char*>("--noproxy"),
                    const_cast<char*>("*"), const_cast<char*>("-o"), const_cast<char*>(out.c_str()),
                    const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/usr/bin/curl", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("curl does not start");
      return;
    }
    int status = 0;
    // WNOHANG returns 0 while curl runs. The kernel keeps the high-water mark, so a sample every 5
    // ms misses only growth after the last one; the sleep can add up to about 5 ms to a pass.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      peak = std::max(peak, highWaterMiB(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::filesystem::file_size(out) != kSize) {
      state.SkipWithError("curl failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  state.counters["peak_MiB"] = peak;
  std::filesystem::remove(out);
}

// Three fixed passes move 768 MiB per benchmark. Wall-clock time is needed because curl's work
// happens in another process.
BENCHMARK(BM_CHttpRequestDownloadFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
