// The machine's download host for the run: the launcher image served over
// HTTPS by a loopback server, with a certificate from a CA made for the run
// (by the openssl program, in a temporary folder removed with this) that the
// machine trusts, and the installer's download host in the machine's hosts
// table pointing at it.
//
// Build after the machine is reset or loaded; thread-safe.
#pragma once

#include <optional>
#include <string>

#include "sim/HttpServer.h"

namespace program {

class DownloadHost {
 public:
  // Blocks while openssl makes the certificates; ok() tells whether it could.
  explicit DownloadHost(std::string image);
  bool ok() const { return m_server.has_value(); }
  const std::string& image() const { return m_image; }
  // The image's path on the host.
  static std::string imagePath();

 private:
  std::string m_image;
  sim::http::Certificates m_certificates;
  std::optional<sim::http::HttpServer> m_server;
};

}  // namespace program
