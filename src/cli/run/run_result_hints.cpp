// `ks run result` and the schema-coverage hints after it. A run can finish
// green without having exercised its schemas: rules whose input schema held
// no data are skipped, and rules whose code generation failed fall back to a
// language model. Both leave traces in the result's validation arrays; the
// hints name them on standard error so that standard output stays the result
// alone.
#include <algorithm>
#include <ostream>

#include "base/strings.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "cli/run/run.h"
#include "config/context.h"
#include "platform/reply.h"
#include "platform/path.h"

namespace ks::cli {
namespace {

// Longest list of names that namesOf writes out in full.
constexpr size_t kNamesShown = 5;

// A member as a decoder into a map sees it: the last of duplicate keys.
const json::Value* member(const json::Value& obj, std::string_view key) { return obj.find(key); }

// Appends one outcome for each array element that is an object with text "rule_name" and "status";
// other elements are passed over and so never reach the totals in the hints. Status and executor
// are lower-cased here, which lets writeRunResultHints compare them exactly with "skipped" and
// "llm".
void addOutcomes(const json::Value& validation, std::vector<RuleOutcome>& found) {
  for (const json::Value& item : validation.items()) {
    if (!item.isObject()) continue;
    const json::Value* name = member(item, "rule_name");
    const json::Value* status = member(item, "status");
    if (!name || !status || !name->isString() || !status->isString()) continue;
    const json::Value* by = member(item, "executed_by");
    found.push_back({name->str(), toLower(status->str()), by && by->isString() ? toLower(by->str()) : ""});
  }
}

// Depth-first search that does not depend on where in the result a validation array sits. An
// object's own "validation" array is read first, then each of its members is entered, that array
// included, so outcomes nested inside a rule's entry are found too.
void walk(const json::Value& v, std::vector<RuleOutcome>& found) {
  if (v.isArray()) {
    for (const json::Value& item : v.items()) walk(item, found);
    return;
  }
  if (!v.isObject()) return;
  if (const json::Value* validation = member(v, "validation"); validation && validation->isArray())
    addOutcomes(*validation, found);
  for (const json::Member& m : v.members()) {
    // An earlier duplicate of a key is not part of the decoded document.
    if (member(v, m.key) != &m.value) continue;
    walk(m.value, found);
  }
}

}  // namespace

std::vector<RuleOutcome> collectRuleOutcomes(const json::Value& v) {
  std::vector<RuleOutcome> found;
  walk(v, found);
  return found;
}

// Sorting happens on the escaped names, the form that is printed. Names are not merged: a rule
// that occurs twice is listed and counted twice.
std::string namesOf(const std::vector<RuleOutcome>& outcomes) {
  std::vector<std::string> names;
  names.reserve(outcomes.size());
  for (const RuleOutcome& o : outcomes) names.push_back(escapeControls(o.Name));
  std::sort(names.begin(), names.end());
  if (names.size() <= kNamesShown) return join(names, ", ");
  // Taken before the resize, which cuts the size to five. With 7 names, more is 2 and the text
  // ends in "(+2 more)".
  const size_t more = names.size() - kNamesShown;
  names.resize(kNamesShown);
  return format("%s (+%d more)", {join(names, ", "), more});
}

// Every failure, from an unusable path to a reply that is no object, ends as "". The caller then
// prints its generic command line, so this lookup can neither report an error nor change the exit
// code of `run result`.
std::string definitionIDForRun(const Context& ctx, const platform::Client& client, const std::string& runID) {
  auto path = platform::FillPath("/api/runs/{run_id}", {{"run_id", runID}});
  if (!path) return "";
  auto [resp, e] = client.Do(ctx, "GET", *path);
  if (e) return "";
  auto doc = platform::decodeObject(platform::replyBytes(resp));
  if (!doc) return "";
  auto nonEmptyText = [](const json::Value* v) { return v && v->isString() && !v->str().empty(); };
  // The top-level id wins; the one under "data" is tried only when the first is absent, not text
  // or empty.
  if (const json::Value* id = doc->find("definition_id"); nonEmptyText(id)) return id->str();
  if (const json::Value* data = doc->find("data"); data && data->isObject()) {
    if (const json::Value* id = data->find("definition_id"); nonEmptyText(id)) return id->str();
  }
  return "";
}

void writeRunResultHints(std::ostream& out, std::string_view body, const std::function<std::string()>& definitionID) {
  // A body that does not parse gives no hints and no message; runRunResult has printed the result
  // by then.
  auto doc = json::parse(body);
  if (!doc) return;
  const std::vector<RuleOutcome> all = collectRuleOutcomes(*doc);
  std::vector<RuleOutcome> skipped, llm;
  for (const RuleOutcome& o : all) {
    // The skipped test comes first, so a skipped rule whose executor is "llm" is reported once, as
    // skipped. Rules matching neither test still count in the total.
    if (o.Status == "skipped")
      skipped.push_back(o);
    else if (o.ExecutedBy == "llm")
      llm.push_back(o);
  }
  if (skipped.empty() && llm.empty()) return;

  std::string text = "\nSchema coverage hints:\n";
  if (!skipped.empty()) {
    // The second number covers all outcomes found: 2 skipped, 1 by "llm" and 3 others read "2 of
    // 6".
    text += format(
        "  %d of %d rule(s) were SKIPPED \xE2\x80\x94 their input schema had no data on this run,\n"
        "  so the run completed without validating it: %s\n",
        {skipped.size(), all.size(), namesOf(skipped)});
  }
  if (!llm.empty()) {
    text += format(
        "  %d rule(s) executed as an LLM rather than generated code. That is expected for\n"
        "  a deliberately LLM-backed rule, and a silent degradation if code generation\n"
        "  failed: %s\n",
        {llm.size(), namesOf(llm)});
  }
  // Past the early return above, so a run with nothing to hint at costs no second request. An
  // empty function is accepted and gives the generic line.
  const std::string id = definitionID ? definitionID() : std::string();
  if (!id.empty())
    text += format("  Run `ks workflow check-schemas %s` to see which.\n", {id});
  else
    text +=
        "  Run `ks workflow check-schemas <definition_id>` to see which (`ks run inspect <run_id>` gives the "
        "workflow id).\n";
  out << text;
}

int runRunResult(const Context& ctx, const std::string& runID, std::ostream& out, std::ostream& err) {
  auto profile = config::ProfileFrom(ctx);
  if (!profile) return writeError(err, profile.error());
  auto path = platform::FillPath("/api/runs/{run_id}/result", {{"run_id", runID}});
  if (!path) return writeError(err, path.error());
  platform::Client client = platform::Client::New(std::move(*profile));
  auto [resp, e] = client.Do(ctx, "GET", *path);
  // A failed call ends here, before hints are attempted.
  if (e) return writePlatformCallResult(out, err, e, resp);
  // The exit code is settled by writing the result; the hints that follow cannot alter it.
  int code = writeJSON(out, resp.toJSON());
  writeRunResultHints(err, resp.Body, [&] { return definitionIDForRun(ctx, client, runID); });
  return code;
}

}  // namespace ks::cli
