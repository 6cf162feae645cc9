// NetRange: a list of trusted networks, and whether a request comes from them.
//
// Loopback (127.0.0.0/8, ::1) is always trusted. A request is judged by its peer address; when the
// caller allows it and the peer is trusted (a reverse proxy), the first X-Forwarded-For entry is
// judged instead. An optional loader supplies the list on first use, once.
//
// Add and Set belong to start-up; afterwards Contains and IsTrustedRequest may be called from any
// thread (the loader runs at most once, under a one-time guard).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {
class Request;
}  // namespace web

namespace plix {

// An IP address: 4 bytes for IPv4 (IPv4-mapped IPv6 included), 16 for IPv6.
struct IPAddr {
  std::array<uint8_t, 16> bytes{};
  size_t size = 0;
};

// The address of the text, or nothing when it is not an IP address.
std::optional<IPAddr> ParseIP(std::string_view text);

// A network: an address and a mask of the same size.
struct Network {
  IPAddr addr;
  IPAddr mask;
  // True when the address lies in the network.
  bool Contains(const IPAddr& ip) const;
};

// The network of a CIDR text such as "10.0.0.0/8"; raises "invalid CIDR address: <text>".
Network ParseCIDR(std::string_view text);

class NetRange {
 public:
  using Loader = std::function<std::vector<Network>()>;

  NetRange() = default;
  // A range whose list the loader gives on first use.
  explicit NetRange(Loader loader) : get_(std::move(loader)) {}

  // Appends networks.
  NetRange& Add(std::vector<Network> networks);
  // Replaces the list.
  NetRange& Set(std::vector<Network> networks);
  // The list.
  const std::vector<Network>& Get() const;
  // True when a network of the list holds the address.
  bool Contains(const IPAddr& ip) const;
  // True when the request's peer (or, with `allowForwarded` and a trusted peer, the first
  // X-Forwarded-For entry) is loopback or in the list. A peer address that is no IP is not trusted.
  bool IsTrustedRequest(const web::Request& r, bool allowForwarded) const;

 private:
  bool Trusted(const IPAddr& ip) const;

  Loader get_;
  mutable std::vector<Network> rng_;
  mutable std::once_flag init_;
};

}  // namespace plix
