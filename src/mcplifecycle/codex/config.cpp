#include "mcplifecycle/agent_config.h"

#include <algorithm>
#include <iterator>

#include "base/strings.h"
#include "json/json.h"
#include "mcplifecycle/agent_places.h"
#include "mcplifecycle/codex/scan.h"
#include "mcplifecycle/places_internal.h"

namespace ks::mcplifecycle {

std::string codexArgsLine(const std::vector<std::string>& args) {
  std::string line = "args = [";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += ", ";
    line += tomlString(args[i]);
  }
  return line + "]";
}

std::string codexBlock(const std::string& serverPath, const std::vector<std::string>& args,
                       std::string_view tablesBelow) {
  std::string out;
  for (const std::string& line :
       {std::string(kCodexBeginMarker), std::string(kCodexTableHeader), "command = " + tomlString(serverPath),
        codexArgsLine(args), std::string("enabled = true"), std::string("startup_timeout_sec = 90")}) {
    out += line;
    out += '\n';
  }
  if (!tablesBelow.empty()) {
    out += '\n';
    out += tablesBelow;
  }
  out += kCodexEndMarker;
  out += '\n';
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

// The first line starts after the byte order mark, which stays where it is.
size_t lineStartOf(std::string_view text, size_t at) {
  const size_t nl = at ? text.rfind('\n', at - 1) : std::string_view::npos;
  return nl == std::string_view::npos ? std::min(at, byteOrderMark(text)) : nl + 1;
}

// The file as TOML reads it, or, where it does not read, as lines: a reader
// that cannot tell a value from a table must not take the user's lines
// after an unclosed value of ours for part of it.
struct Reading {
  std::string_view text;
  const CodexScan& scan;
  bool reads = true;
};

const CodexHeader* headerAt(const CodexScan& scan, size_t at) {
  auto h = std::lower_bound(scan.headers.begin(), scan.headers.end(), at,
                            [](const CodexHeader& x, size_t a) { return x.at < a; });
  return h != scan.headers.end() && h->at == at ? &*h : nullptr;
}

// Whether the line holds nothing but a comment.
bool commentLine(const Reading& in, const Range& line) {
  const size_t first = in.text.find_first_not_of(" \t", line.first);
  if (first >= line.second) return false;
  if (!in.reads) return in.text[first] == '#';
  auto c = std::lower_bound(in.scan.comments.begin(), in.scan.comments.end(), first,
                            [](const Range& r, size_t at) { return r.first < at; });
  return c != in.scan.comments.end() && c->first == first;
}

// Of the lines at the end of `lines`, the comments right above what follows
// and the blank lines among them: where a run of our lines gives them back.
size_t trailingComments(const Reading& in, const std::vector<Range>& lines) {
  size_t keep = lines.size();
  for (size_t i = lines.size(); i > 0; --i) {
    const Range& r = lines[i - 1];
    if (commentLine(in, r)) {
      keep = i - 1;
    } else if (!onlySpace(in.text.substr(r.first, r.second - r.first))) {
      break;
    }
  }
  return keep;
}

// Splits the lines between a block's markers into ours and the user's. The
// comments right above another table's header are that table's, as in any
// TOML file; the blank lines above them stay with our table. In a file that
// does not read, our table is its header's line up to the next line that
// opens with a bracket, whatever that bracket opens.
void divide(const Reading& in, Span& s, size_t from, size_t to) {
  std::string_view text = in.text;
  auto header = std::lower_bound(in.scan.headers.begin(), in.scan.headers.end(), from,
                                 [](const CodexHeader& h, size_t at) { return h.at < at; });
  bool inOurs = false;
  std::vector<Range> kept;
  auto leave = [&](bool ours) {
    if (inOurs && !ours) {
      const size_t keep = trailingComments(in, s.ours);
      kept.insert(kept.end(), s.ours.begin() + long(keep), s.ours.end());
      s.ours.resize(keep);
    }
    inOurs = ours;
  };
  for (size_t line = from; line < to;) {
    size_t next = text.find('\n', line);
    next = next == std::string_view::npos || next + 1 > to ? to : next + 1;
    if (in.reads) {
      for (; header != in.scan.headers.end() && header->at < next; ++header) leave(header->ours);
    } else if (const size_t first = text.find_first_not_of(" \t", line); first < next && text[first] == '[') {
      const CodexHeader* h = headerAt(in.scan, first);
      leave(h && h->ours && !h->below);
    }
    (inOurs ? s.ours : kept).emplace_back(line, next);
    line = next;
  }
  auto blank = [&](const Range& r) { return onlySpace(text.substr(r.first, r.second - r.first)); };
  auto first = std::find_if_not(kept.begin(), kept.end(), blank);
  auto last = std::find_if_not(kept.rbegin(), std::make_reverse_iterator(first), blank).base();
  s.kept.assign(first, last);
}

// Markers are comments alone on their line, white space either side: the
// same words inside a string, later in a comment or with more after them are
// the user's text. A marker counts only as one of a pair, a begin marker
// whose next marker is an end marker; a marker left without its pair is the
// user's comment.
std::vector<Span> findBlocks(const Reading& in) {
  std::string_view text = in.text;
  std::vector<Marker> markers;
  for (const auto& [from, to] : in.scan.comments) {
    const size_t lineStart = lineStartOf(text, from);
    if (text.substr(lineStart, from - lineStart).find_first_not_of(" \t") != std::string_view::npos) continue;
    std::string_view comment = text.substr(from, to - from);
    comment.remove_suffix(comment.size() - (comment.find_last_not_of(" \t\r") + 1));
    if (comment == kCodexBeginMarker) markers.push_back({from, lineStart, to, true});
    if (comment == kCodexEndMarker) markers.push_back({from, lineStart, to, false});
  }
  std::vector<Span> blocks;
  for (size_t i = 0; i + 1 < markers.size(); ++i) {
    if (!markers[i].begin || markers[i + 1].begin) continue;
    Span block{markers[i].lineStart, markers[i].at, markers[i + 1].lineEnd, {}, {}};
    divide(in, block, markers[i].lineEnd + 1, markers[i + 1].lineStart);
    blocks.push_back(std::move(block));
    ++i;
  }
  return blocks;
}

// Where only the markers matter, not which lines between them are ours.
std::vector<Span> findBlocks(std::string_view text) {
  const CodexScan scan = scanCodex(text);
  return findBlocks(Reading{text, scan});
}

// The tables below ours (mcp_servers.kestrova.env and the like) outside the
// blocks: left without our table, they would declare a server without a
// command, which Codex refuses to start with. Each runs from its header's
// line to the next table that is not ours or the next block, less the
// comments above what follows and the blank lines at its end.
std::vector<Span> tablesBelowOurs(const Reading& in, const std::vector<Span>& blocks) {
  std::string_view text = in.text;
  std::vector<Span> out;
  auto block = blocks.begin();
  const std::vector<CodexHeader>& headers = in.scan.headers;
  for (size_t i = 0; i < headers.size();) {
    const CodexHeader& h = headers[i];
    while (block != blocks.end() && block->end <= h.at) ++block;
    const bool insideBlock = block != blocks.end() && block->lineStart <= h.at;
    if (!h.below || insideBlock) {
      ++i;
      continue;
    }
    const size_t limit = block == blocks.end() ? text.size() : block->lineStart;
    size_t j = i + 1;
    while (j < headers.size() && headers[j].below && headers[j].at < limit) ++j;
    const size_t stop = j < headers.size() && headers[j].at < limit ? lineStartOf(text, headers[j].at) : limit;
    Span s;
    s.lineStart = lineStartOf(text, h.at);
    std::vector<Range> lines;
    for (size_t line = s.lineStart; line < stop;) {
      size_t next = text.find('\n', line);
      next = next == std::string_view::npos || next + 1 > stop ? stop : next + 1;
      lines.emplace_back(line, next);
      line = next;
    }
    lines.resize(trailingComments(in, lines));
    while (lines.size() > 1 && onlySpace(text.substr(lines.back().first, lines.back().second - lines.back().first))) {
      lines.pop_back();
    }
    s.begin = h.at;
    s.end = lines.back().second;
    while (s.end > s.lineStart && isLineEnd(text[s.end - 1])) --s.end;
    s.ours = std::move(lines);
    out.push_back(std::move(s));
    i = j;
  }
  return out;
}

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
  // The line ends at the end of the text so far: the first of them, as the
  // last line holds it, and whether they hold a blank line.
  std::pair<std::string_view, bool> lineEnds() const {
    const std::string& t = out_.text;
    size_t from = t.size();
    while (from > 0 && isLineEnd(t[from - 1])) --from;
    const bool blank = std::count(t.begin() + long(from), t.end(), '\n') > 1;
    return {t.compare(from, 2, "\r\n") == 0 ? "\r\n" : "\n", blank};
  }
  void trimLineEnds() {
    while (!out_.text.empty() && isLineEnd(out_.text.back())) out_.text.pop_back();
    while (!out_.origin.empty() && out_.origin.back().at >= out_.text.size()) out_.origin.pop_back();
    if (!out_.origin.empty()) {
      CodexPiece& last = out_.origin.back();
      last.size = std::min(last.size, out_.text.size() - last.at);
    }
  }
  bool empty() const { return out_.text.empty(); }
  std::string_view text() const { return out_.text; }
  CodexRest take() { return std::move(out_); }

 private:
  std::string_view source_;
  CodexRest out_;
};

