// Every group's command table against its partners: the usage table, the
// lifecycle inventory (and the paths the data leaves out of it), the group's
// help and the top-level help. A verb added to one and not the others fails
// here, naming what is missing where.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/strings.h"
#include "cli/command_table.h"
#include "cli/group.h"
#include "cli/harness.h"
#include "cli/help.h"
#include "lifecycleinventory/inventory.h"
#include "usage/usage_table.h"
#include "command_data.h"

namespace ks::cli {
namespace {

using Faults = std::vector<std::string>;

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

// What the table is checked against; the live data, or a made-up set for the
// test of the check itself.
struct Partners {
  std::vector<std::string> usagePaths;
  std::vector<std::string> inventoryNames;  // "ks workflow list"
  // The paths the inventory leaves out, each with every path under it
  // (kind "-" in the data).
  std::vector<std::string> leftOut;
  // Text of the help writer of each table's path, by path.
  std::string (*groupHelp)(std::string_view path) = nullptr;
  std::string topLevelHelp;
};

std::string helpOf(std::string_view path) {
  HelpWriter w = helpWriterFor(path);
  if (w == nullptr) return "";
  std::ostringstream out;
  w(out);
  return out.str();
}

Partners livePartners() {
  Partners p;
  for (const usage::Row& r : usage::Rows()) p.usagePaths.emplace_back(r.path);
  for (const std::string& n : lifecycleinventory::LifecycleOperationNames()) p.inventoryNames.push_back(n);
  for (const test::CommandLine& l : test::commandLines())
    if (l.kind == "-") p.leftOut.push_back(l.path);
  p.groupHelp = helpOf;
  std::ostringstream top;
  writeHelp(top);
  p.topLevelHelp = top.str();
  return p;
}

// The words of `path` after the table's own path, or none when `path` is not
// under it.
std::vector<std::string> wordsUnder(const CommandTable& t, const std::string& path) {
  const std::string prefix = std::string(t.path) + " ";
  if (path.compare(0, prefix.size(), prefix) != 0) return {};
  return split(path.substr(prefix.size()), ' ');
}

// Whether `path` is `top` or a path under it.
bool under(const std::string& path, const std::string& top) {
  return path == top || path.compare(0, top.size() + 1, top + " ") == 0;
}

// A verb with no verbs of its own is an operation: it has its inventory row
// ("ks <path>", or rows naming a flag as well: "ks run list --workflow"),
// unless the data leaves its path out.
void checkInventoryRow(const std::string& path, const std::string& entry, const Partners& p, Faults& faults) {
  for (const std::string& n : p.inventoryNames)
    if (n.compare(0, 3, "ks ") == 0 && under(n.substr(3), path)) return;
  for (const std::string& top : p.leftOut)
    if (under(path, top)) return;
  faults.push_back(entry + ": no inventory row \"ks " + path + "\" (give its data line a kind, or - to leave it out)");
}

// Prose ends a command with its sentence: "poll with ks memory status."
std::string withoutPunctuation(std::string word) {
  while (!word.empty() && std::string_view(".,;:`')").find(word.back()) != std::string_view::npos) word.pop_back();
  return word;
}

// A word as it may name a verb: without the sentence's punctuation, and an
// optional verb "[serve]" as the verb.
std::string verbWord(const std::string& raw) {
  std::string w = withoutPunctuation(raw);
  if (w.size() > 2 && w.front() == '[' && w.back() == ']') w = w.substr(1, w.size() - 2);
  return w;
}

// Follows `words` down the table and its verbs' tables, a word "a|b" naming
// alternatives of one table; reports each word no table names. `what` says
// where the words came from. A table of flags only takes no verbs, "help"
// asks for a command's help wherever it stands, and after a path that runs
// on its own ("ks git branches") prose may go on: there only a list "a|b"
// must be verbs.
void walk(const CommandTable& t, const std::vector<std::string>& words, const std::string& what, Faults& faults) {
  const CommandTable* table = &t;
  for (const std::string& raw : words) {
    const std::string w = verbWord(raw);
    if (w.empty() || w[0] == '-' || w[0] == '<' || w[0] == '[' || w[0] == '(' || w[0] == '|') return;
    if (table->flagsOnly != nullptr || w == "help") return;
    if (table->bareRun != nullptr && w.find('|') == std::string::npos && findCommand(*table, w) == nullptr) return;
    const Command* c = nullptr;
    for (const std::string& alt : split(w, '|')) {
      c = findCommand(*table, alt);
      if (c == nullptr) {
        faults.push_back(what + ": no entry \"" + alt + "\" in the command table of \"" + std::string(table->path) +
                         "\"");
      }
    }
    if (c == nullptr || c->sub == nullptr || w.find('|') != std::string::npos) return;
    table = c->sub;
  }
}

// One table and its verbs' tables: each entry's handler and usage row, and
// the table's help, when it has a help writer.
void checkTable(const CommandTable& t, const Partners& p, Faults& faults) {
  const std::string path(t.path);
  if (t.flagsOnly != nullptr && !t.commands.empty()) {
    faults.push_back("command table of \"" + path + "\": takes flags only, so no entry is ever run");
  }
  for (const Command& c : t.commands) {
    const std::string entry = "command table of \"" + path + "\", entry \"" + std::string(c.word) + "\"";
    if (c.run == nullptr) faults.push_back(entry + ": no handler");
    if (!c.usage.empty()) {
      if (c.usage != path + " " + std::string(c.word)) {
        faults.push_back(entry + ": its usage path \"" + std::string(c.usage) + "\" is not its own");
      }
      bool found = false;
      for (const std::string& u : p.usagePaths) found = found || u == c.usage;
      if (!found) faults.push_back(entry + ": no usage row \"" + std::string(c.usage) + "\"");
    }
    if (c.sub == nullptr) checkInventoryRow(path + " " + std::string(c.word), entry, p, faults);
    if (c.sub != nullptr) {
      if (c.sub->path != path + " " + std::string(c.word)) {
        faults.push_back(entry + ": its verbs' table is for \"" + std::string(c.sub->path) + "\"");
      }
      checkTable(*c.sub, p, faults);
    }
  }
  const std::string help = p.groupHelp(t.path);
  if (help.empty()) return;
  // The help names each verb in a line of its own: a command line "ks <path>
  // <verb> ..." or a list "ks <path> a|b|c", indented or after "usage: ", or
  // an indented line opening with the verb ("  login   Run ..."); and it
  // names no verb the table lacks. The usage line built from the table does
  // not count, as it names every verb by itself. A help of prose alone, whose
  // only list of the verbs is that usage line ("ks instance -h"), is left to
  // it.
  const std::string lead = "ks " + path + " ";
  const std::string generated = t.usageLine.empty() ? usageLine(t) : std::string();
  std::vector<std::string> named;
  for (const std::string& line : split(help, '\n')) {
    if (line == generated) continue;
    for (std::size_t at = line.find(lead); at != std::string::npos; at = line.find(lead, at + 1)) {
      const std::vector<std::string> words = split(line.substr(at + lead.size()), ' ');
      if (words.empty()) continue;
      walk(t, words, "help of \"" + path + "\" line \"" + line + "\"", faults);
    }
    std::string_view start = line;
    start.remove_prefix(std::min(start.find_first_not_of(' '), start.size()));
    const bool indented = start.size() < line.size();
    const bool usage = !indented && start.substr(0, 7) == "usage: ";
    if (usage) start.remove_prefix(7);
    if ((indented || usage) && start.substr(0, lead.size()) == lead) {
      start.remove_prefix(lead.size());
      for (const std::string& v : split(verbWord(std::string(start.substr(0, start.find(' ')))), '|'))
        named.push_back(v);
    } else if (indented) {
      named.push_back(verbWord(std::string(start.substr(0, start.find(' ')))));
    }
  }
  bool lists = false;
  for (const Command& c : t.commands)
    for (const std::string& v : named) lists = lists || v == c.word;
  if (!lists) return;
  for (const Command& c : t.commands) {
    if (c.unlisted) continue;
    bool found = false;
    for (const std::string& v : named) found = found || v == c.word;
    if (!found) faults.push_back("help of \"" + path + "\": no line names \"" + std::string(c.word) + "\"");
  }
}

// A group's table: its entries, then every usage and inventory row under it
// walked down the tables.
void checkGroupTable(const CommandTable& t, const Partners& p, Faults& faults) {
  checkTable(t, p, faults);
  for (const std::string& u : p.usagePaths) walk(t, wordsUnder(t, u), "usage row \"" + u + "\"", faults);
  for (const std::string& n : p.inventoryNames) {
    if (n.compare(0, 3, "ks ") == 0) walk(t, wordsUnder(t, n.substr(3)), "inventory row \"" + n + "\"", faults);
  }
}

// The top-level help lists a group's verbs as "  <group> a|b|c ..."; every
// one of them must be a verb of the table.
void checkTopLevel(const CommandTable& t, const Partners& p, Faults& faults) {
  const std::string lead = "  " + std::string(t.path) + " ";
  for (const std::string& line : split(p.topLevelHelp, '\n')) {
    if (line.compare(0, lead.size(), lead) != 0) continue;
    walk(t, split(line.substr(lead.size()), ' '), "top-level help line \"" + line + "\"", faults);
  }
}

std::string joined(const Faults& faults) {
  std::string all;
  for (const std::string& f : faults) all += f + "\n";
  return all;
}

TEST(CommandTables, EveryEntryUsageRowInventoryRowAndHelpLineHasItsPartners) {
  const Partners p = livePartners();
  Faults faults;
  int tables = 0;
  for (const Group* g : groups()) {
    if (g->commands == nullptr) continue;
    ++tables;
    EXPECT_EQ(g->commands->path, g->word);
    checkGroupTable(*g->commands, p, faults);
    checkTopLevel(*g->commands, p, faults);
  }
  EXPECT_GT(tables, 0);
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

int noRun(const Context&, const Words&, std::ostream&, std::ostream&) { return 0; }

// What a bare path prints names its verbs in its usage line ("usage: ks
// <path> a|b|c", as a plain line or an error object): each listed verb but
// those the bare answer leaves out, and none the table lacks. An answer
// without that line (`ks surface` prints the whole surface) names none.
void checkBareAnswer(const CommandTable& t, const std::string& printed, Faults& faults) {
  const std::string lead = "usage: ks " + std::string(t.path) + " ";
  std::vector<std::string> named;
  std::string text = printed;
  for (const json::Value& d : test::documents(printed))
    if (d.isObject() && d.has("error")) text += "\n" + d.getString("error");
  for (const std::string& line : split(text, '\n')) {
    if (line.compare(0, lead.size(), lead) != 0) continue;
    const std::string list = line.substr(lead.size(), line.find(' ', lead.size()) - lead.size());
    walk(t, {list}, "bare \"ks " + std::string(t.path) + "\"", faults);
    for (const std::string& v : split(list, '|')) named.push_back(v);
  }
  if (named.empty()) return;
  for (const Command& c : t.commands) {
    if (c.unlisted || c.leftOutOfBare) continue;
    bool found = false;
    for (const std::string& v : named) found = found || v == c.word;
    if (!found)
      faults.push_back("bare \"ks " + std::string(t.path) + "\": its usage line lacks \"" + std::string(c.word) + "\"");
  }
}

// Each table that answers a bare path (not one that runs on its own or takes
// flags only), and the tables of its verbs, run as the command line.
void checkBareAnswers(const CommandTable& t, test::CliHarness& h, Faults& faults) {
  if (t.bareRun == nullptr && t.flagsOnly == nullptr) {
    test::RunResult r = h.run(split(std::string(t.path), ' '));
    checkBareAnswer(t, r.out + r.err, faults);
  }
  for (const Command& c : t.commands)
    if (c.sub != nullptr) checkBareAnswers(*c.sub, h, faults);
}

// A verb added to a table reaches the answer to its bare path, and a group
// added gets its line in the top-level help.
TEST(CommandTables, BareAnswersNameEveryVerbAndTheTopLevelHelpEveryGroup) {
  test::CliHarness h;
  Faults faults;
  for (const Group* g : groups())
    if (g->commands != nullptr) checkBareAnswers(*g->commands, h, faults);
  const std::string top = livePartners().topLevelHelp;
  for (const Group* g : groups()) {
    const std::string lead = "\n  " + std::string(g->word);
    bool found = false;
    for (std::size_t at = top.find(lead); at != std::string::npos && !found; at = top.find(lead, at + 1)) {
      const char next = at + lead.size() < top.size() ? top[at + lead.size()] : '\n';
      found = next == ' ' || next == '\n';
    }
    if (!found) faults.push_back("top-level help: no line names the group \"" + std::string(g->word) + "\"");
  }
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

TEST(CommandTables, TheBareCheckNamesAMissingVerb) {
  static const CommandTable pets{.path = "pets",
                                 .commands = {{"feed", noRun},
                                              {"walk", noRun},
                                              {.word = "groom", .run = noRun, .leftOutOfBare = true},
                                              {.word = "hide", .run = noRun, .unlisted = true}}};
  EXPECT_EQ(bareUsageLineOf(pets), "usage: ks pets feed|walk");
  EXPECT_EQ(usageLine(pets), "usage: ks pets feed|walk|groom");
  Faults faults;
  checkBareAnswer(pets, "{\n  \"error\": \"usage: ks pets feed|walk\"\n}\n", faults);
  checkBareAnswer(pets, "usage: ks pets walk|fly <pet>\n", faults);
  checkBareAnswer(pets, "{\"overview\": 1}\n", faults);
  const Faults want = {
      "bare \"ks pets\": no entry \"fly\" in the command table of \"pets\"",
      "bare \"ks pets\": its usage line lacks \"feed\"",
  };
  EXPECT_EQ(joined(faults), joined(want));
}

// README's table of the command groups, rows "| `ks <group>` | a, b, c | ... |":
// each group one row, whose verbs are exactly those its usage line lists.
void checkReadmeGroups(const std::string& readme, const std::vector<const Group*>& live, Faults& faults) {
  std::map<std::string, std::vector<std::string>> rows;
  for (const std::string& line : split(readme, '\n')) {
    if (line.compare(0, 6, "| `ks ") != 0) continue;
    const std::vector<std::string> cells = split(line, '|');  // "", " `ks x` ", " a, b ", ...
    const std::string name = trim(cells[1]);
    if (cells.size() < 4 || name.size() < 5 || name.back() != '`') {
      faults.push_back("README: a group row without its verbs column: " + line);
      continue;
    }
    const std::string group = name.substr(4, name.size() - 5);
    std::vector<std::string> verbs;
    for (const std::string& v : split(cells[2], ','))
      if (const std::string w = std::string(trim(v)); !w.empty()) verbs.push_back(w);
    if (!rows.emplace(group, verbs).second) faults.push_back("README: two rows name the group \"" + group + "\"");
  }
  for (const Group* g : live) {
    const std::string word(g->word);
    auto row = rows.find(word);
    if (row == rows.end()) {
      faults.push_back("README: no row of the group table names \"" + word + "\"");
      continue;
    }
    std::vector<std::string> listed;
    if (g->commands != nullptr)
      for (const Command& c : g->commands->commands)
        if (!c.unlisted) listed.emplace_back(c.word);
    for (const std::string& v : listed)
      if (std::find(row->second.begin(), row->second.end(), v) == row->second.end())
        faults.push_back("README: the row of \"" + word + "\" lacks its verb \"" + v + "\"");
    for (const std::string& v : row->second)
      if (std::find(listed.begin(), listed.end(), v) == listed.end())
        faults.push_back("README: the row of \"" + word + "\" names \"" + v + "\", which its table does not list");
    rows.erase(row);
  }
  for (const auto& [group, verbs] : rows) faults.push_back("README: a row names \"" + group + "\", which is no group");
}

// README's group table is kept by hand beside the tables; a group or verb
// added, renamed or dropped fails here until its row says so.
TEST(CommandTables, TheReadmeGroupTableNamesEachGroupAndItsVerbs) {
  std::ifstream in(test::sourceFile("README.md"), std::ios::binary);
  ASSERT_TRUE(in) << test::sourceFile("README.md");
  std::stringstream readme;
  readme << in.rdbuf();
  Faults faults;
  checkReadmeGroups(readme.str(), groups(), faults);
  EXPECT_TRUE(faults.empty()) << joined(faults);

  // The check itself, on a made-up group and text.
  static const CommandTable petsTable{
      .path = "pets",
      .commands = {{"feed", noRun}, {"walk", noRun}, {.word = "hide", .run = noRun, .unlisted = true}}};
  static const Group pets{.word = "pets", .commands = &petsTable};
  static const Group solo{.word = "solo"};
  faults.clear();
  checkReadmeGroups("| `ks pets` | feed, fly | x |\n| `ks birds` | | y |\n", {&pets, &solo}, faults);
  const Faults want = {
      "README: the row of \"pets\" lacks its verb \"walk\"",
      "README: the row of \"pets\" names \"fly\", which its table does not list",
      "README: no row of the group table names \"solo\"",
      "README: a row names \"birds\", which is no group",
  };
  EXPECT_EQ(joined(faults), joined(want));
}

// The whole text of a file of the source tree.
std::string sourceText(std::string_view rel) {
  std::ifstream in(test::sourceFile(rel), std::ios::binary);
  EXPECT_TRUE(in) << test::sourceFile(rel);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The words after "ks" of each command line among a page's indented
// examples ("    ks ..." or "    printf ... | ks ..."), their comments cut.
std::vector<std::vector<std::string>> exampleCommands(const std::string& page) {
  std::vector<std::vector<std::string>> lines;
  for (std::string line : split(page, '\n')) {
    if (line.compare(0, 4, "    ") != 0) continue;
    if (const size_t comment = line.find(" # "); comment != std::string::npos) line.resize(comment);
    std::vector<std::string> words;
    for (const std::string& w : split(line, ' '))
      if (!w.empty()) words.push_back(w);
    const auto ks = std::find(words.begin(), words.end(), "ks");
    if (ks == words.end() || (ks != words.begin() && *(ks - 1) != "|")) continue;
    lines.emplace_back(ks + 1, words.end());
  }
  return lines;
}

// A word that names an option, a placeholder or a group of them, not a verb.
bool namesNoVerb(const std::string& w) {
  return w.empty() || std::string_view("-<[(.").find(w[0]) != std::string::npos;
}

const Group* groupNamed(const std::vector<const Group*>& live, std::string_view word) {
  for (const Group* g : live)
    if (g->word == word || std::find(g->aliases.begin(), g->aliases.end(), word) != g->aliases.end()) return g;
  return nullptr;
}

// The verbs a page's examples name, by the path of the table they are
// named in, and those tables.
struct NamedVerbs {
  std::map<std::string, std::vector<std::string>> verbs;
  std::map<std::string, const CommandTable*> tables;
};

// Reads the verbs one example names: after the global options and the
// group, each verb of the table before it ("list|get|..." names several of
// one table; a verb with verbs of its own leads to their table), and after a
// "|" standing alone outside brackets another verb of the table the last was
// named in ("inspect | profile | probe-write"). Each must be one of its
// table's.
void readExample(const std::string& page, const std::vector<std::string>& words, const std::vector<const Group*>& live,
                 NamedVerbs& named, Faults& faults) {
  std::string line = "ks";
  for (const std::string& w : words) line += " " + w;
  size_t i = 0;
  while (i + 1 < words.size() && (words[i] == "--profile" || words[i] == "--home" || words[i] == "--org")) i += 2;
  if (i >= words.size() || namesNoVerb(words[i]) || words[i] == "help" || words[i] == "version") return;
  const Group* g = groupNamed(live, words[i]);
  if (g == nullptr) {
    faults.push_back(page + ": \"" + words[i] + "\" is no group: " + line);
    return;
  }
  auto name = [&](const std::string& word, const CommandTable& t) -> const CommandTable* {
    const std::vector<std::string> alternatives = split(word, '|');
    const CommandTable* below = nullptr;
    for (const std::string& verb : alternatives) {
      const Command* c = findCommand(t, verb);
      if (c == nullptr) {
        faults.push_back(page + ": \"" + verb + "\" is no verb of ks " + std::string(t.path) + ": " + line);
        continue;
      }
      std::vector<std::string>& list = named.verbs[std::string(t.path)];
      if (std::find(list.begin(), list.end(), verb) == list.end()) list.push_back(verb);
      named.tables[std::string(t.path)] = &t;
      if (alternatives.size() == 1) below = c->sub;
    }
    return below;
  };
  const CommandTable* at = nullptr;
  const CommandTable* t = g->commands;
  for (++i; t != nullptr && t->flagsOnly == nullptr && i < words.size() && !namesNoVerb(words[i]); ++i) {
    at = t;
    t = name(words[i], *t);
  }
  if (at == nullptr) return;
  int depth = 0;
  for (; i < words.size(); ++i) {
    for (char ch : words[i]) depth += (ch == '[' || ch == '(') - (ch == ']' || ch == ')');
    if (words[i] == "|" && depth == 0 && i + 1 < words.size() && !namesNoVerb(words[i + 1])) name(words[i + 1], *at);
  }
}

// Every verb a page's examples name is one of its table's; with `whole`, a
// table of which they name more than one verb has each of its listed verbs
// named somewhere on the page (a page that lists a group's verbs lists
// them all).
void checkExamples(const std::string& page, const std::string& text, const std::vector<const Group*>& live, bool whole,
                   Faults& faults) {
  NamedVerbs named;
  for (const std::vector<std::string>& words : exampleCommands(text)) readExample(page, words, live, named, faults);
  if (!whole) return;
  for (const auto& [path, verbs] : named.verbs) {
    if (verbs.size() < 2) continue;
    for (const Command& c : named.tables[path]->commands)
      if (!c.unlisted && std::find(verbs.begin(), verbs.end(), c.word) == verbs.end())
        faults.push_back(page + ": its examples of ks " + path + " lack the verb \"" + std::string(c.word) + "\"");
  }
}

// The `...` items of the paragraph of `text` that begins with `lead`.
std::vector<std::string> quotedAfter(const std::string& text, const std::string& lead) {
  std::vector<std::string> items;
  const size_t from = text.find(lead);
  if (from == std::string::npos) return items;
  const size_t to = text.find("\n\n", from);
  const std::string para = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
  for (size_t open = para.find('`'); open != std::string::npos; open = para.find('`', open + 1)) {
    const size_t close = para.find('`', open + 1);
    if (close == std::string::npos) break;
    std::string item = para.substr(open + 1, close - open - 1);
    for (char& ch : item)
      if (ch == '\n') ch = ' ';
    items.push_back(item);
    open = close;
  }
  return items;
}

// usage.md lists the verbs of some groups by hand in its examples (`ks org
// list|get|...`), and README names verbs in its own: a verb renamed or
// dropped fails here until the page says so, and a verb added to a group
// whose verbs usage.md lists until it lists that one too.
TEST(CommandTables, TheExamplesOfTheDocsNameTheTablesVerbs) {
  Faults faults;
  checkExamples("docs/usage.md", sourceText("docs/usage.md"), groups(), true, faults);
  checkExamples("README.md", sourceText("README.md"), groups(), false, faults);
  EXPECT_TRUE(faults.empty()) << joined(faults);

  // The check itself, on a made-up group and page.
  static const CommandTable bowlTable{.path = "pets bowl", .commands = {{"fill", noRun}, {"wash", noRun}}};
  static const CommandTable petsTable{.path = "pets",
                                      .commands = {{"feed", noRun},
                                                   {"walk", noRun},
                                                   {.word = "bowl", .run = noRun, .sub = &bowlTable},
                                                   {.word = "hide", .run = noRun, .unlisted = true}}};
  static const Group pets{.word = "pets", .commands = &petsTable};
  const std::string page =
      "    ks --profile dev pets feed|fly <pet>   # feeds\n"
      "    ks pets bowl fill | scrub [--a | --b]\n"
      "    printf x | ks pets feed --to <place|park> | --home\n"
      "    ks birds sing\n"
      "  ks pets nap (not an example)\n";
  faults.clear();
  checkExamples("page", page, {&pets}, true, faults);
  const Faults want = {
      "page: \"fly\" is no verb of ks pets: ks --profile dev pets feed|fly <pet>",
      "page: \"scrub\" is no verb of ks pets bowl: ks pets bowl fill | scrub [--a | --b]",
      "page: \"birds\" is no group: ks birds sing",
      "page: its examples of ks pets lack the verb \"walk\"",
  };
  EXPECT_EQ(joined(faults), joined(want));
}

// usage.md's list of the groups built names each group, and only groups.
TEST(CommandTables, TheGroupsBuiltAreEachGroup) {
  std::vector<std::string> listed = quotedAfter(sourceText("docs/usage.md"), "Command groups built:");
  ASSERT_FALSE(listed.empty());
  Faults faults;
  for (const std::string& item : listed) {
    const std::vector<std::string> words = split(item, ' ');
    const Group* g = groupNamed(groups(), words[0]);
    if (item == "version") continue;
    if (g == nullptr || (words.size() > 1 && (!g->commands || !findCommand(*g->commands, words[1]))))
      faults.push_back("docs/usage.md: the groups built name \"" + item + "\", which is none");
  }
  for (const Group* g : groups()) {
    const std::string word(g->word);
    if (std::none_of(listed.begin(), listed.end(),
                     [&](const std::string& item) { return item == word || item.starts_with(word + " "); }))
      faults.push_back("docs/usage.md: the groups built lack \"" + word + "\"");
  }
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

// What README and usage.md say is not built yet is each command the
// inventory marks NotImplemented, and each of those answers so.
TEST(CommandTables, WhatIsNotBuiltIsEachNotImplementedCommand) {
  std::vector<std::string> notBuilt;
  for (const lifecycleinventory::Row& row : lifecycleinventory::LifecycleOperations())
    if (row.getString("kind") == "NotImplemented") notBuilt.push_back(row.getString("name"));
  ASSERT_FALSE(notBuilt.empty());
  std::sort(notBuilt.begin(), notBuilt.end());
  const struct {
    std::string page, lead;
  } lists[] = {{"README.md", "Not done yet:"}, {"docs/usage.md", "What this build does not do yet:"}};
  for (const auto& l : lists) {
    std::vector<std::string> named;
    for (const std::string& item : quotedAfter(sourceText(l.page), l.lead))
      if (item.starts_with("ks ")) named.push_back(item);
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, notBuilt) << l.page << ": " << l.lead;
  }
  test::CliHarness cli;
  for (const std::string& name : notBuilt) {
    const test::RunResult r = cli.run(split(name.substr(3), ' '));
    EXPECT_EQ(r.code, 1) << name;
    EXPECT_TRUE(test::errorText(r.err).starts_with("NotImplemented: " + name)) << name << ": " << r.err;
  }
}

// The words of `text` from `lead` to the next `end`, read as a list: back
// quotes, commas and the words "and" and "or" dropped.
std::vector<std::string> listBetween(const std::string& text, const std::string& lead, const std::string& end) {
  std::vector<std::string> words;
  const size_t from = text.find(lead);
  if (from == std::string::npos) return words;
  const size_t start = from + lead.size();
  const size_t to = text.find(end, start);
  if (to == std::string::npos) return words;
  std::string list = text.substr(start, to - start);
  for (char& ch : list)
    if (ch == '`' || ch == ',' || ch == '\n') ch = ' ';
  for (const std::string& w : split(list, ' '))
    if (!w.empty() && w != "and" && w != "or") words.push_back(w);
  return words;
}

// The help document's entries are the inventory's rows; the groups of which
// it holds none are listed by hand in README and usage.md.
TEST(CommandTables, TheGroupsTheHelpDocumentLeavesOutAreThoseWithoutInventoryRows) {
  const std::vector<std::string> names = lifecycleinventory::LifecycleOperationNames();
  std::vector<std::string> without;
  for (const Group* g : groups()) {
    const std::string prefix = "ks " + std::string(g->word);
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return n == prefix || n.starts_with(prefix + " "); }))
      without.emplace_back(g->word);
  }
  std::sort(without.begin(), without.end());
  const struct {
    std::string page, lead, end;
  } lists[] = {{"README.md", "it holds none of ", ", and of the global"},
               {"docs/usage.md", "# most commands as JSON (not ", ")"}};
  for (const auto& l : lists) {
    std::vector<std::string> named = listBetween(sourceText(l.page), l.lead, l.end);
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, without) << l.page << ": " << l.lead;
  }
}

// Every table's path and usage line, each group's table and then the tables
// of its verbs below it.
void usageLinesOf(const CommandTable& t, std::string& lines) {
  lines += std::string(t.path) + "\t" + usageLine(t) + "\n";
  for (const Command& c : t.commands)
    if (c.sub != nullptr) usageLinesOf(*c.sub, lines);
}

// The one copy of the usage lines that the tests of the groups compare their
// bare and help answers with; a verb added or moved changes its line here.
TEST(CommandTables, UsageLinesAreTheCommittedOnes) {
  std::string live;
  for (const Group* g : groups())
    if (g->commands != nullptr) usageLinesOf(*g->commands, live);
  std::string committed;
  for (const std::string& line : test::committedUsageLines()) committed += line + "\n";
  EXPECT_EQ(committed, live) << "write these lines to " << test::usageLinesFile() << ":\n" << live;
}

// Its first line is the usage line the table builds, which names every verb
// and so counts for none.
std::string madeUpHelp(std::string_view path) {
  if (path != "pets") return "";
  return "usage: ks pets feed|walk|groom\nusage: ks pets feed|brush\n  ks pets feed <pet>\n";
}

// The check itself: each kind of missing partner is named.
TEST(CommandTables, TheCheckNamesEachMissingPartner) {
  static const CommandTable bowls{.path = "pets feed", .commands = {{"bowl", noRun, "pets feed bowl"}}};
  static const CommandTable pets{.path = "pets",
                                 .commands = {{"feed", noRun, "pets feed", &bowls},
                                              {"walk", noRun, "pets walk"},
                                              {"groom", nullptr, "pets trim"}}};
  Partners p;
  p.usagePaths = {"pets feed", "pets feed bowl", "pets feed water", "pets sleep", "petshop open"};
  p.inventoryNames = {"ks pets walk", "ks pets bathe", "ks pets feed bowl", "ks pets groomer"};
  p.groupHelp = madeUpHelp;
  p.topLevelHelp = "  pets feed|walk|fly <pet>\n  petshop open\n";
  Faults faults;
  checkGroupTable(pets, p, faults);
  checkTopLevel(pets, p, faults);
  const Faults want = {
      "command table of \"pets\", entry \"walk\": no usage row \"pets walk\"",
      "command table of \"pets\", entry \"groom\": no handler",
      "command table of \"pets\", entry \"groom\": its usage path \"pets trim\" is not its own",
      "command table of \"pets\", entry \"groom\": no usage row \"pets trim\"",
      "command table of \"pets\", entry \"groom\": no inventory row \"ks pets groom\" (give its data line a kind, or - "
      "to leave it out)",
      "help of \"pets\" line \"usage: ks pets feed|brush\": no entry \"brush\" in the command table of \"pets\"",
      "help of \"pets\": no line names \"walk\"",
      "help of \"pets\": no line names \"groom\"",
      "usage row \"pets feed water\": no entry \"water\" in the command table of \"pets feed\"",
      "usage row \"pets sleep\": no entry \"sleep\" in the command table of \"pets\"",
      "inventory row \"ks pets bathe\": no entry \"bathe\" in the command table of \"pets\"",
      "inventory row \"ks pets groomer\": no entry \"groomer\" in the command table of \"pets\"",
      "top-level help line \"  pets feed|walk|fly <pet>\": no entry \"fly\" in the command table of \"pets\"",
  };
  EXPECT_EQ(joined(faults), joined(want));
}

std::string napHelp(std::string_view path) {
  if (path == "birds") return "usage: ks birds sing|fly\n\nks birds sing is loud; birds fly south.\n";
  if (path != "pets") return "";
  return "usage: ks pets [nap]\n"
         "ks pets nap is quiet; see ks pets nap help.\n"
         "  ks pets nap long|short\n"
         "  ks pets wash\n";
}

// What the check lets pass: an optional verb, prose after a path that runs
// on its own, a help word and an unlisted verb; a list of verbs is still
// checked there, and a table of flags only may have no entries. A help of
// prose alone leaves its verbs to the usage line. A verb without an
// inventory row passes when the data leaves its path or a path above it out,
// and a row that names a flag as well counts as the verb's.
TEST(CommandTables, TheCheckReadsProseAfterAPathThatRunsOnItsOwn) {
  static const CommandTable naps{.path = "pets nap", .commands = {{"long", noRun}}, .bareRun = noRun};
  static const CommandTable wash{.path = "pets wash", .commands = {{"rinse", noRun}}, .flagsOnly = noRun};
  static const CommandTable pets{.path = "pets",
                                 .commands = {{"nap", noRun, {}, &naps},
                                              {"wash", noRun, {}, &wash},
                                              {.word = "hide", .run = noRun, .unlisted = true}}};
  static const CommandTable birds{.path = "birds", .commands = {{"sing", noRun}, {"fly", noRun}}};
  Partners p;
  p.groupHelp = napHelp;
  p.inventoryNames = {"ks pets hide --quietly", "ks birds sing", "ks birds fly"};
  p.leftOut = {"pets nap", "pets wash rinse"};
  Faults faults;
  checkGroupTable(pets, p, faults);
  checkGroupTable(birds, p, faults);
  const Faults want = {
      "command table of \"pets wash\": takes flags only, so no entry is ever run",
      "help of \"pets\" line \"  ks pets nap long|short\": no entry \"short\" in the command table of \"pets nap\"",
  };
  EXPECT_EQ(joined(faults), joined(want));
}

// The handlers record what reached them: the words and the path their
// context names.
Words seen;
std::string seenPath;
int recordVerb(const Context& ctx, const Words& w, std::ostream& out, std::ostream&) {
  seen = w;
  seenPath = ctx.commandPath;
  out << "fed";
  return 7;
}
int recordAfterVerb(const Context& ctx, const Words& w, std::ostream&, std::ostream&) {
  seen = w;
  seenPath = ctx.commandPath;
  return 0;
}
int ownUnknown(const CommandTable&, const std::string& word, std::ostream& out, std::ostream&) {
  out << "no " << word;
  return 3;
}

struct Ran {
  int code;
  std::string out, err;
};

Ran run(const CommandTable& t, const Words& words) {
  config::Context ctx;
  ctx.commandPath = "caller";
  std::ostringstream out, err;
  int code = runCommand(t, ctx, words, out, err);
  return {code, out.str(), err.str()};
}

TEST(CommandTables, DispatchRunsTheVerbAndKeepsEachTablesOwnAnswers) {
  static const CommandTable plain{
      .path = "pets",
      .commands = {{"feed", recordVerb, "pets feed"}, {"walk", afterVerb<recordAfterVerb>, "pets walk"}},
      .bare = bareUsageLine};
  static const CommandTable fixed{.path = "pets",
                                  .commands = {{"feed", recordVerb, "pets feed"}},
                                  .usageLine = "usage: ks pets feed|walk",
                                  .unknown = ownUnknown};

  Ran r = run(plain, {"feed", "rex", "--now"});
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.out, "fed");
  EXPECT_EQ(seen, (Words{"feed", "rex", "--now"}));
  EXPECT_EQ(seenPath, "pets feed");
  r = run(plain, {"walk", "rex"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(seen, (Words{"rex"}));
  EXPECT_EQ(seenPath, "pets walk");

  r = run(plain, {});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "usage: ks pets feed|walk\n");
  EXPECT_EQ(r.out, "");
  r = run(fixed, {});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "{\n  \"error\": \"usage: ks pets feed|walk\"\n}\n");

