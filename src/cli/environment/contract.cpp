/*
 * Turns contract text into a map plus a list of entries in file order, and turns such a map back
 * into text. parseEnvFile cuts the input into lines and feeds them in order to one Reader, which
 * picks a handler by indentation and keeps the current workflow between lines, so the meaning of a
 * line depends on those above it. The handlers share the token and inline-map parsers, and the
 * first error ends the parse. renderEnvContract goes the other way: it checks a name or release
 * before adding it to the output, and its indentation and quoting have to agree with what Reader
 * accepts.
 */
#include "cli/environment/contract.h"

#include <cstdio>

#include "base/plain_text.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace ks::cli {
namespace {

// The depths in Reader::line and the literal spaces in renderEnvContract are written out as 0, 2,
// 4 and 6, so a change here alone does not change the format.
constexpr int kIndentStep = 2;

// The text is appended after formatting, so a percent sign in it, perhaps from the user's file, is
// not read as a format directive.
Error lineError(int line, const std::string& text) { return errorf(format("line %d: ", {line}) + text); }

// Removes one colon at most, for messages only: "foo:" is reported as foo, while "foo: bar" stays
// whole.
std::string_view withoutFinalColon(std::string_view s) {
  if (!s.empty() && s.back() == ':') s.remove_suffix(1);
  return s;
}

bool isQuote(char c) { return c == '"' || c == '\''; }

// C0 and C1 controls and DEL: a name or release holding one would reach the
// platform and the terminal as it stands.
bool hasControl(std::string_view s) {
  // Works on decoded characters, not bytes: "À" is C3 80 in UTF-8, and a byte test would take its
  // second byte for a C1 control. The step is at least one byte, so the loop ends on any input.
  while (!s.empty()) {
    auto [r, n] = utf8::decode(s);
    if (r < 0x20 || (r >= 0x7f && r <= 0x9f)) return true;
    s.remove_prefix(n == 0 ? 1 : n);
  }
  return false;
}

// What a general YAML reader would take for something else than the text
// itself: a control character, an anchor or alias ("&a", "*a"). Such input
// lies outside the subset and is refused rather than read literally. Quotes
// around a name are not among them: the name is the text as written, quotes
// included, which is also how the renderer writes it back.
Error outsideSubset(int line, std::string_view value, std::string_view what) {
  // The control test comes first and accepts any value, but the next test reads front(), so
  // callers must rule out an empty value before they get here.
  if (hasControl(value)) return lineError(line, format("%s %s contains a control character", {what, excerpt(value)}));
  if (value.front() == '&' || value.front() == '*')
    return lineError(
        line, format("%s %s is a YAML anchor or alias; anchors and aliases are not supported", {what, excerpt(value)}));
  return {};
}

// The first character of s that the white-space trim removes, or "".
std::string_view firstTrimmedSpace(std::string_view s) {
  // Yields a view into s that covers the whole character, even one of several bytes, so that a
  // caller can quote it in a message. An empty result means that no such character was found.
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = utf8::decode(s.substr(i));
    if (n == 0) n = 1;
    if (isUnicodeSpace(r)) return s.substr(i, n);
    i += n;
  }
  return {};
}

// The character that would keep a value rendered bare from reading back as
// itself, or "": white space the reader trims, at either end of a name and
// anywhere in a release (which the reader refuses inside one), and a quote
// at either end of a release, which the reader strips.
std::string_view lostOnReadingBack(std::string_view value, bool release) {
  // Expects a non-empty release, since front() and back() are read below; the renderer rejects
  // blank ones first. As an example, the release 'v1 with its leading quote would be read back as
  // v1, so the quote is returned as the culprit.
  if (release) {
    if (std::string_view space = firstTrimmedSpace(value); !space.empty()) return space;
    if (isQuote(value.front())) return value.substr(0, 1);
    if (isQuote(value.back())) return value.substr(value.size() - 1);
    return {};
  }
  // A name is tested only at its two ends, because trimming leaves its interior alone. Quotes pass
  // here, as the reader keeps them in names.
  if (auto [r, n] = utf8::decode(value); n != 0 && isUnicodeSpace(r)) return value.substr(0, n);
  if (auto [r, n] = utf8::decodeLast(value); n != 0 && isUnicodeSpace(r)) return value.substr(value.size() - n);
  return {};
}

// The offending piece is shown with %q, so a line break or an unusual space is visible in the
// message. The outcome text, if given, goes straight after the last word and must bring its own
// separator.
Error renderRefusal(std::string_view value, std::string_view what, std::string_view where, std::string_view bad,
                    std::string_view outcome = "") {
  return errorf(
      format("the platform returned %s %q for %s — refusing to render it into the contract: it contains "
             "%q, which would change the structure of the generated file%s",
             {what, value, where, bad, outcome}));
}

