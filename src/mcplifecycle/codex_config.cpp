#include "mcplifecycle/agent_config.h"

#include <algorithm>
#include <iterator>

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

// [begin, end) of a managed block: from its begin marker to the end of the
// line of its end marker, the line end not included.
struct Span {
  size_t begin = 0;
  size_t end = 0;
};

struct Marker {
  size_t at = 0;
  size_t lineEnd = 0;  // the end of the comment that holds it
  bool begin = false;
};

// Markers are comments: the same words inside a string are the user's text.
// A marker counts only as one of a pair, a begin marker whose next marker is
// an end marker; a marker left without its pair is the user's comment.
std::vector<Span> findBlocks(std::string_view text, const CodexScan& scan) {
  std::vector<Marker> markers;
  for (const auto& [from, to] : scan.comments) {
    std::string_view comment = text.substr(from, to - from);
    for (size_t at = comment.find('#'); at != std::string_view::npos; at = comment.find('#', at + 1)) {
      std::string_view rest = comment.substr(at);
      if (rest.starts_with(kCodexBeginMarker)) markers.push_back({from + at, to, true});
      if (rest.starts_with(kCodexEndMarker)) markers.push_back({from + at, to, false});
    }
  }
  std::vector<Span> blocks;
  size_t i = 0;
  while (i + 1 < markers.size()) {
    if (!markers[i].begin || markers[i + 1].begin) {
      ++i;
      continue;
    }
    const Span block{markers[i].at, markers[i + 1].lineEnd};
    blocks.push_back(block);
    // Whatever follows the end marker on its line goes with the block,
    // markers included.
    for (i += 2; i < markers.size() && markers[i].at < block.end;) ++i;
  }
  return blocks;
}

std::vector<Span> findBlocks(std::string_view text) { return findBlocks(text, scanCodex(text)); }

bool onlySpace(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// The lines each block leaves are joined by one line feed, whatever line ends
// the rest of the file uses: only the old blocks and their blank lines go.
std::string withoutBlocks(std::string_view text, const std::vector<Span>& blocks) {
  std::string out;
  size_t from = 0;
  for (const Span& s : blocks) {
    out.append(text.substr(from, s.begin - from));
    while (!out.empty() && isLineEnd(out.back())) out.pop_back();
    out += '\n';
    for (from = s.end; from < text.size() && isLineEnd(text[from]);) ++from;
  }
  out.append(text.substr(from));
  return out;
}

bool insideBlock(size_t at, const std::vector<Span>& blocks) {
  auto after = std::upper_bound(blocks.begin(), blocks.end(), at, [](size_t a, const Span& s) { return a < s.begin; });
  return after != blocks.begin() && at < std::prev(after)->end;
}

// Taking the pairs out must not make new ones: a begin marker left before a
// pair nested inside it would pair with an end marker beyond, and the next
// run would take the user's lines between the two for a block.
Error pairsLeft(const std::string& path, std::string_view rest, std::string_view doing) {
  if (findBlocks(rest).empty()) return {};
  return errorf("codex config " + path +
                " has Kestrova marker comments inside one another; remove the stray ones before " + std::string(doing) +
                " Kestrova");
}

}  // namespace

std::vector<std::string_view> managedBlocks(std::string_view text) {
  std::vector<std::string_view> out;
  for (const Span& s : findBlocks(text)) out.push_back(text.substr(s.begin, s.end - s.begin));
  return out;
}

bool hasManagedBlock(std::string_view text) { return !findBlocks(text).empty(); }

bool codexTableExists(std::string_view text) { return !scanCodex(text).declarations.empty(); }

std::string removeManagedBlocks(std::string_view text) { return withoutBlocks(text, findBlocks(text)); }

Result<std::string> codexRegistration(std::string_view content, const std::string& path, const std::string& serverPath,
                                      const std::vector<std::string>& args) {
  const CodexScan scan = scanCodex(content);
  const std::vector<Span> blocks = findBlocks(content, scan);
  // Codex refuses a file that defines the table twice, so one outside our
  // blocks, in whatever spelling, stops registration.
  for (size_t at : scan.declarations) {
    if (insideBlock(at, blocks)) continue;
    return errorf("codex MCP server \"" + std::string(kServerName) + "\" already exists outside the managed block" +
                  (blocks.empty() ? std::string() : " in " + path) +
                  "; remove or rename that table before registering Kestrova");
  }
  std::string next = withoutBlocks(content, blocks);
  if (Error e = pairsLeft(path, next, "registering")) return e;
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
  const std::string command = tomlString(serverPath);
  const std::string argsLine = codexArgsLine(serverArgsFor(profile));
  for (std::string_view block : managedBlocks(*content)) {
    if (block.find(kCodexTableHeader) != std::string_view::npos && block.find(command) != std::string_view::npos &&
        block.find(argsLine) != std::string_view::npos) {
      rep.status = "registered";
      rep.registered = true;
      return rep;
    }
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
  const std::vector<Span> blocks = findBlocks(*content);
  if (blocks.empty()) {
    r.report.status = "not_managed";
    r.report.message = "no managed Kestrova block found";
    return r;
  }
  const std::string rest = withoutBlocks(*content, blocks);
  if (Error e = pairsLeft(r.report.configPath, rest, "unregistering")) {
    r.error = e;
    return r;
  }
  if (Error e = checkCodexRemoval(r.report.configPath, *content, rest)) {
    r.error = e;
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
