// qbinstaller: the installer wizard on a simulated machine, shown in the
// terminal or, with --qt, in a Qt window (ui/FrontEndMain.h for the front
// end's options).
//
//   qbinstaller [--machine DIR] [--language LANGID] [--qa-language LANGID] [--log FILE]
//               [--qt] [--auto] [--script FILE] [--patience SECONDS] [local]
//
// The machine is the embedded default (Windows XP SP2, an administrator,
// on-line, one Q5 drive on firmware 2.10 with the user's files and an older
// launcher image on its CD), or the machine folder DIR with the drives its
// "drives.ini" describes (MachineDrives.h). The download host serves the
// launcher image beside this program over HTTPS for the run. --language sets
// the drives' "QB App"/"Language" entry; --qa-language writes "qa.ini" with
// that LANGID beside the wizard and runs it in QA mode. The words after the
// options are the wizard's command line ("local": QA mode).
//
// After the front end ends the program prints its summary (RunSummary.h)
// and exits 0 only when the wizard finished and both compares are equal; 1
// otherwise, 2 for a bad command line or a machine that cannot be set up.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "DownloadHost.h"
#include "DriveSetUp.h"
#include "MachineDrives.h"
#include "RunSummary.h"
#include "WizardWatch.h"
#include "platform/FileNamespace.h"
#include "platform/Machine.h"
#include "platform/ProcessTable.h"
#include "platform/Utf.h"
#include "ui/FrontEndMain.h"
#include "windows.h"
#include "wizard/QBInstallWizard.h"
#include "wizard/WinMain.h"

namespace {

namespace fs = std::filesystem;

struct Options {
  std::optional<fs::path> machineFolder;
  std::optional<int> language;
  std::optional<int> qaLanguage;
  std::optional<fs::path> log;
  ui::FrontEndChoice frontEnd;
  std::string commandLine;
};

constexpr char kUsage[] =
    "usage: %s [--machine DIR] [--language LANGID] [--qa-language LANGID] [--log FILE]\n"
    "       [--qt] [--auto] [--script FILE] [--patience SECONDS] [local]\n";

std::optional<int> languageId(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end || value < 1 || value > 0xFFFF) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const bool valued = i + 1 < argc;
    if (std::strcmp(argv[i], "--machine") == 0 && valued) {
      options.machineFolder = std::filesystem::absolute(argv[++i]);
    } else if (std::strcmp(argv[i], "--language") == 0 && valued) {
      if (!(options.language = languageId(argv[++i]))) return std::nullopt;
    } else if (std::strcmp(argv[i], "--qa-language") == 0 && valued) {
      if (!(options.qaLanguage = languageId(argv[++i]))) return std::nullopt;
    } else if (std::strcmp(argv[i], "--log") == 0 && valued) {
      options.log = argv[++i];
    } else if (ui::takeFrontEndOption(argc, argv, i, options.frontEnd)) {
    } else if (argv[i][0] == '-') {
      return std::nullopt;
    } else {
      options.commandLine += (options.commandLine.empty() ? "" : " ") + std::string(argv[i]);
    }
  }
  if (options.qaLanguage && options.commandLine.empty()) options.commandLine = "local";
  return options;
}

std::string readHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The machine's folder of the wizard, as a host folder.
std::optional<fs::path> programFolder() {
  const std::wstring program = platform::Machine::instance().files().programPath();
  const auto host = platform::Machine::instance().files().hostPath(program.substr(0, program.rfind(L'\\')));
  if (!host) return std::nullopt;
  std::error_code ignored;
  fs::create_directories(*host, ignored);
  return host;
}

// The machine's archiver, which the install runs on firmware that gets two
// removable domains: Debian's 7-Zip.
void installArchiver() {
  WCHAR system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  platform::Machine::instance().processes().addProgram(std::wstring(system) + L"\\7z.exe", "/usr/bin/7zz");
}

