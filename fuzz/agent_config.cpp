// The readers of the agents' files and of --agent on any text: the managed
// Codex blocks (marker pairs) are found, removed and written again
// consistently, every line but ours survives, what registration writes means
// what the file meant, a table the scan finds is one TOML finds too, a text
// nested too deep is refused by both writers, and an agent list is refused
// or gives known agents once each.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/lifecycle.h"
#include "mcplifecycle/codex/toml_reader.h"

using namespace ks::mcplifecycle;

namespace {

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The line ends each join leaves are a line feed alone.
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && line.front() == '\r') line.remove_prefix(1);
    out.push_back(line);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return out;
}

// Lines of the text outside its blocks survive in order, blank lines aside;
// and no line of the rest is new.
void linesOutsideSurvive(std::string_view text, const std::vector<std::string_view>& blocks, std::string_view rest) {
  std::vector<std::string_view> outside;
  size_t from = 0;
  for (std::string_view b : blocks) {
    const size_t at = size_t(b.data() - text.data());
    const size_t lineStart = at ? text.rfind('\n', at - 1) + 1 : 0;  // npos + 1 is 0
    for (std::string_view l : lines(text.substr(from, lineStart - from))) outside.push_back(l);
    from = at + b.size();
  }
  for (std::string_view l : lines(text.substr(from))) outside.push_back(l);
  const std::vector<std::string_view> all = lines(text);
  const std::vector<std::string_view> left = lines(rest);
  size_t i = 0;
  for (std::string_view l : left) {
    if (!l.empty() && std::find(all.begin(), all.end(), l) == all.end()) std::abort();
    while (i < outside.size() && outside[i].empty()) ++i;
    if (i < outside.size() && outside[i] == l) ++i;
  }
  while (i < outside.size() && outside[i].empty()) ++i;
  if (i != outside.size()) std::abort();
}