// The structure check, then the reading-back one.
Error checkRenderable(std::string_view value, std::string_view what, std::string_view where, bool release) {
  // Plain spaces, tabs and line breaks are caught here, which leaves the second check the wider
  // white space and, for a release, the quotes.
  if (Error e = checkEnvRenderValue(value, what, where)) return e;
  if (std::string_view bad = lostOnReadingBack(value, release); !bad.empty())
    return renderRefusal(value, what, where, bad);
  return {};
}

// The whole-line reader's state.
struct Reader {
  // The map and the entry list are filled together by entry(): the map finds duplicates, the list
  // keeps file order and line numbers.
  ParsedEnvFile out;
  bool sawWorkflows = false;
  std::string current;  // current workflow, "" before the first
  // The line of the workflow's own heading, so that the "no environments" error points there and
  // not at the later line where the lack is noticed.
  int currentLine = 0;
  int currentEntries = 0;
  bool sawEnvironments = false;  // since the last line of indentation 0 or 2

  // Called from two places, since a workflow's end shows only when the next one starts or the
  // input runs out.
  Error emptyWorkflow() const {
    return lineError(currentLine, format("workflow %s has no environments", {excerpt(current)}));
  }

  Error topLevel(int n, std::string_view content) {
    // The match is exact: "workflows :" or "workflows: {}" is taken for an unknown key. Trailing
    // spaces and comments are already gone by this point.
    if (content == "workflows:") {
      if (sawWorkflows) return lineError(n, "duplicate top-level key \"workflows:\"");
      sawWorkflows = true;
      return {};
    }
    return lineError(n, format("unknown top-level key %s; the only top-level key is \"workflows:\"",
                               {excerpt(withoutFinalColon(content))}));
  }

  Error workflow(int n, std::string_view content) {
    if (!sawWorkflows) return lineError(n, "workflow entry appears before the \"workflows:\" key");
    auto name = parseEnvMapKey(n, content, "workflow name");
    if (!name) return name.error();
    if (out.contract.count(*name)) return lineError(n, format("duplicate workflow %s", {excerpt(*name)}));
    // Closes the previous workflow before the new one replaces it. The empty string can stand for
    // "none yet" because parseEnvMapKey refuses an empty name.
    if (!current.empty() && currentEntries == 0) return emptyWorkflow();
    current = *name;
    currentLine = n;
    currentEntries = 0;
    out.contract[current];  // present from here on, so a repeat is a duplicate
    return {};
  }

  Error environmentsKey(int n, std::string_view content) {
    if (current.empty()) return lineError(n, format("%s appears before any workflow name", {excerpt(content)}));
    // The flag is cleared at indentation 0 or 2 but not by entries, so a second "environments:"
    // after some entries of the same workflow is still a duplicate, while the next workflow may
    // have its own.
    if (content == "environments:") {
      if (sawEnvironments)
        return lineError(n, format("duplicate \"environments:\" key under workflow %s", {excerpt(current)}));
      sawEnvironments = true;
      return {};
    }
    return lineError(n, format("unknown key %s under workflow %s; expected \"environments:\"",
                               {excerpt(withoutFinalColon(content)), excerpt(current)}));
  }

  Error entry(int n, std::string_view content) {
    if (!sawEnvironments) return lineError(n, "environment entry appears before an \"environments:\" key");
    // The first colon ends the key, and later ones belong to the map. For "prod: { release: v1 }"
    // the key is "prod" and " { release: v1 }" goes to parseEnvInlineRelease.
    size_t colon = content.find(':');
    if (colon == std::string_view::npos)
      return lineError(n, format("expected \"<environment>: { release: <ref> }\", got %s", {excerpt(content)}));
    std::string key = trim(content.substr(0, colon));
    if (Error e = validateEnvToken(n, key, "environment key")) return e;
    // The workflow is present already, as workflow() inserted it, so this lookup adds nothing new.
    // Nothing is stored until both the duplicate test and the release parse have passed.
    auto& envs = out.contract[current];
    if (envs.count(key))
      return lineError(n, format("duplicate environment %s under workflow %s", {excerpt(key), excerpt(current)}));
    auto release = parseEnvInlineRelease(n, content.substr(colon + 1));
    if (!release) return release.error();
    envs[key] = *release;
    out.entries.push_back(EnvEntry{current, key, *release, n});
    ++currentEntries;
    return {};
  }