// Each block goes with the blank lines around it; the line before it keeps
// its own line end, and where the user's lines go on after the block, one
// blank line stays between them if there was one on either side of it. So a
// registration taken out again leaves the user's bytes as they were. The
// user's lines found inside a block take its place, an empty line on either
// side of them. A block that ends the file without a line end was written
// into a file that ended without one (or the user made it end so), and
// leaves the file ending without one.
CodexRest withoutBlocks(std::string_view text, const std::vector<Span>& blocks) {
  Rewrite out(text);
  size_t from = 0;
  const bool endsWithoutLineEnd = !blocks.empty() && blocks.back().end == text.size();
  for (const Span& s : blocks) {
    out.copy(from, s.lineStart);
    const auto [lineEnd, blankBefore] = out.lineEnds();
    out.trimLineEnds();
    size_t after = s.end;
    for (; after < text.size() && isLineEnd(text[after]);) ++after;
    const bool blankAfter = std::count(text.begin() + long(s.end), text.begin() + long(after), '\n') > 1;
    const bool more = after < text.size();
    if (s.kept.empty()) {
      const bool first = out.empty();
      out.add(lineEnd);
      if (more && !first && (blankBefore || blankAfter)) out.add(lineEnd);
    } else if (!out.empty()) {
      out.add(lineEnd);
      out.add(lineEnd);
    }
    for (const Range& r : s.kept) out.copy(r.first, r.second);
    from = after;
    if (!s.kept.empty() && more) out.add(lineEnd);
  }
  out.copy(from, text.size());
  if (endsWithoutLineEnd && !onlySpace(out.text().substr(byteOrderMark(out.text())))) out.trimLineEnds();
  return out.take();
}