// The document without our server, and without a table of servers that only
// ours made.
std::optional<toml::table> settings(std::string_view text) {
  toml::parse_result r = toml::parse(text);
  if (!r) return std::nullopt;
  toml::table t = std::move(r).table();
  if (toml::table* servers = t["mcp_servers"].as_table()) {
    servers->erase("kestrova");
    if (servers->empty()) t.erase("mcp_servers");
  }
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Each block is a begin marker up to the end of its end marker's line, the
  // blocks stand in order apart, and a text without one stays as it was.
  const std::vector<std::string_view> blocks = managedBlocks(text);
  const std::string rest = removeManagedBlocks(text);
  if (hasManagedBlock(text) == blocks.empty()) std::abort();
  if (blocks.empty() != (rest == text)) std::abort();
  const char* past = text.data();
  for (std::string_view b : blocks) {
    if (b.data() < past || b.data() + b.size() > text.data() + text.size()) std::abort();
    if (!b.starts_with(kCodexBeginMarker)) std::abort();
    const size_t lastLine = b.rfind('\n');
    if (b.find(kCodexEndMarker, lastLine == std::string_view::npos ? 0 : lastLine) == std::string_view::npos)
      std::abort();
    past = b.data() + b.size();
    if (past < text.data() + text.size() && *past != '\n') std::abort();
  }

  // A byte order mark stays where it is, and is no part of the first line.
  const size_t mark = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  if (mark && !rest.starts_with(std::string_view(text).substr(0, mark))) std::abort();
  linesOutsideSurvive(std::string_view(text).substr(mark), blocks, std::string_view(rest).substr(mark));

  // Too deep to read: both writers refuse it alike, and nothing reads it.
  if (ks::Error deep = codexDepthFault("config.toml", text)) {
    ks::Result<std::string> r = codexRegistration(text, "config.toml", "/opt/ks", {"mcp"});
    ks::Result<std::string> u = codexUnregistration(text, "config.toml");
    if (r || u || r.error().message() != deep.message() || u.error().message() != deep.message()) std::abort();
    return 0;
  }

  // Unregistering keeps what a file that reads meant, our server aside, and
  // leaves no block.
  if (ks::Result<std::string> u = codexUnregistration(text, "config.toml")) {
    if (hasManagedBlock(*u)) std::abort();
    if (text.find("nan") == std::string::npos) {
      if (std::optional<toml::table> before = settings(text)) {
        std::optional<toml::table> after = settings(*u);
        if (!after || *after != *before) std::abort();
      }
    }
  }

  const std::string server = "/opt/ks";
  const std::vector<std::string> args = serverArgsFor("dev");
  const std::string block = codexBlock(server, args);
  ks::Result<std::string> written = codexRegistration(text, "config.toml", server, args);
  if (written) {
    // The rest of the file first, byte for byte, then the block, found again
    // as the last block of the file; after a rest that ends without a line
    // end (a file that did), without the block's last line end.
    const std::string& w = *written;
    if (w.compare(0, rest.size(), rest) != 0) std::abort();
    const bool open = rest.find_first_not_of(" \t\r\n\f\v", mark) != std::string::npos && rest.back() != '\n';
    const std::string_view tail = std::string_view(block).substr(0, block.size() - (open ? 1 : 0));
    if (w.size() < tail.size() || w.compare(w.size() - tail.size(), tail.size(), tail) != 0) std::abort();
    const std::vector<std::string_view> found = managedBlocks(w);
    if (found.empty() || found.back() != std::string_view(block).substr(0, block.size() - 1)) std::abort();
    if (!codexTableExists(w)) std::abort();
    // Registration refuses a rest that still holds a pair of markers: the new
    // block is the file's one block, unregistering takes only it (and the
    // line ends before it), and a registration after the next one changes
    // nothing.
    if (hasManagedBlock(rest)) std::abort();
    if (found.size() != 1) std::abort();
    // Removing the block gives the rest back, up to how its last line ends:
    // with the user's own line end (CRLF stays CRLF), or with none where the
    // rest had none.
    const auto trimmed = [](std::string s) {
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
      return s;
    };
    const std::string removed = removeManagedBlocks(w);
    if (trimmed(removed) != trimmed(w.substr(0, w.size() - tail.size()))) std::abort();
    if (!trimmed(removed).empty() && (removed.back() == '\n') == open) std::abort();
    if (checkCodexRemoval("config.toml", w, codexRest(w))) std::abort();
    // What the file meant stays: every setting but our server's, in its
    // table with its value (NaN is no value equal to itself).
    if (text.find("nan") == std::string::npos) {
      if (std::optional<toml::table> before = settings(text)) {
        std::optional<toml::table> after = settings(w);
        std::optional<toml::table> unregistered = settings(removed);
        if (!after || !unregistered || *after != *before || *unregistered != *before) std::abort();
      }
    }
    ks::Result<std::string> again = codexRegistration(w, "config.toml", server, args);
    if (!again) std::abort();
    ks::Result<std::string> third = codexRegistration(*again, "config.toml", server, args);
    if (!third || *third != *again) std::abort();
  } else if (codexTableExists(rest)) {
    // What the scan takes for a second table, a TOML reader must refuse too.
    CodexRest withBlock = codexRest(text);
    withBlock.text += "\n" + block;
    if (!checkCodexConfig("config.toml", text, withBlock, server, args)) std::abort();
  }

  auto agents = ParseAgents(text);
  if (agents) {
    const auto& all = allAgents();
    if (agents->empty() || agents->size() > all.size()) std::abort();
    for (size_t i = 0; i < agents->size(); ++i) {
      if (std::find(all.begin(), all.end(), (*agents)[i]) == all.end()) std::abort();
      if (std::find(agents->begin(), agents->begin() + long(i), (*agents)[i]) != agents->begin() + long(i))
        std::abort();
    }
  }
  return 0;
}
