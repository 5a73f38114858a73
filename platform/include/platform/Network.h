// The machine's network as WinHTTP sees it: a hosts table that maps names to
// loopback addresses and ports, and the CA certificates that TLS peers are
// verified against. Nothing else is reachable: a name outside the table does
// not resolve, and an address outside 127.0.0.0/8 and ::1 is refused before
// any packet is sent. A fresh machine knows "localhost" (127.0.0.1) and
// trusts no certificate.
//
// Thread-safe; requests read the table when they (or a redirect) connect.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class Network {
 public:
  // Where a connection to a host and port goes.
  struct Route {
    std::string address;  // numeric IPv4 or IPv6
    std::uint16_t port = 0;
  };
  // How a name resolves; an error of the resolution otherwise.
  enum class Resolution { Reachable, UnknownName, Unreachable };

  Network();

  // `name` (any case) with the URL's port `port` (0: any port) goes to
  // `address` (numeric) and `targetPort` (0: the URL's port).
  void addHost(const std::wstring& name, const std::string& address, std::uint16_t targetPort = 0,
               std::uint16_t port = 0);
  // Trusts the PEM certificates in `pem` (appended to those trusted).
  void trustCertificates(const std::string& pem);
  // Back to a fresh machine's network.
  void reset();

  // A numeric host is itself; a name goes through the table.
  Resolution resolve(const std::wstring& host, std::uint16_t port, Route& route) const;
  // The PEM text of every trusted certificate.
  std::string trustedCertificates() const;

  static bool isLoopback(const std::string& address);

 private:
  mutable std::mutex m_mutex;
  // Keyed by the folded name and the URL's port (0: any).
  std::map<std::pair<std::wstring, std::uint16_t>, Route> m_hosts;
  std::string m_trusted;
};

}  // namespace platform