// The tables below ours inside the blocks ([mcp_servers.kestrova.env] and
// the like), each line as it is: what the user set on our server, which a
// registration carries into the new block. Only in a file that reads: in
// one that does not, they are no part of our table and stay where they are.
std::string tablesBelowOursInside(const Reading& in, const std::vector<Span>& blocks) {
  std::string out;
  if (!in.reads) return out;
  const std::vector<CodexHeader>& headers = in.scan.headers;
  for (const Span& s : blocks) {
    bool below = false;
    auto h = headers.begin();
    for (const Range& line : s.ours) {
      h = std::lower_bound(h, headers.end(), line.first, [](const CodexHeader& x, size_t at) { return x.at < at; });
      if (h != headers.end() && h->at < line.second) below = h->below;
      if (below) out.append(in.text.substr(line.first, line.second - line.first));
    }
  }
  while (!out.empty() && isLineEnd(out.back())) out.pop_back();
  if (!out.empty()) out += '\n';
  return out;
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

Error depthFault(const std::string& path, std::string_view text, const CodexScan& scan) {
  if (!scan.tooDeep()) return {};
  const size_t line = 1 + size_t(std::count(text.begin(), text.begin() + long(scan.tooDeepAt), '\n'));
  return errorf("codex config " + path + " nests tables and arrays more than " + std::to_string(kMaxCodexDepth) +
                " levels deep at line " + std::to_string(line) + ", more than ks reads; the file was left as it was");
}

// A text too deep to read has been refused before anything reads it whole.
Reading reading(std::string_view text, const CodexScan& scan) {
  return Reading{text, scan, !scan.tooDeep() && codexReadsAsTOML(text)};
}

}  // namespace

std::vector<std::string_view> managedBlocks(std::string_view text) {
  std::vector<std::string_view> out;
  for (const Span& s : findBlocks(text)) out.push_back(text.substr(s.begin, s.end - s.begin));
  return out;
}

bool hasManagedBlock(std::string_view text) { return !findBlocks(text).empty(); }

bool codexTableExists(std::string_view text) { return !scanCodex(text).declarations.empty(); }

Error codexDepthFault(const std::string& path, std::string_view text) {
  return depthFault(path, text, scanCodex(text));
}

