// Text forms of trace-service replies: the outline of one trace and the
// report of a search inside it. Each decodes only the fields it shows,
// leniently (unknown keys ignored, absent or null ones empty), builds the
// whole text in memory and writes it in one piece.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/exit_code.h"
#include "base/plain_text.h"
#include "base/strings.h"
#include "cli/output.h"
#include "cli/trace/trace.h"
#include "platform/reply.h"

namespace ks::cli {
namespace {

// ---- Lenient typed reading -------------------------------------------------------

Result<std::optional<int64_t>> optionalIntMember(const json::Value& obj, std::string_view key) {
  // Absent and null both succeed with an empty optional, so a caller can tell a value that was not
  // given from a real 0. Only a present value that asInt refuses is a fault, and the message names
  // its key.
  const json::Value* v = obj.find(key);
  if (!v || v->isNull()) return std::optional<int64_t>();
  auto i = v->asInt();
  if (!i) return errorf(format("%s is not a whole number", {key}));
  return std::optional<int64_t>(*i);
}

// For counts, where no value and 0 may read the same: {"total": null} gives 0. A value that is not
// a whole number still fails, because the error is passed on before the default applies.
Result<int64_t> intMember(const json::Value& obj, std::string_view key) {
  auto v = optionalIntMember(obj, key);
  if (!v) return v.error();
  return v->value_or(0);
}

// Follows the same rule as intMember for values that may have a fraction: absent or null is 0.0,
// and a value of another type is an error instead of a silent 0.
Result<double> numberMember(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  if (!v || v->isNull()) return 0.0;
  auto d = v->asDouble();
  if (!d) return errorf(format("%s is not a number", {key}));
  return *d;
}

// The items of a list member that must hold objects (null items read as
// empty objects).
Result<std::vector<json::Value>> objectItems(const json::Value& obj, std::string_view key) {
  auto list = platform::listMember(obj, key);
  if (!list) return list.error();
  std::vector<json::Value> items;
  // The Result wraps a pointer, so there are two tests: the one above catches a faulty member,
  // while a null pointer here means there is no list, which gives no items and no error.
  if (!*list) return items;
  for (const json::Value& item : (*list)->items()) {
    if (item.isNull()) {
      // A null item keeps its place in the list. A null phase, for example, decodes with every
      // field empty and is shown as "- UNKNOWN [UNKNOWN]".
      items.push_back(json::Value::object());
    } else if (item.isObject()) {
      items.push_back(item);
    } else {
      return errorf(format("%s holds an item that is not an object", {key}));
    }
  }
  return items;
}

// Escapes each item itself, since list items do not pass through readTexts. A null item stays as
// an empty text, and one item of another type fails the whole list.
Result<std::vector<std::string>> textItems(const json::Value& obj, std::string_view key) {
  auto list = platform::listMember(obj, key);
  if (!list) return list.error();
  std::vector<std::string> items;
  if (!*list) return items;
  for (const json::Value& item : (*list)->items()) {
    if (item.isNull()) {
      items.emplace_back();
    } else if (item.isString()) {
      items.push_back(escapeControls(item.str()));
    } else {
      return errorf(format("%s holds an item that is not a string", {key}));
    }
  }
  return items;
}

// Reads several text members at once; the first fault wins. The texts are
// only ever shown, on plain lines, so their control characters are escaped
// here once.
Error readTexts(const json::Value& obj, std::initializer_list<std::pair<std::string_view, std::string*>> fields) {
  // Fields ahead of a faulty one are already filled when this returns, so callers must drop the
  // half-read struct and pass on the error, as the decoders below do.
  for (auto [key, target] : fields) {
    auto v = platform::textMember(obj, key);
    if (!v) return v.error();
    *target = escapeControls(*v);
  }
  return {};
}

// ---- The decoded shapes ---------------------------------------------------------------

struct TraceOperation {
  std::string operation_type, operation_display_name, name, status;
  // Empty when the reply gives no duration, and then none is printed; a real 0 is printed as
  // "0ms".
  std::optional<int64_t> duration_ms;
};

// Operations stay in the order of the reply, which is also the order the outline prints them in.
// The display name is preferred for the label and phase_id stands in when it is blank.
struct TracePhase {
  std::string phase_id, phase_display_name, status;
  std::optional<int64_t> duration_ms;
  std::vector<TraceOperation> operations;
};

// Either id may be empty after decoding. renderTraceTree needs at least one of them before it
// accepts this as a trace.
struct TraceDetail {
  std::string trace_id, execution_id, workflow_type, workflow_display_name, overall_status;
  std::optional<int64_t> processing_time_ms;
  std::vector<TracePhase> phases;
};

Result<TraceOperation> decodeOperation(const json::Value& obj) {
  TraceOperation op;
  if (Error e = readTexts(obj, {{"operation_type", &op.operation_type},
                                {"operation_display_name", &op.operation_display_name},
                                {"name", &op.name},
                                {"status", &op.status}}))
    return e;
  auto d = optionalIntMember(obj, "duration_ms");
  if (!d) return d.error();
  op.duration_ms = *d;
  return op;
}

// One faulty operation fails its phase, and through decodeTraceDetail the whole trace, so an
// outline with silently dropped parts is not printed.
Result<TracePhase> decodePhase(const json::Value& obj) {
  TracePhase ph;
  if (Error e = readTexts(
          obj, {{"phase_id", &ph.phase_id}, {"phase_display_name", &ph.phase_display_name}, {"status", &ph.status}}))
    return e;
  auto d = optionalIntMember(obj, "duration_ms");
  if (!d) return d.error();
  ph.duration_ms = *d;
  auto ops = objectItems(obj, "operations");
  if (!ops) return ops.error();
  for (const json::Value& o : *ops) {
    auto op = decodeOperation(o);
    if (!op) return op.error();
    ph.operations.push_back(std::move(*op));
  }
  return ph;
}

// Succeeds on any JSON object whose known keys have the right types. {"message": "x"} therefore
// decodes to an empty TraceDetail without a fault, and it is left to the renderer to reject it.
Result<TraceDetail> decodeTraceDetail(std::string_view body) {
  auto doc = platform::decodeObject(body);
  if (!doc) return doc.error();
  TraceDetail t;
  if (Error e = readTexts(*doc, {{"trace_id", &t.trace_id},
                                 {"execution_id", &t.execution_id},
                                 {"workflow_type", &t.workflow_type},
                                 {"workflow_display_name", &t.workflow_display_name},
                                 {"overall_status", &t.overall_status}}))
    return e;
  auto d = optionalIntMember(*doc, "processing_time_ms");
  if (!d) return d.error();
  t.processing_time_ms = *d;
  auto phases = objectItems(*doc, "phases");
  if (!phases) return phases.error();
  for (const json::Value& p : *phases) {
    auto ph = decodePhase(p);
    if (!ph) return ph.error();
    t.phases.push_back(std::move(*ph));
  }
  return t;
}

struct TraceSearchHit {
  std::string phase_id, operation_span_id, section_type, json_path, filename, segment_id;
  double score = 0;
  std::vector<std::string> highlights;
  bool section_truncated = false;
};

// The numbers start at 0 and keep that value when the reply leaves them out, so the summary can
// print every line without testing for presence.
struct TraceSearchResult {
  std::string query, trace_id;
  int64_t matched_steps = 0, total_steps = 0, total = 0;
  std::vector<std::pair<std::string, int64_t>> step_counts;
  std::vector<TraceSearchHit> hits;
  int64_t opensearch_took_ms = 0, api_took_ms = 0;
};

// A score of the wrong type or a highlight that is not a string is a fault of the whole search
// result, not of this hit alone.
Result<TraceSearchHit> decodeHit(const json::Value& obj) {
  TraceSearchHit h;
  if (Error e = readTexts(obj, {{"phase_id", &h.phase_id},
                                {"operation_span_id", &h.operation_span_id},
                                {"section_type", &h.section_type},
                                {"json_path", &h.json_path},
                                {"filename", &h.filename},
                                {"segment_id", &h.segment_id}}))
    return e;
  auto score = numberMember(obj, "score");
  if (!score) return score.error();
  h.score = *score;
  auto highlights = textItems(obj, "highlights");
  if (!highlights) return highlights.error();
  h.highlights = std::move(*highlights);
  auto truncated = platform::boolMember(obj, "section_truncated");
  if (!truncated) return truncated.error();
  h.section_truncated = *truncated;
  return h;
}

Result<TraceSearchResult> decodeSearchResult(std::string_view body) {
  auto doc = platform::decodeObject(body);
  if (!doc) return doc.error();
  TraceSearchResult r;
  // The query is shown through %q, whose escapes already cover control
  // characters; escaping it here as well would quote the escapes again.
  auto query = platform::textMember(*doc, "query");
  if (!query) return query.error();
  r.query = std::move(*query);
  if (Error e = readTexts(*doc, {{"trace_id", &r.trace_id}})) return e;
  // The first entry spells out its pair type because the list's element type is deduced from it;
  // the bare braces that follow cannot be deduced by themselves.
  for (auto [key, target] : {std::pair<std::string_view, int64_t*>{"matched_steps", &r.matched_steps},
                             {"total_steps", &r.total_steps},
                             {"total", &r.total}}) {
    auto v = intMember(*doc, key);
    if (!v) return v.error();
    *target = *v;
  }
  auto counts = platform::objectMember(*doc, "step_counts");
  if (!counts) return counts.error();
  if (*counts) {
    for (const json::Member& m : (*counts)->members()) {
      auto v = m.value.asInt();
      // A null count passes this test and is stored as 0 below; any other value that is not a
      // whole number fails with the step kind in the message.
      if (!m.value.isNull() && !v) return errorf(format("step_counts.%s is not a whole number", {m.key.view()}));
      r.step_counts.emplace_back(m.key, v.value_or(0));
    }
  }
  auto hits = objectItems(*doc, "hits");
  if (!hits) return hits.error();
  for (const json::Value& h : *hits) {
    auto hit = decodeHit(h);
    if (!hit) return hit.error();
    r.hits.push_back(std::move(*hit));
  }
  auto cost = platform::objectMember(*doc, "search_cost");
  if (!cost) return cost.error();
  // Without search_cost both times stay 0, and the last line of the summary reads "0ms opensearch
  // / 0ms api".
  if (*cost) {
    auto os = intMember(**cost, "opensearch_took_ms");
    if (!os) return os.error();
    auto api = intMember(**cost, "api_took_ms");
    if (!api) return api.error();
    r.opensearch_took_ms = *os;
    r.api_took_ms = *api;
  }
  return r;
}

// ---- Shared text rules ---------------------------------------------------------------

// The first text that is not blank, trimmed; "UNKNOWN" when all are.
std::string labelOf(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (!isBlank(t)) return trim(t);
  }
  return "UNKNOWN";
}

// The leading space belongs to the suffix, so "[ok]" with 1200 becomes "[ok] 1200ms" and a line
// without a duration ends cleanly at the bracket.
std::string durationSuffix(const std::optional<int64_t>& ms) { return ms ? format(" %dms", {*ms}) : std::string(); }

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would match at every position and
// the loop would not end.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

// The buffer fits every double: the largest has 309 digits before the point, and sign, point, one
// decimal and the closing null bring that to 313 characters.
std::string oneDecimal(double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

void writeWhole(std::ostream& out, const std::string& text) {
  // The renderers leave a failed write unreported, as the text is all they
  // had to say.
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
}

}  // namespace

int renderTraceTree(std::ostream& out, std::ostream& err, std::string_view body) {
  auto t = decodeTraceDetail(body);
  if (!t) return writeError(err, wrap("decode trace for tree render: ", t.error()));
  // Decoding accepts any object, so a reply with neither id is taken for something else. One id is
  // enough; the other then prints as nothing, as in "(trace t1, run )".
  if (t->trace_id.empty() && t->execution_id.empty())
    return writeError(err,
                      "trace response was not a trace object; rerun without --output tree to inspect the raw body");

  PlainText text;
  text.add("%s [%s]%s  (trace %s, run %s)\n",
           {labelOf({t->workflow_display_name, t->workflow_type}), labelOf({t->overall_status}),
            durationSuffix(t->processing_time_ms), t->trace_id, t->execution_id});
  // A phase named Extract with status ok and 1200 prints as "  - Extract [ok] 1200ms"; its
  // operations follow directly, indented four columns further.
  for (const TracePhase& ph : t->phases) {
    text.add("  - %s [%s]%s\n",
             {labelOf({ph.phase_display_name, ph.phase_id}), labelOf({ph.status}), durationSuffix(ph.duration_ms)});
    for (const TraceOperation& op : ph.operations) {
      std::string label = labelOf({op.operation_display_name, op.operation_type});
      // The name is added only when there is one to show: label "llm" with name " parse " becomes
      // "llm: parse", while a blank name leaves "llm" without a dangling colon.
      if (!isBlank(op.name)) label += ": " + trim(op.name);
      text.add("      - %s [%s]%s\n", {label, labelOf({op.status}), durationSuffix(op.duration_ms)});
    }
  }
  writeWhole(out, text.str());
  return exitcode::kSuccess;
}

int renderSearchSummary(std::ostream& out, std::ostream& err, std::string_view body) {
  auto r = decodeSearchResult(body);
  if (!r) return writeError(err, wrap("decode search response for summary: ", r.error()));
  // Here trace_id alone decides, not the hits: a search that matched nothing is still a valid
  // result and prints its header and closing line.
  if (r->trace_id.empty())
    return writeError(
        err, "search response was not a search result; rerun without --output summary to inspect the raw body");

  // The step kinds are the reply's keys, and like every text of it they
  // go onto the lines escaped.
  PlainText text;
  text.add("%q — %d/%d steps matched (trace %s)\n", {r->query, r->matched_steps, r->total_steps, r->trace_id});
  // Qualified kinds ("llm:extract") would repeat their family's count.
  std::vector<std::pair<std::string, int64_t>> counts;
  // With {"llm": 3, "llm:extract": 2} only "llm: 3" is listed.
  for (const auto& c : r->step_counts) {
    if (!contains(c.first, ":")) counts.push_back(c);
  }
  // Pairs compare by kind first, so the lines come out in byte order of the kind and do not depend
  // on the order of keys in the reply.
  std::sort(counts.begin(), counts.end());
  for (const auto& [kind, n] : counts) text.add("  %s: %d\n", {kind, n});

  for (const TraceSearchHit& h : r->hits) {
    // Without a filename the section type serves as the label too and appears twice, as in "table
    // (table)".
    text.add("  - %s (%s) phase=%s span=%s score=%s\n", {labelOf({h.filename, h.section_type}), h.section_type,
                                                         h.phase_id, h.operation_span_id, oneDecimal(h.score)});
    if (!h.segment_id.empty())
      text.add("      path: %s  (segment %s)\n", {h.json_path, h.segment_id});
    else
      text.add("      path: %s\n", {h.json_path});
    // The highlight tags become asterisks for plain text: "a <em>b</em> c" is shown as "... a
    // **b** c ...".
    for (const std::string& hl : h.highlights)
      text.add("      ... %s ...\n", {replaceAll(replaceAll(hl, "<em>", "**"), "</em>", "**")});
    if (h.section_truncated) text.add("      (section truncated at index time; match coverage may be partial)\n");
  }
  // The first number is the reply's own total field, not a count of the hits listed above.
  text.add("%d hit(s) returned; %dms opensearch / %dms api\n", {r->total, r->opensearch_took_ms, r->api_took_ms});
  writeWhole(out, text.str());
  return exitcode::kSuccess;
}

}  // namespace ks::cli