  // The match is exact: a verb's prefix or its case is an unknown word.
  for (const char* word : {"fee", "Feed", "--help"}) {
    r = run(plain, {word});
    EXPECT_EQ(r.code, 1) << word;
    EXPECT_EQ(r.err, std::string("{\n  \"error\": \"unknown pets command: ") + word + "\"\n}\n");
  }
  r = run(fixed, {"walk"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "no walk");
  EXPECT_EQ(r.err, "");
}

int readInput(const Context& ctx, const Words& w, std::istream& in, std::ostream& out, std::ostream&) {
  seen = w;
  seenPath = ctx.commandPath;
  out << in.rdbuf();
  return 4;
}
int recordBare(const Context& ctx, const Words& w, std::ostream& out, std::ostream&) {
  seen = w;
  seenPath = ctx.commandPath;
  out << "bare";
  return 5;
}

TEST(CommandTables, DispatchPassesStandardInputAndRunsTheBarePathAndFlagOnlyPaths) {
  static const CommandTable t{.path = "pets",
                              .commands = {{"feed", recordVerb, "pets feed"},
                                           {"drink", afterVerbWithInput<readInput>},
                                           {.word = "hide", .run = recordVerb, .unlisted = true}},
                              .bareRun = recordBare};
  static const CommandTable flags{.path = "pets", .flagsOnly = readInput};
  config::Context ctx;
  std::istringstream in("water");
  std::ostringstream out, err;
  EXPECT_EQ(runCommand(t, ctx, {"drink", "--slowly"}, in, out, err), 4);
  EXPECT_EQ(out.str(), "water");
  EXPECT_EQ(seen, (Words{"--slowly"}));
  // A verb without a usage row of its own still runs at its path.
  EXPECT_EQ(seenPath, "pets drink");
  // Without standard input, a verb that reads it reads nothing.
  Ran r = run(t, {"drink"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, "");

  r = run(t, {});
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.out, "bare");
  EXPECT_EQ(seen, Words{});
  EXPECT_EQ(seenPath, "pets");
  r = run(t, {"hide"});
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(usageLine(t), "usage: ks pets feed|drink");
  r = run(t, {"nap"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "{\n  \"error\": \"unknown pets command: nap\"\n}\n");

  // A path of flags only gets every word, none included.
  for (const Words& words : {Words{}, Words{"feed"}, Words{"--loud", "rex"}}) {
    r = run(flags, words);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(seen, words);
    EXPECT_EQ(seenPath, "pets");
  }
}

const CommandTable& bowls();
int feedFromBowls(const Context& ctx, const Words& w, std::ostream& out, std::ostream& err) {
  seenPath = ctx.commandPath;
  return runCommand(bowls(), ctx, Words(w.begin() + 1, w.end()), out, err);
}
const CommandTable& bowls() {
  static const CommandTable t{.path = "pets feed", .commands = {{"bowl", recordVerb, "pets feed bowl"}}};
  return t;
}

// A verb's own verbs run at the whole path; the verb itself ran at its own.
TEST(CommandTables, DispatchNamesThePathOfEachTableDown) {
  static const CommandTable pets{.path = "pets", .commands = {{"feed", feedFromBowls, "pets feed", &bowls()}}};
  Ran r = run(pets, {"feed"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(seenPath, "pets feed");
  r = run(pets, {"feed", "bowl", "rex"});
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(seen, (Words{"bowl", "rex"}));
  EXPECT_EQ(seenPath, "pets feed bowl");
}

}  // namespace
}  // namespace ks::cli
