/*
 * Parses IP addresses and CIDR texts into fixed 16-byte arrays with a size of 4 or 16, and tests
 * membership by masking byte by byte. ParseIP folds IPv4-mapped IPv6 addresses to 4 bytes so they
 * compare with IPv4 networks. NetRange fills its list from the loader on the first Contains, under
 * a once_flag. IsTrustedRequest splits the peer address, parses it, and checks it against loopback
 * and the list; a trusted proxy can pass judgement on to the first X-Forwarded-For entry.
 */
#include "plix/net_range.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "brisk/brisk.h"
#include "web/request.h"

namespace plix {
namespace {

// The 12-byte prefix of an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
constexpr uint8_t kV4Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The host of "host:port" or "[host]:port"; nothing when the text is not of that form.
std::optional<std::string> SplitHost(std::string_view hostport) {
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = hostport.substr(0, colon);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(host);
}

bool Loopback(const IPAddr& ip) {
  if (ip.size == 4) return ip.bytes[0] == 127;
  static const uint8_t one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip.bytes.data(), one, 16) == 0;
}

}  // namespace

std::optional<IPAddr> ParseIP(std::string_view text) {
  std::string s(text);
  IPAddr ip;
  // inet_pton needs a NUL-terminated text, so the view is copied into a string first.
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.size = 4;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.size = 16;
    if (std::memcmp(ip.bytes.data(), kV4Mapped, 12) == 0) {
      std::memmove(ip.bytes.data(), ip.bytes.data() + 12, 4);
      std::memset(ip.bytes.data() + 4, 0, 12);
      ip.size = 4;
    }
    return ip;
  }
  return std::nullopt;
}

bool Network::Contains(const IPAddr& ip) const {
  // Addresses of different sizes never match, so an IPv4 network never holds ::1.
  if (ip.size != addr.size) return false;
  for (size_t i = 0; i < ip.size; i++)
    if ((ip.bytes[i] & mask.bytes[i]) != addr.bytes[i]) return false;
  return true;
}

Network ParseCIDR(std::string_view text) {
  auto invalid = [&] { return brisk::Errorf("invalid CIDR address: %s", text); };
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) brisk::Raise(invalid());
  std::string_view addrText = text.substr(0, slash), bitsText = text.substr(slash + 1);
  std::string a(addrText);
  Network n;
  // The size comes from how the address is written: an IPv4-mapped IPv6 text stays IPv6-sized.
  if (inet_pton(AF_INET, a.c_str(), n.addr.bytes.data()) == 1) n.addr.size = 4;
  else if (inet_pton(AF_INET6, a.c_str(), n.addr.bytes.data()) == 1) n.addr.size = 16;
  else brisk::Raise(invalid());
  int bits = -1;
  // from_chars accepts an optional minus sign, so "-1" parses and is then rejected by the range
  // check. An empty text, a plus sign or trailing characters fail on their own.
  auto [end, ec] = std::from_chars(bitsText.data(), bitsText.data() + bitsText.size(), bits);
  if (ec != std::errc() || end != bitsText.data() + bitsText.size() || bitsText.empty() || bits < 0 ||
      bits > static_cast<int>(8 * n.addr.size))
    brisk::Raise(invalid());
  n.mask.size = n.addr.size;
  for (size_t i = 0; i < n.mask.size; i++) {
    // Each mask byte keeps up to 8 of the remaining prefix bits. For /20: byte 0 and byte 1 get
    // 0xff, byte 2 gets 0xff00>>4, which truncates to 0xf0, and byte 3 gets 0x00.
    int b = std::min(8, std::max(0, bits - static_cast<int>(8 * i)));
    n.mask.bytes[i] = static_cast<uint8_t>(0xff00 >> b);
    n.addr.bytes[i] &= n.mask.bytes[i];
  }
  return n;
}

NetRange& NetRange::Add(std::vector<Network> networks) {
  // Appends without removing duplicates.
  rng_.insert(rng_.end(), networks.begin(), networks.end());
  return *this;
}

NetRange& NetRange::Set(std::vector<Network> networks) {
  rng_ = std::move(networks);
  return *this;
}

const std::vector<Network>& NetRange::Get() const { return rng_; }

bool NetRange::Contains(const IPAddr& ip) const {
  // The loader's list replaces rng_ on the first call, overwriting anything added before. After
  // that, only Add and Set change the list. Get does not trigger loading.
  std::call_once(init_, [this] {
    if (get_) rng_ = get_();
  });
  for (const auto& n : rng_)
    if (n.Contains(ip)) return true;
  return false;
}

// Loopback is trusted even with an empty list.
bool NetRange::Trusted(const IPAddr& ip) const { return Loopback(ip) || Contains(ip); }

bool NetRange::IsTrustedRequest(const web::Request& r, bool allowForwarded) const {
  std::optional<std::string> host = SplitHost(r.RemoteAddr());
  if (!host) return false;
  std::optional<IPAddr> peer = ParseIP(*host);
  if (!peer) return false;
  bool trusted = Trusted(*peer);
  // The forwarded header is read only when allowed and when the peer is trusted. If the header is
  // missing, or its first entry is not an IP, the peer's result stands.
  if (allowForwarded && trusted) {
    std::string forwarded = r.Header().Get("X-Forwarded-For");
    std::string_view first = std::string_view(forwarded).substr(0, forwarded.find(','));
    while (!first.empty() && (first.front() == ' ' || first.front() == '\t')) first.remove_prefix(1);
    while (!first.empty() && (first.back() == ' ' || first.back() == '\t')) first.remove_suffix(1);
    // Only the first entry, trimmed of spaces and tabs, is judged; any later entries are ignored.
    if (std::optional<IPAddr> client = ParseIP(first)) return Trusted(*client);
  }
  return trusted;
}

}  // namespace plix
