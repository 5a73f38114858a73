/*
 * Puts the launcher image on a loopback HTTPS server and makes the simulated machine resolve and
 * trust it.
 */
#include "DownloadHost.h"

#include <chrono>

#include "platform/Machine.h"
#include "platform/Network.h"
#include "platform/Utf.h"
#include "wizard/QBInstallWizard.h"

namespace program {

namespace {

// A person may take a long time over the wizard.
constexpr auto kLifetime = std::chrono::hours(24);

}  // namespace

std::string DownloadHost::imagePath() {
  return "/" + platform::toUtf8(installer_settings::kImagePath) + "pellor-autorun.iso";
}

DownloadHost::DownloadHost(std::string image) : m_image(std::move(image)) {
  // Without certificates the server stays empty, which is what ok() reports, and the machine's
  // network is left untouched.
  if (!m_certificates.made()) return;
  m_server.emplace(m_certificates.good(), kLifetime);
  sim::http::Response response;
  response.body = m_image;
  m_server->route(imagePath(), response);
  auto& network = platform::Machine::instance().network();
  // The port is the running server's own, so the server has to exist first.
  network.addHost(installer_settings::kDownloadHost, "127.0.0.1", m_server->port());
  network.trustCertificates(m_certificates.caPem());
}

}  // namespace program