CodexRest codexRest(std::string_view text) {
  const CodexScan scan = scanCodex(text);
  return withoutBlocks(text, findBlocks(reading(text, scan)));
}

std::string removeManagedBlocks(std::string_view text) { return codexRest(text).text; }

namespace {

// The text without the lines of `drops` (in the order of their lines).
std::string withoutLines(std::string_view text, const std::vector<CodexDrop>& drops) {
  std::string out;
  out.reserve(text.size());
  auto drop = drops.begin();
  size_t line = 1;
  for (size_t at = 0; at < text.size(); ++line) {
    size_t next = text.find('\n', at);
    next = next == std::string_view::npos ? text.size() : next + 1;
    while (drop != drops.end() && drop->lastLine < line) ++drop;
    if (drop == drops.end() || line < drop->firstLine) out.append(text.substr(at, next - at));
    at = next;
  }
  return out;
}

}  // namespace

Result<std::string> codexRegistration(std::string_view given, const std::string& path, const std::string& serverPath,
                                      const std::vector<std::string>& args, std::vector<CodexDrop>* dropped) {
  if (Error e = depthFault(path, given, scanCodex(given))) return e;
  // A setting of our tools that Codex refuses would have it refuse all of
  // its configuration: its lines go before anything else is judged.
  std::vector<CodexDrop> drops = codexToolDrops(given);
  const std::string kept = drops.empty() ? std::string() : withoutLines(given, drops);
  const std::string_view content = drops.empty() ? given : std::string_view(kept);
  if (dropped) *dropped = std::move(drops);
  const CodexScan scan = scanCodex(content);
  const Reading in = reading(content, scan);
  const std::vector<Span> blocks = findBlocks(in);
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
  // A file that ends without a line end keeps ending without one, at the end
  // marker, so that unregistering can give it back so.
  bool withoutLineEnd = false;
  if (!onlySpace(std::string_view(next.text).substr(byteOrderMark(next.text)))) {
    withoutLineEnd = next.text.back() != '\n';
    if (withoutLineEnd) next.text += '\n';
    next.text += '\n';
  }
  next.text += codexBlock(serverPath, args, tablesBelowOursInside(in, blocks));
  if (withoutLineEnd) next.text.pop_back();
  if (Error e = checkCodexConfig(path, content, next, serverPath, args)) return e;
  return std::move(next.text);
}

Result<std::string> codexUnregistration(std::string_view content, const std::string& path) {
  const CodexScan scan = scanCodex(content);
  if (Error e = depthFault(path, content, scan)) return e;
  const Reading in = reading(content, scan);
  std::vector<Span> spans = findBlocks(in);
  // Only from a file that reads: in one that does not, no line outside our
  // table goes. A server of the user's own outside the blocks keeps them.
  const bool userServer = std::any_of(scan.declarations.begin(), scan.declarations.end(),
                                      [&](size_t at) { return !insideOurTable(at, spans); });
  if (in.reads && !userServer) {
    std::vector<Span> below = tablesBelowOurs(in, spans);
    std::vector<Span> all;
    all.reserve(spans.size() + below.size());
    std::merge(std::make_move_iterator(spans.begin()), std::make_move_iterator(spans.end()),
               std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()), std::back_inserter(all),
               [](const Span& a, const Span& b) { return a.lineStart < b.lineStart; });
    spans = std::move(all);
  }
  CodexRest rest = withoutBlocks(content, spans);
  if (Error e = pairsLeft(path, rest.text, "unregistering")) return e;
  if (Error e = checkCodexRemoval(path, content, rest)) return e;
  return std::move(rest.text);
}

AgentResult registerCodex(const std::string& home, const std::string& serverPath, const std::string& profile,
                          bool /*force*/) {
  const AgentFile file = codexFile(home);
  // Of the last read of the file, the one written.
  std::vector<CodexDrop> dropped;
  AgentResult r = rewriteAgentFile(file, [&](const std::string& content) -> Result<AgentEdit> {
    Result<std::string> next = codexRegistration(content, file.path, serverPath, serverArgsFor(profile), &dropped);
    if (!next) return next.error();
    return rewriteTo(std::move(*next), "registered", true);
  });
  if (r.error) return r;
  for (const CodexDrop& d : dropped)
    r.warnings += escapeControls("warning: dropped " + d.key + " from " + file.path +
                                 ": codex refuses its whole configuration over " + (d.over.empty() ? "it" : d.over) +
                                 " (" + d.why + ")") +
                  "\n";
  return r;
}