  Error line(int n, std::string_view raw) {
    // Accepts files with CRLF line ends: the split is on the line feed, which leaves one carriage
    // return at the end.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    // The comment goes before the tab and indentation tests, so tabs inside a comment are allowed
    // and an oddly indented comment line counts as blank.
    raw = stripEnvComment(raw);
    while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
    if (raw.empty()) return {};
    if (raw.find('\t') != std::string_view::npos)
      return lineError(n, "tabs are not allowed; indent with two spaces per level");
    // Always finds a position, because lines made only of spaces have returned above.
    size_t indent = raw.find_first_not_of(' ');
    if (indent % kIndentStep != 0)
      return lineError(n, format("indentation must be a multiple of %d spaces, got %d", {kIndentStep, indent}));
    std::string_view content = raw.substr(indent);
    // Has to run before the dispatch: a line at depth 0 or 2 leaves the present "environments:"
    // block, and an entry at depth 6 then needs a new key first.
    if (indent <= 2) sawEnvironments = false;
    switch (indent) {
      case 0: return topLevel(n, content);
      case 2: return workflow(n, content);
      case 4: return environmentsKey(n, content);
      case 6: return entry(n, content);
      default: return lineError(n, format("unexpected indentation of %d spaces; expected 0, 2, 4, or 6", {indent}));
    }
  }
};

}  // namespace

// With "v1 # note" the result is "v1 " with its space, which the callers trim; "v1#2" is returned
// whole, since the mark follows a letter or digit there.
std::string_view stripEnvComment(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) return line.substr(0, i);
  }
  return line;
}

// Gives no line number, because the renderer uses it too and has no source line to name. Only
// space and tab count as white space here.
Error envTokenError(std::string_view value, std::string_view what) {
  if (value.empty()) return errorf(format("%s is empty", {what}));
  if (value.find_first_of(" \t") != std::string_view::npos)
    return errorf(format("%s %s contains whitespace", {what, excerpt(value)}));
  return {};
}

// The emptiness test must precede outsideSubset, which reads the first character.
Error validateEnvToken(int line, std::string_view value, std::string_view what) {
  Error e = envTokenError(value, what);
  if (!e) return outsideSubset(line, value, what);
  return wrapText(format("line %d: %s", {line, e.message()}), e);
}

// Only the last colon is cut off, so "a:b:" names the workflow a:b. The name is trimmed before it
// is checked, so spaces before the colon do no harm.
Result<std::string> parseEnvMapKey(int line, std::string_view content, std::string_view what) {
  if (content.empty() || content.back() != ':')
    return lineError(line, format("expected \"<%s>:\", got %s", {what, excerpt(content)}));
  std::string name = trim(content.substr(0, content.size() - 1));
  if (Error e = validateEnvToken(line, name, what)) return e;
  return name;
}

Result<std::string> parseEnvInlineRelease(int line, std::string_view rest) {
  // Narrows one view step by step: " { release: "v1.2.3" }" becomes the braced text, then the pair
  // inside, then the quoted value, and at last v1.2.3.
  std::string_view text = trimView(rest);
  if (text.size() < 2 || text.front() != '{' || text.back() != '}')
    return lineError(line, format("expected an inline map \"{ release: <ref> }\", got %s", {excerpt(text)}));
  std::string_view inner = trimView(text.substr(1, text.size() - 2));
  // Any comma is refused, even one within the value, so what remains can hold one pair at most.
  if (inner.find(',') != std::string_view::npos)
    return lineError(line, format("only the \"release\" key is supported in the inline map, got %s", {excerpt(inner)}));
  // Splits at the first colon, so a release may itself contain colons.
  size_t colon = inner.find(':');
  if (colon == std::string_view::npos || trimView(inner.substr(0, colon)) != "release")
    return lineError(line, format("expected \"release: <ref>\" inside the inline map, got %s", {excerpt(inner)}));
  std::string_view value = trimView(inner.substr(colon + 1));
  while (!value.empty() && isQuote(value.front())) value.remove_prefix(1);
  while (!value.empty() && isQuote(value.back())) value.remove_suffix(1);
  // Tested after the quotes are gone, so a value made only of quotes counts as empty. The later
  // checks that read the first character rely on this.
  if (value.empty()) return lineError(line, "release value is empty");
  // Compared without regard to case and after the quotes are removed, so "Latest" in quotes is
  // refused as well.
  if (toLower(value) == "latest")
    return lineError(line, format("%s is not a valid release; releases must be immutable identifiers (a release tag "
                                  "such as v1.2.3, or a release UUID)",
                                  {excerpt(value)}));
  if (value.find_first_of(" \t{}") != std::string_view::npos)
    return lineError(line, format("release %s contains whitespace or braces", {excerpt(value)}));
  if (Error e = outsideSubset(line, value, "release")) return e;
  // The value is trimmed before its quotes go, so white space inside them
  // survives to here; written bare, it would be trimmed on the next reading.
  // A release holds none of the white space the trim removes, as it holds no
  // space or tab.
  if (!firstTrimmedSpace(value).empty())
    return lineError(line, format("release %s contains whitespace or braces", {excerpt(value)}));
  return std::string(value);
}

