#include "mcp/protocol/server.h"

#include <signal.h>

#include <iostream>
#include <iterator>

#include "base/strings.h"
#include "base/utf8.h"
#include "buildinfo/buildinfo.h"
#include "mcp/tools/args.h"
#include "mcp/protocol/prompt.h"
#include "mcp/resources/resources.h"
#include "mcp/docs/rulebook.h"
#include "mcp/tools/tools.h"
#include "surface/surface.h"

namespace ks::mcp {
namespace {

using json::Value;

constexpr const char* kProtocolVersion = "2025-03-26";
constexpr const char* kMimeJSON = "application/json";

// Raw JSON text whose strings may hold invalid UTF-8 (the parser lets it
// through), with each invalid byte written as U+FFFD, as the encoder writes
// any text, so that every answer is valid UTF-8.
std::string validUTF8Text(std::string raw) {
  if (utf8::valid(raw)) return raw;
  std::string out;
  out.reserve(raw.size() + 8);
  for (std::string_view rest = raw; !rest.empty();) {
    auto [r, n] = utf8::decode(rest);
    if (r == utf8::kInvalid && n == 1) {
      utf8::append(out, utf8::kInvalid);
    } else {
      out.append(rest.substr(0, n));
    }
    rest.remove_prefix(n);
  }
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view s, size_t p) {
  while (p < s.size() && isSpace(s[p])) ++p;
  return p;
}

// A string of printable ASCII without escapes at the start of s, as most
// keys and texts of a request are: its text and where it ends, read without
// the parser (which gives the same for it).
struct PlainText {
  std::string_view text;
  size_t end = 0;
};

std::optional<PlainText> plainString(std::string_view s) {
  if (s.empty() || s[0] != '"') return std::nullopt;
  for (size_t i = 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') return PlainText{s.substr(1, i - 1), i + 1};
    if (c < 0x20 || c >= 0x80 || c == '\\') return std::nullopt;
  }
  return std::nullopt;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Where a JSON integer without fraction or exponent at the start of s ends,
// as most request ids are (its compact form is itself); 0 for anything else.
size_t plainInteger(std::string_view s) {
  size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
  if (i >= s.size() || !isDigit(s[i])) return 0;
  if (s[i] == '0') {
    ++i;
  } else {
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  if (i < s.size() && (isDigit(s[i]) || s[i] == '.' || s[i] == 'e' || s[i] == 'E')) return 0;
  return i;
}

// A member value the request reader does not decode: where it ends, or
// nothing when it is not well-formed.
std::optional<size_t> skipValue(std::string_view s) {
  if (auto plain = plainString(s)) return plain->end;
  auto parsed = json::parsePrefix(s);
  if (!parsed) return std::nullopt;
  return parsed->end;
}

Error memberType(std::string_view what, std::string_view name, const Value& v) {
  return errorf(format("cannot decode %s: %s must be a string, got %s", {what, name, json::typeName(v)}));
}

// A text member, null counting as unset.
Error readText(std::string_view what, std::string_view name, const Value& v, std::string& into) {
  if (v.isNull()) return {};
  if (!v.isString()) return memberType(what, name, v);
  into = v.str();
  return {};
}

// The params object, or an empty one when params is absent or null.
Result<Value> paramsObject(const std::optional<Value>& params) {
  if (!params || params->isNull()) return Value::object();
  if (!params->isObject())
    return errorf(format("cannot decode params: expected an object, got %s", {json::typeName(*params)}));
  return *params;
}

Result<std::string> paramText(const Value& params, std::string_view name) {
  std::string s;
  if (const Value* v = params.find(name))
    if (Error e = readText("params", name, *v, s)) return e;
  return s;
}

MethodAnswer ok(Value v, MethodAnswer::Form form = MethodAnswer::Form::Value) {
  MethodAnswer a;
  a.form = form;
  a.result = std::move(v);
  return a;
}
MethodAnswer okFixed(std::string_view text) {
  MethodAnswer a;
  a.form = MethodAnswer::Form::Fixed;
  a.fixed = text;
  return a;
}
MethodAnswer fail(rpcError e) {
  MethodAnswer a;
  a.error = std::move(e);
  return a;
}
MethodAnswer badParams(const Error& e) { return fail(invalidParams(e)); }

// Written as the encoder writes its tree (keys in sorted order) without
// building one: the first answer of every start.
std::string initializeResult() {
  std::string out = R"({"capabilities":{"prompts":{},"resources":{},"tools":{}},"instructions":)";
  out += json::quoteString(serverInstructions());
  out += R"(,"protocolVersion":)";
  out += json::quoteString(kProtocolVersion);
  out += R"(,"serverInfo":{"name":"kestrova","version":)";
  out += json::quoteString(buildinfo::Info().version);
  out += "}}";
  return out;
}

Value resourcesList() {
  Value list = Value::array();
  for (const auto& r : surface::DirectResources())
    list.push(Value::object()
                  .set("uri", r.URI)
                  .set("name", r.Name)
                  .set("description", r.Description)
                  .set("mimeType", kMimeJSON));
  return Value::object().set("resources", std::move(list));
}

Value resourceTemplatesList() {
  Value list = Value::array();
  for (const auto& t : surface::ResourceTemplates())
    list.push(Value::object()
                  .set("uriTemplate", t.URITemplate)
                  .set("name", t.Name)
                  .set("description", t.Description)
                  .set("mimeType", kMimeJSON));
  return Value::object().set("resourceTemplates", std::move(list));
}

// The calls kept by their params' bytes, and the longest params kept: a
// client asks the same few things again and again, and a peer sending
// ever-new params must not grow the server.
constexpr size_t kKeptCallLimit = 64;
constexpr size_t kKeptParamsBytes = 1024;

// A frame larger than this is not kept for the next answer: one large
// resource must not hold its memory for the life of the server.
constexpr size_t kKeptFrameBytes = size_t(1) << 20;

// The result as the encoder would write the object of its form (keys of a
// map in sorted order).
Error appendResult(std::string& out, const MethodAnswer& a) {
  switch (a.form) {
    case MethodAnswer::Form::Value: return json::appendCompact(out, a.result);
    case MethodAnswer::Form::Fixed: out += a.fixed; return {};
    case MethodAnswer::Form::ToolText: appendToolTextResult(out, a.result); return {};
    case MethodAnswer::Form::ResourceText:
      out += "{\"contents\":[{\"mimeType\":";
      out += json::quoteString(kMimeJSON);
      out += ",\"text\":";
      appendQuotedJSONText(out, a.result);
      out += ",\"uri\":";
      out += json::quoteString(a.uri);
      out += "}]}";
      return {};
  }
  return {};
}

}  // namespace

Result<request> decodeRequest(std::string_view body, const KeptCalls* kept) {
  // One pass over the members; a body that is not one well-formed object is
  // refused with the parser's own reason, and only then does a member of the
  // wrong type count (the first of them).
  auto malformed = [body]() -> Result<request> {
    // Said without a tree: a frame can be a 64 MiB array.
    auto type = json::parseType(body);
    if (!type) return type.error();
    return errorf(format("cannot decode request: expected an object, got %s", {json::typeName(*type)}));
  };
  request r;
  std::string jsonrpc;
  std::optional<Error> wrongType;
  size_t p = skipSpace(body, 0);
  if (p >= body.size() || body[p] != '{') return malformed();
  p = skipSpace(body, p + 1);
  if (p < body.size() && body[p] == '}') {
    if (skipSpace(body, p + 1) != body.size()) return malformed();
    return r;
  }
  for (;;) {
    std::string decodedKey;
    std::string_view key;
    if (auto plain = plainString(body.substr(p))) {
      key = plain->text;
      p = skipSpace(body, p + plain->end);
    } else {
      auto parsed = json::parsePrefix(body.substr(p));
      if (!parsed || !parsed->value.isString()) return malformed();
      decodedKey = parsed->value.str();
      key = decodedKey;
      p = skipSpace(body, p + parsed->end);
    }
    if (p >= body.size() || body[p] != ':') return malformed();
    p = skipSpace(body, p + 1);
    const std::string_view rest = body.substr(p);
    size_t end = 0;
    if (key == "jsonrpc" || key == "method") {
      std::string& into = key == "method" ? r.method : jsonrpc;
      if (auto plain = plainString(rest)) {
        if (!wrongType) into = plain->text;
        end = plain->end;
      } else {
        auto parsed = json::parsePrefix(rest);
        if (!parsed) return malformed();
        end = parsed->end;
        if (!wrongType)
          if (Error e = readText("request", key, parsed->value, into)) wrongType = e;
      }
    } else if (key == "id") {
      end = plainInteger(rest);
      if (end) {
        r.id = std::string(rest.substr(0, end));
      } else {
        auto n = skipValue(rest);
        if (!n) return malformed();
        end = *n;
        std::string compact;
        json::compactRaw(rest.substr(0, end), compact);
        r.id = validUTF8Text(std::move(compact));
      }
    } else if (key == "params") {
      r.params.reset();
      r.rawParams = {};
      r.keptAnswer = nullptr;
      if (kept && !kept->empty() && !rest.empty() && rest[0] == '{') {
        // Kept params are whole objects, which end at their own closing
        // brace: text that begins with one holds exactly those params, known
        // well-formed. No kept object begins with another, so the one that
        // can begin rest is the last key not after it.
        auto hit = kept->upper_bound(rest);
        if (hit != kept->begin() && startsWith(rest, (--hit)->first)) {
          end = hit->first.size();
          r.rawParams = hit->first;
          r.keptAnswer = hit->second;
        }
      }
      if (!r.keptAnswer) {
        auto parsed = json::parsePrefix(rest);
        if (!parsed) return malformed();
        end = parsed->end;
        if (parsed->value.isObject()) r.rawParams = rest.substr(0, end);
        r.params = std::move(parsed->value);
      }
    } else {
      auto n = skipValue(rest);
      if (!n) return malformed();
      end = *n;
    }
    p = skipSpace(body, p + end);
    if (p >= body.size()) return malformed();
    if (body[p] == '}') break;
    if (body[p] != ',') return malformed();
    p = skipSpace(body, p + 1);
  }
  if (skipSpace(body, p + 1) != body.size()) return malformed();
  if (wrongType) return *wrongType;
  if (r.keptAnswer && r.method != "tools/call") {
    r.params = json::parse(r.rawParams).value();
    r.keptAnswer = nullptr;
  }
  return r;
}

server::server(ByteSink& out, std::shared_ptr<const rulebookCorpus> corpus, config::Store store)
    : out_(out), corpus_(std::move(corpus)), store_(std::move(store)) {}

Error server::serve(ByteSource& in) {
  LineReader reader(in);
  for (;;) {
    auto frame = readFrame(reader);
    if (!frame) return frame.error();
    auto req = decodeRequest(frame->body, &keptCalls_);
    if (!req || frame->notHeader) {
      // A whole message where a header belongs is refused as well: the peer
      // broke off a header block, and what it meant is not known.
      const std::string why =
          req ? "cannot decode request: a message line inside a header block" : req.error().message();
      // The peer may have gone already; the next read tells.
      (void)write(std::nullopt, fail(rpcError{kParseError, why, std::nullopt}), frame->framing);
      continue;
    }
    if (!req->id) continue;
    MethodAnswer a = req->keptAnswer ? okFixed(*req->keptAnswer) : handle(req->method, req->params);
    if (a.keptResult && !req->rawParams.empty() && req->rawParams.size() <= kKeptParamsBytes &&
        keptCalls_.size() < kKeptCallLimit)
      keptCalls_.emplace(req->rawParams, a.keptResult);
    if (Error e = write(req->id, a, frame->framing)) return e;
  }
}

// The methods whose answers never change for the life of the server, in
// the order of server::fixed_.
constexpr std::string_view kFixedMethods[] = {"initialize", "tools/list", "resources/list", "resources/templates/list",
                                              "prompts/list"};
static_assert(std::size(kFixedMethods) == server::kFixedCount);

MethodAnswer server::handle(const std::string& method, const std::optional<Value>& params) const {
  for (size_t i = 0; i < kFixedCount; ++i)
    if (method == kFixedMethods[i]) return okFixed(fixed(i));
  if (method == "tools/call") return callTool(params);
  if (method == "resources/read") return readResourceAnswer(params);
  if (method == "prompts/get") return getPromptAnswer(params);
  // Clients ping to keep the link alive and drop a server that refuses.
  if (method == "ping") return ok(Value::object());
  return fail(rpcError{kMethodNotFound, "method not found: " + method, std::nullopt});
}

const std::string& server::fixed(size_t method) const {
  std::optional<std::string>& slot = fixed_[method];
  if (slot) return *slot;
  if (method == 0) return slot.emplace(initializeResult());
  Value v;
  switch (method) {
    case 1: v = Value::object().set("tools", tools()); break;
    case 2: v = resourcesList(); break;
    case 3: v = resourceTemplatesList(); break;
    default: v = promptsList(); break;
  }
  // Built-in data always encodes.
  return slot.emplace(json::encodeCompact(v).value());
}

const rulebookCorpus* server::corpus() const { return corpus_ ? corpus_.get() : builtinRulebookCorpus().get(); }

MethodAnswer server::callTool(const std::optional<Value>& raw) const {
  auto params = paramsObject(raw);
  if (!params) return badParams(params.error());
  auto name = paramText(*params, "name");
  if (!name) return badParams(name.error());
  Value args = Value::object();
  if (const Value* a = params->find("arguments"); a && !a->isNull()) {
    if (!a->isObject())
      return badParams(
          errorf(format("cannot decode params: arguments must be an object, got %s", {json::typeName(*a)})));
    args = *a;
  }
  auto result = callToolAnswer(store_, corpus(), *name, args);
  if (!result) return fail(classifyToolError(result.error()));
  if (result->fixedResult) {
    MethodAnswer a = okFixed(*result->fixedResult);
    a.keptResult = result->fixedResult;
    return a;
  }
  return ok(std::move(result->value), MethodAnswer::Form::ToolText);
}

MethodAnswer server::readResourceAnswer(const std::optional<Value>& raw) const {
  auto params = paramsObject(raw);
  if (!params) return badParams(params.error());
  auto uri = paramText(*params, "uri");
  if (!uri) return badParams(uri.error());
  auto value = readResource(store_, corpus(), *uri);
  if (!value) return badParams(value.error());
  MethodAnswer a = ok(std::move(*value), MethodAnswer::Form::ResourceText);
  a.uri = std::move(*uri);
  return a;
}

MethodAnswer server::getPromptAnswer(const std::optional<Value>& raw) const {
  auto params = paramsObject(raw);
  if (!params) return badParams(params.error());
  auto name = paramText(*params, "name");
  if (!name) return badParams(name.error());
  std::map<std::string, std::string> args;
  if (const Value* a = params->find("arguments"); a && !a->isNull()) {
    if (!a->isObject())
      return badParams(
          errorf(format("cannot decode params: arguments must be an object, got %s", {json::typeName(*a)})));
    for (const auto& m : a->members()) {
      std::string& slot = args[m.key];
      slot.clear();
      if (Error e = readText("params", "arguments." + m.key, m.value, slot)) return badParams(e);
    }
  }
  auto prompt = getPrompt(*name, args);
  if (!prompt) return badParams(prompt.error());
  return ok(std::move(*prompt));
}

Error server::write(const std::optional<std::string>& id, const MethodAnswer& a, Framing framing) {
  // The message is built once, in the buffer that is written: the result
  // is encoded into it, and a header goes into the room left before it.
  std::string& msg = frame_;
  msg.assign(kFrameHeaderRoom, ' ');
  msg += "{\"jsonrpc\":\"2.0\"";
  if (id) {
    msg += ",\"id\":";
    msg += *id;
  }
  if (a.error) {
    msg += ",\"error\":";
    if (Error e = json::appendCompact(msg, a.error->toJSON())) return e;
  } else {
    msg += ",\"result\":";
    if (Error e = appendResult(msg, a)) return e;
  }
  msg += '}';
  Error e = out_.write(frameInPlace(msg, framing));
  if (msg.capacity() > kKeptFrameBytes) std::string().swap(msg);
  return e;
}

int RunWith(config::Store store, ByteSource& in, ByteSink& out, std::ostream& err) {
  // The built-in rulebook is built at the first request that reads it.
  auto corpus = loadInstalledRulebook(store.env(), err);
  if (!corpus) {
    err << "mcp server error: " << corpus.error().message() << "\n";
    return 1;
  }
  server s(out, std::move(*corpus), std::move(store));
  Error e = s.serve(in);
  if (isEndOfInput(e)) return 0;
  err << "mcp server error: " << e.message() << "\n";
  return 1;
}

int Run(config::Store store, std::istream& in, std::ostream& out, std::ostream& err) {
  std::unique_ptr<ByteSource> src;
  std::unique_ptr<ByteSink> sink;
  if (&in == &std::cin) {
    src = fdSource(0);
  } else {
    src = streamSource(in);
  }
  if (&out == &std::cout) {
    std::cout.flush();
    // A reader that went away must end the server through the error path.
    ::signal(SIGPIPE, SIG_IGN);
    sink = fdSink(1);
  } else {
    sink = streamSink(out);
  }
  return RunWith(std::move(store), *src, *sink, err);
}

}  // namespace ks::mcp