namespace {

// The server our table starts, as registration writes it: a command line
// whose value is a basic string, which reads as JSON. "" for another form.
std::string blockCommand(std::string_view table) {
  constexpr std::string_view kCommand = "\ncommand = ";
  const size_t at = table.find(kCommand);
  if (at == std::string_view::npos) return {};
  std::string_view value = table.substr(at + kCommand.size());
  value = trimView(value.substr(0, value.find('\n')));
  Result<json::Value> text = json::parse(value);
  return text && text->isString() ? std::string(text->str()) : std::string();
}

}  // namespace

std::string codexCommand(const std::string& home) {
  Result<std::string> content = readOptionalFile(codexConfigPath(home));
  if (!content) return {};
  const CodexScan scan = scanCodex(*content);
  if (depthFault({}, *content, scan)) return {};
  for (const Span& block : findBlocks(Reading{*content, scan})) {
    std::string table;
    for (const Range& r : block.ours) table.append(*content, r.first, r.second - r.first);
    if (table.find(kCodexTableHeader) != std::string::npos) return blockCommand(table);
  }
  // No block holds our table (Codex's own `mcp add` rewrote it without its
  // begin marker, or it was written by hand): Codex starts what the table
  // says all the same.
  Result<std::vector<std::string>> commands = codexServerCommands(codexConfigPath(home), *content);
  return commands && !commands->empty() ? commands->front() : std::string();
}

AgentReport inspectCodex(const std::string& home, const std::string& serverPath, const std::string& profile) {
  return inspectCodex(home, serverPath, profile, Env::fromMap({}, ""));
}

AgentReport inspectCodex(const std::string& home, const std::string& serverPath, const std::string& profile,
                         const Env& env) {
  AgentReport rep;
  rep.configPath = codexConfigPath(home);
  Result<std::string> content = readOptionalFile(rep.configPath);
  if (!content) {
    rep.status = "error";
    rep.message = content.error().message();
    return rep;
  }
  const CodexScan scan = scanCodex(*content);
  if (Error e = depthFault(rep.configPath, *content, scan)) {
    rep.status = "error";
    rep.message = e.message();
    return rep;
  }
  const std::string command = tomlString(serverPath);
  const std::string argsLine = codexArgsLine(serverArgsFor(profile));
  bool managed = false;
  for (const Span& block : findBlocks(Reading{*content, scan})) {
    std::string table;
    for (const Range& r : block.ours) table.append(*content, r.first, r.second - r.first);
    if (table.find(kCodexTableHeader) == std::string::npos) continue;
    managed = true;
    if (table.find(command) != std::string::npos && table.find(argsLine) != std::string::npos) {
      rep.status = "registered";
      rep.registered = true;
      return rep;
    }
  }
  // Our table, its command changed by hand, starts what Codex makes of the
  // whole table (a [mcp_servers.kestrova.env] after the block too): a
  // relative command read from its `cwd` (else the folder Codex runs in), a
  // bare name looked up on the PATH its `env` sets (else the run's).
  if (Result<std::vector<RawEntry>> entries = managed ? codexServerEntries(rep.configPath, *content)
                                                      : Result<std::vector<RawEntry>>(std::vector<RawEntry>{})) {
    for (const RawEntry& e : *entries) {
      if (e.name != kServerName || !startsOurs("codex", e, "", env, serverPath, serverArgsFor(profile))) continue;
      rep.status = "registered";
      rep.registered = true;
      return rep;
    }
  }
  rep.status = "not_registered";
  const std::vector<std::string> starts = codexServerWords(*content);
  rep.message =
      starts.empty() ? std::string() : startsAnotherServer("Codex mcp_servers.kestrova", starts, serverPath, profile);
  if (rep.message.empty()) rep.message = "missing managed Codex MCP table or server path";
  return rep;
}

AgentResult unregisterCodex(const std::string& home) {
  const AgentFile file = codexFile(home);
  return rewriteAgentFile(file, [&](const std::string& content) -> Result<AgentEdit> {
    if (content.empty()) return leaveAsIs("absent");
    if (Error e = codexDepthFault(file.path, content)) return e;
    if (!hasManagedBlock(content)) {
      return leaveAsIs("not_managed", "no managed Kestrova block found");
    }
    Result<std::string> rest = codexUnregistration(content, file.path);
    if (!rest) return rest.error();
    return rewriteTo(std::move(*rest), "unregistered");
  });
}

}  // namespace ks::mcplifecycle
