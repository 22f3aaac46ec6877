#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/codex_scan.h"

namespace ks::mcplifecycle {

std::string codexArgsLine(const std::vector<std::string>& args) {
  std::string line = "args = [";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += ", ";
    line += tomlString(args[i]);
  }
  return line + "]";
}

std::string codexBlock(const std::string& serverPath, const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& line :
       {std::string(kCodexBeginMarker), std::string(kCodexTableHeader), "command = " + tomlString(serverPath),
        codexArgsLine(args), std::string("enabled = true"), std::string("startup_timeout_sec = 90"),
        std::string(kCodexEndMarker)}) {
    out += line;
    out += '\n';
  }
  return out;
}

namespace {

struct Span {
  size_t begin = std::string_view::npos;
  size_t end = std::string_view::npos;  // just past the end marker
  bool found() const { return begin != std::string_view::npos; }
};

// Markers are comments: the same words inside a string are the user's text.
Span findBlock(std::string_view text, const CodexScan& scan) {
  size_t begin = std::string_view::npos;
  for (const auto& [from, to] : scan.comments) {
    std::string_view comment = text.substr(from, to - from);
    size_t searchFrom = 0;
    if (begin == std::string_view::npos) {
      size_t b = comment.find(kCodexBeginMarker);
      if (b == std::string_view::npos) continue;
      begin = from + b;
      searchFrom = b + kCodexBeginMarker.size();
    }
    size_t e = comment.find(kCodexEndMarker, searchFrom);
    if (e != std::string_view::npos) return {begin, from + e + kCodexEndMarker.size()};
  }
  return {};
}

Span findBlock(std::string_view text) { return findBlock(text, scanCodex(text)); }

bool onlySpace(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// The lines the block leaves are joined by one line feed, whatever line ends
// the rest of the file uses: only the old block and its blank lines go.
std::string withoutBlock(std::string_view text, Span s) {
  if (!s.found()) return std::string(text);
  std::string_view before = text.substr(0, s.begin);
  while (!before.empty() && (before.back() == '\n' || before.back() == '\r')) before.remove_suffix(1);
  size_t after = s.end;
  while (after < text.size() && (text[after] == '\n' || text[after] == '\r')) ++after;
  std::string out(before);
  out += '\n';
  out += text.substr(after);
  return out;
}

}  // namespace

std::string managedBlock(std::string_view text) {
  Span s = findBlock(text);
  if (!s.found()) return {};
  return std::string(text.substr(s.begin, s.end - s.begin));
}

bool hasManagedBlock(std::string_view text) { return findBlock(text).found(); }

bool codexTableExists(std::string_view text) { return !scanCodex(text).declarations.empty(); }

std::string removeManagedBlock(std::string_view text) { return withoutBlock(text, findBlock(text)); }

Result<std::string> codexRegistration(std::string_view content, const std::string& path, const std::string& serverPath,
                                      const std::vector<std::string>& args) {
  const CodexScan scan = scanCodex(content);
  const Span block = findBlock(content, scan);
  // Codex refuses a file that defines the table twice, so one outside our
  // block, in whatever spelling, stops registration.
  for (size_t at : scan.declarations) {
    if (block.found() && at >= block.begin && at < block.end) continue;
    return errorf("codex MCP server \"" + std::string(kServerName) + "\" already exists outside the managed block" +
                  (block.found() ? " in " + path : std::string()) +
                  "; remove or rename that table before registering Kestrova");
  }
  std::string next = withoutBlock(content, block);
  if (!onlySpace(next)) {
    if (next.back() != '\n') next += '\n';
    next += '\n';
  }
  next += codexBlock(serverPath, args);
  if (Error e = checkCodexConfig(path, content, next, serverPath, args)) return e;
  return next;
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
  Result<std::string> next = codexRegistration(*content, r.report.configPath, serverPath, serverArgsFor(profile));
  if (!next) {
    r.error = next.error();
    return r;
  }
  if (Error e = writeFileWithBackup(r.report.configPath, *next, 0600)) {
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
