#include "mcplifecycle/agent_config.h"

namespace ks::mcplifecycle {

std::string codexArgsLine(const std::vector<std::string>& args) {
  std::string line = "args = [";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += ", ";
    line += tomlString(args[i]);
  }
  return line + "]";
}

std::string codexBlock(const std::string& serverPath, const std::vector<std::string>& args, std::string_view eol) {
  std::string out;
  for (const std::string& line :
       {std::string(kCodexBeginMarker), std::string(kCodexTableHeader), "command = " + tomlString(serverPath),
        codexArgsLine(args), std::string("enabled = true"), std::string("startup_timeout_sec = 90"),
        std::string(kCodexEndMarker)}) {
    out += line;
    out += eol;
  }
  return out;
}

namespace {

struct Span {
  size_t begin = std::string_view::npos;
  size_t end = std::string_view::npos;  // just past the end marker
};

Span findBlock(std::string_view text) {
  Span s;
  size_t b = text.find(kCodexBeginMarker);
  if (b == std::string_view::npos) return s;
  size_t e = text.find(kCodexEndMarker, b + kCodexBeginMarker.size());
  if (e == std::string_view::npos) return s;
  s.begin = b;
  s.end = e + kCodexEndMarker.size();
  return s;
}

bool onlySpace(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

std::string managedBlock(std::string_view text) {
  Span s = findBlock(text);
  if (s.begin == std::string_view::npos) return {};
  return std::string(text.substr(s.begin, s.end - s.begin));
}

bool hasManagedBlock(std::string_view text) { return findBlock(text).begin != std::string_view::npos; }

bool codexTableExists(std::string_view text) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    size_t a = line.find_first_not_of(" \t\r\f\v");
    size_t z = line.find_last_not_of(" \t\r\f\v");
    if (a != std::string_view::npos && line.substr(a, z - a + 1) == kCodexTableHeader) return true;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return false;
}

std::string removeManagedBlock(std::string_view text) {
  Span s = findBlock(text);
  if (s.begin == std::string_view::npos) return std::string(text);
  std::string_view before = text.substr(0, s.begin);
  while (!before.empty() && (before.back() == '\n' || before.back() == '\r')) before.remove_suffix(1);
  size_t after = s.end;
  while (after < text.size() && (text[after] == '\n' || text[after] == '\r')) ++after;
  bool crlf = text.find("\r\n") != std::string_view::npos;
  std::string out(before);
  out += crlf ? "\r\n" : "\n";
  out += text.substr(after);
  return out;
}

AgentResult registerCodex(const std::string& home, const std::string& serverPath, const std::string& profile,
                          bool /*force*/) {
  AgentResult r;
  r.report.configPath = codexConfigPath(home);
  Result<std::string> content = readOptionalFile(r.report.configPath);
  if (!content) {
    r.error = content.error();
    return r;
  }
  std::string rest = removeManagedBlock(*content);
  // Codex refuses a file that defines the table twice, so a hand-written one
  // outside our block (with or without a block of ours) stops registration.
  if (codexTableExists(rest)) {
    r.error = errorf("codex MCP server \"" + std::string(kServerName) + "\" already exists outside the managed block in " +
                     r.report.configPath + "; remove or rename that table before registering Kestrova");
    return r;
  }
  const std::string_view eol = content->find("\r\n") != std::string::npos ? "\r\n" : "\n";
  if (!onlySpace(rest)) {
    if (rest.back() != '\n') rest += eol;
    rest += eol;
  }
  rest += codexBlock(serverPath, serverArgsFor(profile), eol);
  if (Error e = writeFileWithBackup(r.report.configPath, rest, 0600)) {
    r.error = e;
    return r;
  }
  r.report.status = "registered";
  r.report.registered = true;
  return r;
}

AgentReport inspectCodex(const std::string& home, const std::string& serverPath, const std::string& profile) {
  AgentReport rep;
  rep.configPath = codexConfigPath(home);
  Result<std::string> content = readOptionalFile(rep.configPath);
  if (!content) {
    rep.status = "error";
    rep.message = content.error().message();
    return rep;
  }
  std::string block = managedBlock(*content);
  if (!block.empty() && block.find(kCodexTableHeader) != std::string::npos &&
      block.find(tomlString(serverPath)) != std::string::npos &&
      block.find(codexArgsLine(serverArgsFor(profile))) != std::string::npos) {
    rep.status = "registered";
    rep.registered = true;
    return rep;
  }
  rep.status = "not_registered";
  rep.message = "missing managed Codex MCP table or server path";
  return rep;
}

AgentResult unregisterCodex(const std::string& home) {
  AgentResult r;
  r.report.configPath = codexConfigPath(home);
  Result<std::string> content = readOptionalFile(r.report.configPath);
  if (!content) {
    r.error = content.error();
    return r;
  }
  if (content->empty()) {
    r.report.status = "absent";
    return r;
  }
  std::string rest = removeManagedBlock(*content);
  if (rest == *content) {
    r.report.status = "not_managed";
    r.report.message = "no managed Kestrova block found";
    return r;
  }
  if (Error e = writeFileWithBackup(r.report.configPath, rest, 0600)) {
    r.error = e;
    return r;
  }
  r.report.status = "unregistered";
  return r;
}

}  // namespace ks::mcplifecycle