// Beside the wizard: the licence texts of this program's folder, the
// plain-log marker and, when asked, "qa.ini".
bool installProgramFiles(const fs::path& hostProgramFolder, std::optional<int> qaLanguage) {
  const auto folder = programFolder();
  if (!folder) return false;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(hostProgramFolder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("EULA", 0) == 0 && entry.path().extension() == ".txt")
      fs::copy_file(entry.path(), *folder / name, fs::copy_options::overwrite_existing, error);
  }
  std::ofstream(*folder / ".clear");
  if (qaLanguage)
    std::ofstream(*folder / platform::toUtf8(CQBInstallWizard::kQAFileName))
        << "[" << platform::toUtf8(CQBInstallWizard::kQASection) << "]\r\nLANGID=" << *qaLanguage << "\r\n";
  return !error;
}

// The application log's host path; the embedded machine's is copied to
// `copy` first, since its folders go with the process.
std::optional<fs::path> applicationLog(const std::optional<fs::path>& copy) {
  WCHAR appData[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData))) return std::nullopt;
  const std::wstring program = platform::Machine::instance().files().programPath();
  std::wstring name = program.substr(program.rfind(L'\\') + 1);
  name = L"log_" + name.substr(0, name.rfind(L'.')) + L".txt";
  const auto log = platform::Machine::instance().files().hostPath(std::wstring(appData) + L"\\Q5\\temp\\" + name);
  if (!log || !fs::exists(*log)) return std::nullopt;
  if (!copy) return log;
  std::error_code error;
  fs::copy_file(*log, *copy, fs::copy_options::overwrite_existing, error);
  if (error) return std::nullopt;
  return fs::absolute(*copy);
}

int fail(const std::string& reason) {
  std::cerr << "qbinstaller: " << reason << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, kUsage, argv[0]);
    return 2;
  }
  std::error_code error;
  const fs::path here = fs::read_symlink("/proc/self/exe", error).parent_path();
  const std::string image = readHostFile(here / "pellor-autorun.iso");
  const std::string olderImage = readHostFile(here / "older-autorun.iso");
  if (image.empty() || olderImage.empty()) return fail("no launcher images beside the program in " + here.string());

  auto& machine = platform::Machine::instance();
  if (!options->machineFolder)
    machine.reset();
  else if (!machine.load(*options->machineFolder))
    return fail("cannot use machine folder " + options->machineFolder->string());
  const program::DownloadHost host(image);
  if (!host.ok()) return fail("openssl could not make the download host's certificates");

  std::string reason;
  std::optional<program::MachineDrives> drives =
      options->machineFolder ? program::MachineDrives::described(*options->machineFolder, olderImage, reason)
                             : program::MachineDrives::embedded(olderImage);
  if (!drives || !program::setUpDrives(*drives, options->language, reason)) return fail(reason);
  if (!installProgramFiles(here, options->qaLanguage)) return fail("cannot install the wizard's files");
  installArchiver();
  const program::FileSnapshot before = program::takeSnapshot(*drives);

  program::WizardWatch watch;
  std::wstring commandLine = platform::fromUtf8(options->commandLine);
  ui::runFrontEnd(argc, argv, options->frontEnd,
                  [&] { return wWinMain(GetModuleHandleW(nullptr), nullptr, commandLine.data(), SW_SHOWNORMAL); });
  watch.stop();

  program::RunSummary summary;
  summary.finished = watch.finished();
  summary.lastPage = watch.lastPage();
  summary.cd = program::compareCd(*drives, image);
  summary.imageBytes = image.size();
  summary.compareFiles(before, program::takeSnapshot(*drives));
  const bool embedded = !options->machineFolder;
  summary.log = applicationLog(embedded && !options->log ? std::optional(here / "qbinstaller.log") : options->log);
  summary.print(std::cout);

  if (!drives->unplugAndSave(reason) || (options->machineFolder && !machine.save()))
    return fail("cannot save the machine: " + reason);
  return summary.exitCode();
}
