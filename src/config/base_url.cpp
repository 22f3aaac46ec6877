/*
 * Turns the base URL a user gives for one service into the addresses of its sibling services. Most
 * functions parse the text, swap the port or path and print it again, while the identity and trace
 * roots are cut from the text without parsing. Where an environment variable overrides a result,
 * it is consulted first and the derivation is skipped. Loopback hosts get fixed local ports, and
 * other hosts keep their own.
 */
#include "config/base_url.h"

#include "base/strings.h"
#include "base/url.h"
#include "config/settings.h"

namespace ks::config {
namespace {

// The host-name part (brackets added back for IPv6) with a new port.
std::string withPort(const url::URL& u, std::string_view port) { return url::JoinHostPort(u.Hostname(), port); }

void dropAfterHost(url::URL& u) {
  u.Path.clear();
  u.RawPath.clear();
  u.RawQuery.clear();
  u.ForceQuery = false;
  u.Fragment.clear();
  u.RawFragment.clear();
}

bool isLoopbackAddress(std::string_view host) {
  if (isLoopbackHost(host)) return true;
  std::string h = toLower(trim(host));
  // 127.0.0.0/8 written as a dotted quad.
  if (!startsWith(h, "127.")) return false;
  auto parts = split(h, ".");
  if (parts.size() != 4) return false;
  for (const auto& p : parts) {
    if (p.empty() || p.size() > 3) return false;
    for (char c : p)
      if (c < '0' || c > '9') return false;
    if (std::stoi(p) > 255) return false;
  }
  return true;
}

}  // namespace

bool isLoopbackName(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

bool isLoopbackHost(std::string_view host) { return isLoopbackName(toLower(trim(host))); }

bool isLocalFrontendHost(std::string_view hostport) {
  std::string host, port;
  url::SplitHostPort(hostport, host, port);
  return isLoopbackHost(host) && (port == "3006" || port == "8001");
}

bool isPlatformHost(std::string_view host) {
  std::string h = toLower(host);
  if (h == settings::kProductionHost || h == settings::kFurtherServerHost) return true;
  return startsWith(h, "platform-") && endsWith(h, settings::kPlatformDomain);
}

std::string NormalizeBaseURL(std::string_view raw) {
  std::string s = trimTrailingSlashes(trim(raw));
  if (s.empty()) return s;
  auto parsed = url::Parse(s);
  // Text without a host cannot be rewritten, so the trimmed text goes back to the caller instead
  // of an error.
  if (!parsed || parsed->Host.empty()) return s;
  url::URL u = std::move(*parsed);
  if (isLocalFrontendHost(u.Host)) {
    // A local front-end address was given; the workflow API listens on 5007.
    u.Host = withPort(u, "5007");
    dropAfterHost(u);
    return trimTrailingSlashes(u.String());
  }
  // A path of exactly "/workflow/api" is kept as given; any other path on a platform host, even an
  // empty one, is replaced by "/workflow".
  if (isPlatformHost(u.Hostname()) && trimTrailingSlashes(u.EscapedPath()) != "/workflow/api") {
    dropAfterHost(u);
    u.Path = "/workflow";
    return trimTrailingSlashes(u.String());
  }
  return s;
}

std::string AuthBaseURL(std::string_view base) {
  auto parsed = url::Parse(trimTrailingSlashes(trim(base)));
  if (!parsed || parsed->Host.empty()) return trimTrailingSlashes(base);
  url::URL u = std::move(*parsed);
  std::string port = u.Port();
  std::string path;
  if (isLoopbackHost(u.Hostname()) && (port == "5007" || port == "8000")) {
    u.Host = withPort(u, "58080");
    path = "/auth";
  } else {
    path = trimTrailingSlashes(u.EscapedPath());
    std::string_view p = path;
    // The longest ending must be tested first. "/x/workflow/api" loses 13 characters and becomes
    // "/x/auth"; were "/api" tested first, it would become "/x/workflow/auth". A path with none of
    // these endings is dropped altogether.
    if (endsWith(p, "/workflow/api")) {
      path = std::string(p.substr(0, p.size() - 13)) + "/auth";
    } else if (endsWith(p, "/workflow")) {
      path = std::string(p.substr(0, p.size() - 9)) + "/auth";
    } else if (endsWith(p, "/api")) {
      path = std::string(p.substr(0, p.size() - 4)) + "/auth";
    } else {
      path = "/auth";
    }
  }
  dropAfterHost(u);
  // The path was cut from the escaped form, so it is set back as escaped
  // text (an escaped "/" inside a segment stays escaped).
  if (u.SetEscapedPath(path)) u.Path = "/auth";
  return trimTrailingSlashes(u.String());
}

std::string ResolveAuthBaseURL(std::string_view base, const Env& env) {
  std::string v = env.trimmed("KS_AUTH_URL");
  if (!v.empty()) return trimTrailingSlashes(v);
  return AuthBaseURL(base);
}

std::string FrontendBaseURL(std::string_view base, const Env& env) {
  std::string v = trimTrailingSlashes(env.trimmed("KS_FRONTEND_URL"));
  if (!v.empty()) return v;
  auto parsed = url::Parse(trim(base));
  if (!parsed || parsed->Host.empty()) return "";
  const url::URL& u = *parsed;
  // Only scheme and host are used from here on, so the base's path and query do not reach the
  // front end's origin.
  if (isLoopbackHost(u.Hostname())) return (u.Scheme.empty() ? "http" : u.Scheme) + "://" + withPort(u, "8001");
  return (u.Scheme.empty() ? "https" : u.Scheme) + "://" + u.Host;
}

namespace {

constexpr std::string_view kWorkflowMount = "/workflow";

// The base trimmed, without trailing "/" and without a final "/workflow".
std::string withoutWorkflowMount(std::string_view base) {
  std::string b = trimTrailingSlashes(trim(base));
  if (endsWith(b, kWorkflowMount)) b.resize(b.size() - kWorkflowMount.size());
  return b;
}

}  // namespace

std::string IdentityBaseURL(std::string_view base, const Env& env) {
  std::string override = env.trimmed("KS_MESSAGING_BACKEND_URL");
  if (!override.empty()) return trimTrailingSlashes(override);
  return withoutWorkflowMount(base);
}

std::string NormalizeTraceBase(std::string_view override) {
  std::string base = trimTrailingSlashes(trim(override));
  if (endsWith(base, "/api")) base.resize(base.size() - 4);
  return trimTrailingSlashes(base);
}

std::string TraceBaseURL(std::string_view base, const Env& env) {
  const std::string override = env.trimmed("KS_TRACE_SERVICE_URL");
  if (!override.empty()) return NormalizeTraceBase(override);
  return withoutWorkflowMount(base) + "/trace";
}

std::string InferredProfileName(std::string_view base) {
  // Normalizing first lets the name be taken from the same host the canonical base would use.
  auto parsed = url::Parse(NormalizeBaseURL(base));
  if (!parsed) return "";
  std::string host = toLower(parsed->Hostname());
  if (host.empty()) return "";
  if (host == settings::kProductionHost) return "prod";
  if (host == settings::kDevelopmentHost) return "dev";
  std::string_view h = host;
  if (endsWith(h, settings::kPlatformDomain)) h.remove_suffix(settings::kPlatformDomain.size());
  if (startsWith(h, "platform-")) h.remove_prefix(9);
  // This has to come before the replacement below, which would turn "::1" into dashes.
  if (isLoopbackName(h)) return "local";
  std::string out;
  for (char c : h) {
    // The host is already lower-case, so letters survive; an IPv6 host such as "fe80::2" becomes
    // "fe80--2".
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    out += keep ? c : '-';
  }
  // Separators are cut from both ends, and a host made up of nothing else yields no name.
  size_t b = out.find_first_not_of(".-_");
  if (b == std::string::npos) return "";
  size_t e = out.find_last_not_of(".-_");
  return out.substr(b, e - b + 1);
}

// False also covers text that does not parse or has no host, so it does not by itself mean that
// the connection is encrypted.
bool sendsTokenUnencrypted(std::string_view base) {
  auto parsed = url::Parse(trim(base));
  if (!parsed || parsed->Scheme != "http" || parsed->Host.empty()) return false;
  return !isLoopbackAddress(parsed->Hostname());
}

}  // namespace ks::config
