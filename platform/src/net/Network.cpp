/*
 * Maps a host and port to the address and port to connect to, using a table of added names, and
 * holds the trusted certificates as one PEM string. A numeric address bypasses the table, while a
 * name not in it fails without any DNS query. In both cases only a loopback address counts as
 * reachable. m_mutex guards the table and the certificates.
 */
#include "platform/Network.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/CaseFold.h"
#include "platform/Utf.h"

namespace platform {

namespace {

bool isNumeric(const std::string& address) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, address.c_str(), bytes) == 1 || inet_pton(AF_INET6, address.c_str(), bytes) == 1;
}

}  // namespace

Network::Network() { reset(); }

void Network::addHost(const std::wstring& name, const std::string& address, std::uint16_t targetPort,
                      std::uint16_t port) {
  std::lock_guard lock(m_mutex);
  // Port 0 in the key serves ports without an entry of their own; adding the same name and port
  // again replaces the route.
  m_hosts[{foldCase(name), port}] = Route{address, targetPort};
}

void Network::trustCertificates(const std::string& pem) {
  std::lock_guard lock(m_mutex);
  // Without this newline, one block's END line would run into the next one's BEGIN line.
  if (!m_trusted.empty() && m_trusted.back() != '\n') m_trusted += '\n';
  m_trusted += pem;
}

void Network::reset() {
  std::lock_guard lock(m_mutex);
  m_hosts.clear();
  m_hosts[{foldCase(L"localhost"), 0}] = Route{"127.0.0.1", 0};
  m_trusted.clear();
}

Network::Resolution Network::resolve(const std::wstring& host, std::uint16_t port, Route& route) const {
  const std::string numeric = toUtf8(host);
  if (isNumeric(numeric)) {
    route = Route{numeric, port};
  } else {
    std::lock_guard lock(m_mutex);
    const std::wstring folded = foldCase(host);
    auto found = m_hosts.find({folded, port});
    // For localhost:8080 after reset(), the exact key misses, {localhost, 0} matches, and its
    // target port 0 keeps 8080.
    if (found == m_hosts.end()) found = m_hosts.find({folded, 0});
    if (found == m_hosts.end()) return Resolution::UnknownName;
    route = Route{found->second.address, found->second.port ? found->second.port : port};
  }
  return isLoopback(route.address) ? Resolution::Reachable : Resolution::Unreachable;
}

std::string Network::trustedCertificates() const {
  std::lock_guard lock(m_mutex);
  return m_trusted;
}

bool Network::isLoopback(const std::string& address) {
  unsigned char bytes[16];
  if (inet_pton(AF_INET, address.c_str(), bytes) == 1) return bytes[0] == 127;
  if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) return false;
  static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(bytes, kLoopback, sizeof kLoopback) == 0;
}

}  // namespace platform
