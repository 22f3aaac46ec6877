/*
 * Decides whether an exchange goes through a proxy, and through which one. proxyFor rules out
 * loopback hosts, picks the variable by the target's scheme, then lets noProxyMatches veto the
 * choice. List entries that are addresses or ranges are compared bit by bit, the rest as domain
 * names or suffixes; no name is looked up.
 */
#include "http/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "base/strings.h"

namespace ks::http {
namespace {

std::string firstSet(const Env& env, const char* upper, const char* lower) {
  std::string v = env.get(upper);
  if (v.empty()) v = env.get(lower);
  return v;
}

struct IP {
  int family = 0;  // AF_INET, AF_INET6 or 0
  unsigned char bytes[16] = {};
};

// Family stays 0 when s is not an address literal, which is how callers tell host names apart.
IP parseIP(const std::string& s) {
  IP ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes) == 1) {
    ip.family = AF_INET;
  } else if (inet_pton(AF_INET6, s.c_str(), ip.bytes) == 1) {
    ip.family = AF_INET6;
    // An IPv4-mapped address compares as the IPv4 address.
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(ip.bytes, mapped, 12) == 0) {
      std::memmove(ip.bytes, ip.bytes + 12, 4);
      std::memset(ip.bytes + 4, 0, 12);
      ip.family = AF_INET;
    }
  }
  return ip;
}

bool isLoopback(const std::string& host) {
  std::string h = toLower(host);
  if (h == "localhost" || endsWith(h, ".localhost")) return true;
  IP ip = parseIP(h);
  if (ip.family == AF_INET) return ip.bytes[0] == 127;
  if (ip.family == AF_INET6) {
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(ip.bytes, one, 16) == 0;
  }
  return false;
}

// Neither side may have family 0; noProxyMatches tests both before calling.
bool sameIP(const IP& a, const IP& b) {
  return a.family == b.family && std::memcmp(a.bytes, b.bytes, a.family == AF_INET ? 4 : 16) == 0;
}

// The caller has made sure that cidr contains a slash and that ip holds an address.
bool inCIDR(const IP& ip, const std::string& cidr) {
  size_t slash = cidr.find('/');
  IP net = parseIP(cidr.substr(0, slash));
  if (net.family == 0 || net.family != ip.family) return false;
  int maxBits = ip.family == AF_INET ? 32 : 128;
  int bits = 0;
  std::string len = cidr.substr(slash + 1);
  // At most three digits are accepted, so bits cannot overflow before it is compared with maxBits.
  if (len.empty() || len.size() > 3) return false;
  for (char c : len) {
    if (c < '0' || c > '9') return false;
    bits = bits * 10 + (c - '0');
  }
  if (bits > maxBits) return false;
  // Bits are compared from the most significant down: i = 9 is byte 1, bit 6. With /0 the loop
  // does not run and every address of that family matches.
  for (int i = 0; i < bits; i++) {
    int byte = i / 8, bit = 7 - i % 8;
    if (((ip.bytes[byte] >> bit) & 1) != ((net.bytes[byte] >> bit) & 1)) return false;
  }
  return true;
}

}  // namespace

bool noProxyMatches(const std::string& noProxy, const std::string& host, const std::string& port) {
  std::string h = toLower(host);
  IP hostIP = parseIP(h);
  for (const std::string& raw : split(noProxy, ",")) {
    std::string p = toLower(trim(raw));
    if (p.empty()) continue;
    if (p == "*") return true;
    if (p.find('/') != std::string::npos) {
      if (hostIP.family && inCIDR(hostIP, p)) return true;
      continue;
    }
    // A single colon separates a port. A bare IPv6 address such as ::1 has more and stays whole,
    // so it needs brackets to carry a port.
    std::string phost = p, pport;
    if (p.front() == '[') {
      size_t close = p.find(']');
      if (close == std::string::npos) continue;
      phost = p.substr(1, close - 1);
      if (close + 1 < p.size() && p[close + 1] == ':') pport = p.substr(close + 2);
    } else if (std::count(p.begin(), p.end(), ':') == 1) {
      size_t colon = p.find(':');
      phost = p.substr(0, colon);
      pport = p.substr(colon + 1);
    }
    if (phost.empty()) continue;
    IP pip = parseIP(phost);
    if (pip.family) {
      if (hostIP.family && sameIP(pip, hostIP) && (pport.empty() || pport == port)) return true;
      // An address entry is settled here and never tried as a domain suffix.
      continue;
    }
    // "example.com" matches itself and its subdomains; ".example.com" and
    // "*.example.com" only the subdomains.
    if (startsWith(phost, "*.")) phost = phost.substr(1);
    bool matchHost = false;
    // The dot put in front stops "example.com" from matching "notexample.com"; substr(1) takes it
    // off again for the exact match.
    if (phost.front() != '.') {
      matchHost = true;
      phost = "." + phost;
    }
    if ((endsWith(h, phost) || (matchHost && h == phost.substr(1))) && (pport.empty() || pport == port)) return true;
  }
  return false;
}

std::string proxyFor(const url::URL& target, const Env* env) {
  if (!env) return "";
  std::string host = target.Hostname();
  if (host.empty() || isLoopback(host)) return "";
  std::string proxy = target.Scheme == "https" ? firstSet(*env, "HTTPS_PROXY", "https_proxy")
                                               : firstSet(*env, "HTTP_PROXY", "http_proxy");
  if (proxy.empty()) return "";
  std::string port = target.Port();
  // Filled in so that an entry such as example.com:443 matches an https address that names no
  // port.
  if (port.empty()) port = target.Scheme == "https" ? "443" : "80";
  if (noProxyMatches(firstSet(*env, "NO_PROXY", "no_proxy"), host, port)) return "";
  return proxy;
}

}  // namespace ks::http