Result<ParsedEnvFile> parseEnvFile(std::string_view data) {
  // Exactly kMaxEnvFileBytes is still accepted. The test comes before any line is read, so an
  // oversized text costs no parsing.
  if (data.size() > kMaxEnvFileBytes)
    return lineError(
        1, format("the contract is %d bytes; contracts over %d bytes are refused", {data.size(), kMaxEnvFileBytes}));
  Reader r;
  int n = 0;
  for (size_t start = 0;;) {
    // A text ending in a line feed yields one more, empty piece, which the reader ignores: "a\n"
    // gives "a" and "". Empty input still makes one pass and then fails for the missing key.
    size_t nl = data.find('\n', start);
    std::string_view raw = data.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    ++n;
    if (Error e = r.line(n, raw)) return e;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // The order picks the most telling message: no top-level key, then a last workflow without
  // entries, which no later heading could expose, then a file that has the key and nothing below
  // it.
  if (!r.sawWorkflows) return lineError(1, "missing top-level \"workflows:\" key");
  if (!r.current.empty() && r.currentEntries == 0) return r.emptyWorkflow();
  if (r.out.entries.empty()) return lineError(1, "no workflow/environment entries found");
  return std::move(r.out);
}

Error checkEnvRenderValue(std::string_view value, std::string_view what, std::string_view where) {
  // Stricter than the reader in places: "v1#2" would be read whole, yet it is refused here. Only
  // the first offending character is reported.
  size_t bad = value.find_first_of("\n\r\t #{},");
  if (bad == std::string_view::npos) return {};
  return renderRefusal(value, what, where, value.substr(bad, 1));
}

Result<std::string> renderEnvContract(const EnvContract& contract) {
  std::string out =
      "# Kestrova environment contract.\n"
      "#\n"
      "# Generated by `ks environment init` from live state: every entry below is\n"
      "# what that workflow runs in that environment today. Merging this file\n"
      "# unchanged is a no-op promotion — it makes Git the source of truth without\n"
      "# changing behaviour. Edit a release, open a PR, and the merge promotes it.\n"
      "#\n"
      "# Releases must be immutable — a release tag (v1.2.3) or a release UUID.\n"
      "# \"latest\" is rejected. Prefer tags: a reviewer cannot read a UUID.\n"
      "workflows:\n";
  auto orUnknown = [](const std::string& s) { return s.empty() ? std::string("<unknown>") : s; };
  // Map order makes the text depend on the contents alone, so the same contract gives the same
  // bytes each time.
  for (const auto& [workflow, envs] : contract) {
    if (Error e = envTokenError(workflow, "workflow name"))
      return wrapText(format("the platform returned a %s — refusing to render it into the contract", {e.message()}), e);
    if (Error e = checkRenderable(workflow, "workflow name", "the workflow list", false)) return e;
    out += "  " + workflow + ":\n    environments:\n";
    for (const auto& [key, release] : envs) {
      if (Error e = envTokenError(key, "environment key"))
        return wrapText(format("the platform returned an %s for workflow %q — refusing to render it into the contract",
                               {e.message(), workflow}),
                        e);
      if (Error e = checkRenderable(key, "environment key", "workflow " + workflow, false)) return e;
      // The reader ends a key at its first colon and would take the rest of
      // it for the release map.
      if (key.find(':') != std::string::npos)
        return renderRefusal(key, "environment key", "workflow " + workflow, ":", "; no contract was written");
      // Must come before checkRenderable, which reads the first and last characters of a release.
      if (isBlank(release))
        return errorf(format("the platform returned an empty release for %s — refusing to render it into the contract",
                             {orUnknown(workflow) + "/" + orUnknown(key)}));
      if (Error e = checkRenderable(release, "release tag", "workflow " + workflow + " in " + key, true)) return e;
      // Six spaces and a single-key map, the form that Reader::entry takes apart again. The
      // release is written bare, which the checks above permit.
      out += "      " + key + ": { release: " + release + " }\n";
    }
  }
  return out;
}

// Escapes what would end or break the scalar and copies the rest as UTF-8. The loop advances by at
// least one byte, so malformed input cannot stall it.
std::string yamlDoubleQuoted(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    auto [r, n] = utf8::decode(s);
    s.remove_prefix(n == 0 ? 1 : n);
    switch (r) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (r < 0x20 || r == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(r));
          out += buf;
        } else {
          utf8::append(out, r);
        }
    }
  }
  return out + "\"";
}

}  // namespace ks::cli
