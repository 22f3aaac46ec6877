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

using Range = std::pair<size_t, size_t>;

// A managed block: from the start of its begin marker's line to the end of
// its end marker's line (the line end not included). Of the lines between
// the markers only the mcp_servers.kestrova table is ours: its header and
// the lines after it up to the next header of another table. The others are
// the user's, whoever wrote them there (Codex adds its own tables after the
// last table of the file, so right before our end marker).
struct Span {
  size_t lineStart = 0;
  size_t begin = 0;  // the begin marker
  size_t end = 0;
  std::vector<Range> ours;  // whole lines, line ends included
  std::vector<Range> kept;  // likewise, without the blank lines at either end
};

struct Marker {
  size_t at = 0;
  size_t lineStart = 0;
  size_t lineEnd = 0;  // the end of the comment that holds it
  bool begin = false;
};

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

bool onlySpace(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

size_t lineStartOf(std::string_view text, size_t at) {
  const size_t nl = at ? text.rfind('\n', at - 1) : std::string_view::npos;
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// Whether the line holds nothing but a comment.
bool commentLine(std::string_view text, const CodexScan& scan, const Range& line) {
  const size_t first = text.find_first_not_of(" \t", line.first);
  if (first >= line.second) return false;
  auto c = std::lower_bound(scan.comments.begin(), scan.comments.end(), first,
                            [](const Range& r, size_t at) { return r.first < at; });
  return c != scan.comments.end() && c->first == first;
}

// Splits the lines between a block's markers into ours and the user's. The
// comments right above another table's header are that table's, as in any
// TOML file; the blank lines above them stay with our table.
void divide(std::string_view text, const CodexScan& scan, Span& s, size_t from, size_t to) {
  auto header = std::lower_bound(scan.headers.begin(), scan.headers.end(), from,
                                 [](const CodexHeader& h, size_t at) { return h.at < at; });
  bool inOurs = false;
  std::vector<Range> kept;
  for (size_t line = from; line < to;) {
    size_t next = text.find('\n', line);
    next = next == std::string_view::npos || next + 1 > to ? to : next + 1;
    for (; header != scan.headers.end() && header->at < next; ++header) {
      if (inOurs && !header->ours) {
        size_t keep = s.ours.size();
        for (size_t i = s.ours.size(); i > 0; --i) {
          const Range& r = s.ours[i - 1];
          if (commentLine(text, scan, r)) {
            keep = i - 1;
          } else if (!onlySpace(text.substr(r.first, r.second - r.first))) {
            break;
          }
        }
        kept.insert(kept.end(), s.ours.begin() + long(keep), s.ours.end());
        s.ours.resize(keep);
      }
      inOurs = header->ours;
    }
    (inOurs ? s.ours : kept).emplace_back(line, next);
    line = next;
  }
  auto blank = [&](const Range& r) { return onlySpace(text.substr(r.first, r.second - r.first)); };
  auto first = std::find_if_not(kept.begin(), kept.end(), blank);
  auto last = std::find_if_not(kept.rbegin(), std::make_reverse_iterator(first), blank).base();
  s.kept.assign(first, last);
}

// Markers are comments that open their line: the same words inside a string,
// or later in a comment, are the user's text. A marker counts only as one of
// a pair, a begin marker whose next marker is an end marker; a marker left
// without its pair is the user's comment.
std::vector<Span> findBlocks(std::string_view text, const CodexScan& scan) {
  std::vector<Marker> markers;
  for (const auto& [from, to] : scan.comments) {
    const size_t lineStart = lineStartOf(text, from);
    if (text.substr(lineStart, from - lineStart).find_first_not_of(" \t") != std::string_view::npos) continue;
    std::string_view comment = text.substr(from, to - from);
    if (comment.starts_with(kCodexBeginMarker)) markers.push_back({from, lineStart, to, true});
    if (comment.starts_with(kCodexEndMarker)) markers.push_back({from, lineStart, to, false});
  }
  std::vector<Span> blocks;
  for (size_t i = 0; i + 1 < markers.size(); ++i) {
    if (!markers[i].begin || markers[i + 1].begin) continue;
    Span block{markers[i].lineStart, markers[i].at, markers[i + 1].lineEnd, {}, {}};
    divide(text, scan, block, markers[i].lineEnd + 1, markers[i + 1].lineStart);
    blocks.push_back(std::move(block));
    ++i;
  }
  return blocks;
}

std::vector<Span> findBlocks(std::string_view text) { return findBlocks(text, scanCodex(text)); }

// Builds a text from pieces of another, keeping where each piece came from.
class Rewrite {
 public:
  explicit Rewrite(std::string_view source) : source_(source) {}
  void copy(size_t from, size_t to) {
    if (to <= from) return;
    out_.origin.push_back({out_.text.size(), from, to - from});
    out_.text.append(source_.substr(from, to - from));
  }
  void add(std::string_view s) { out_.text.append(s); }
  void trimLineEnds() {
    while (!out_.text.empty() && isLineEnd(out_.text.back())) out_.text.pop_back();
    while (!out_.origin.empty() && out_.origin.back().at >= out_.text.size()) out_.origin.pop_back();
    if (!out_.origin.empty()) {
      CodexPiece& last = out_.origin.back();
      last.size = std::min(last.size, out_.text.size() - last.at);
    }
  }
  bool empty() const { return out_.text.empty(); }
  CodexRest take() { return std::move(out_); }

 private:
  std::string_view source_;
  CodexRest out_;
};

// The lines each block leaves are joined by one line feed, whatever line ends
// the rest of the file uses: only the old blocks and their blank lines go.
// The user's lines found inside a block take its place, an empty line on
// either side of them.
CodexRest withoutBlocks(std::string_view text, const std::vector<Span>& blocks) {
  Rewrite out(text);
  size_t from = 0;
  for (const Span& s : blocks) {
    out.copy(from, s.lineStart);
    out.trimLineEnds();
    if (s.kept.empty()) {
      out.add("\n");
    } else if (!out.empty()) {
      out.add("\n\n");
    }
    for (const Range& r : s.kept) out.copy(r.first, r.second);
    for (from = s.end; from < text.size() && isLineEnd(text[from]);) ++from;
    if (!s.kept.empty() && from < text.size()) out.add("\n");
  }
  out.copy(from, text.size());
  return out.take();
}

bool insideOurTable(size_t at, const std::vector<Span>& blocks) {
  auto block = std::upper_bound(blocks.begin(), blocks.end(), at, [](size_t a, const Span& s) { return a < s.begin; });
  if (block == blocks.begin()) return false;
  const std::vector<Range>& ours = std::prev(block)->ours;
  auto line = std::upper_bound(ours.begin(), ours.end(), at, [](size_t a, const Range& r) { return a < r.first; });
  return line != ours.begin() && at < std::prev(line)->second;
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

CodexRest codexRest(std::string_view text) { return withoutBlocks(text, findBlocks(text)); }

std::string removeManagedBlocks(std::string_view text) { return codexRest(text).text; }

Result<std::string> codexRegistration(std::string_view content, const std::string& path, const std::string& serverPath,
                                      const std::vector<std::string>& args) {
  const CodexScan scan = scanCodex(content);
  const std::vector<Span> blocks = findBlocks(content, scan);
  // Codex refuses a file that defines the table twice, so one outside our
  // blocks' tables, in whatever spelling, stops registration.
  for (size_t at : scan.declarations) {
    if (insideOurTable(at, blocks)) continue;
    return errorf("codex MCP server \"" + std::string(kServerName) + "\" already exists outside the managed block" +
                  (blocks.empty() ? std::string() : " in " + path) +
                  "; remove or rename that table before registering Kestrova");
  }
  CodexRest next = withoutBlocks(content, blocks);
  if (Error e = pairsLeft(path, next.text, "registering")) return e;
  if (!onlySpace(next.text)) {
    if (next.text.back() != '\n') next.text += '\n';
    next.text += '\n';
  }
  next.text += codexBlock(serverPath, args);
  if (Error e = checkCodexConfig(path, content, next, serverPath, args)) return e;
  return std::move(next.text);
}

Result<std::string> codexUnregistration(std::string_view content, const std::string& path) {
  CodexRest rest = codexRest(content);
  if (Error e = pairsLeft(path, rest.text, "unregistering")) return e;
  if (Error e = checkCodexRemoval(path, content, rest)) return e;
  return std::move(rest.text);
}

AgentResult registerCodex(const std::string& home, const std::string& serverPath, const std::string& profile,
                          bool /*force*/) {
  const AgentFile file = codexFile(home);
  return rewriteAgentFile(file, [&](const std::string& content) -> Result<AgentEdit> {
    Result<std::string> next = codexRegistration(content, file.path, serverPath, serverArgsFor(profile));
    if (!next) return next.error();
    return rewriteTo(std::move(*next), "registered", true);
  });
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
  for (const Span& block : findBlocks(*content)) {
    std::string table;
    for (const Range& r : block.ours) table.append(*content, r.first, r.second - r.first);
    if (table.find(kCodexTableHeader) != std::string::npos && table.find(command) != std::string::npos &&
        table.find(argsLine) != std::string::npos) {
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
  const AgentFile file = codexFile(home);
  return rewriteAgentFile(file, [&](const std::string& content) -> Result<AgentEdit> {
    if (content.empty()) return leaveAsIs("absent");
    if (!hasManagedBlock(content)) {
      return leaveAsIs("not_managed", "no managed Kestrova block found");
    }
    Result<std::string> rest = codexUnregistration(content, file.path);
    if (!rest) return rest.error();
    return rewriteTo(std::move(*rest), "unregistered");
  });
}

}  // namespace ks::mcplifecycle
