#include "mcp/protocol/server.h"

#include <signal.h>

#include <iostream>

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

// The members of the top-level object with their raw spans, or nothing when
// the body is not a well-formed object (the caller then asks the parser why).
struct rawMember {
  std::string key;
  std::string_view raw;
  Value value;
};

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

std::optional<std::vector<rawMember>> objectMembers(std::string_view body) {
  std::vector<rawMember> members;
  size_t p = skipSpace(body, 0);
  if (p >= body.size() || body[p] != '{') return std::nullopt;
  p = skipSpace(body, p + 1);
  if (p < body.size() && body[p] == '}') return skipSpace(body, p + 1) == body.size() ? std::optional(members) : std::nullopt;
  for (;;) {
    std::string key;
    if (auto plain = plainString(body.substr(p))) {
      key = plain->text;
      p = skipSpace(body, p + plain->end);
    } else {
      auto parsed = json::parsePrefix(body.substr(p));
      if (!parsed || !parsed->value.isString()) return std::nullopt;
      key = parsed->value.str();
      p = skipSpace(body, p + parsed->end);
    }
    if (p >= body.size() || body[p] != ':') return std::nullopt;
    p = skipSpace(body, p + 1);
    json::Prefix value;
    if (auto plain = plainString(body.substr(p))) {
      value = json::Prefix{Value(plain->text), plain->end};
    } else {
      auto parsed = json::parsePrefix(body.substr(p));
      if (!parsed) return std::nullopt;
      value = std::move(*parsed);
    }
    members.push_back({std::move(key), body.substr(p, value.end), std::move(value.value)});
    p = skipSpace(body, p + value.end);
    if (p >= body.size()) return std::nullopt;
    if (body[p] == '}') break;
    if (body[p] != ',') return std::nullopt;
    p = skipSpace(body, p + 1);
  }
  if (skipSpace(body, p + 1) != body.size()) return std::nullopt;
  return members;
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
  if (!params->isObject()) return errorf(format("cannot decode params: expected an object, got %s", {json::typeName(*params)}));
  return *params;
}

Result<std::string> paramText(const Value& params, std::string_view name) {
  std::string s;
  if (const Value* v = params.find(name))
    if (Error e = readText("params", name, *v, s)) return e;
  return s;
}

answer ok(Value v, answer::Form form = answer::Form::Value) {
  answer a;
  a.form = form;
  a.result = std::move(v);
  return a;
}
answer okFixed(std::string_view text) {
  answer a;
  a.form = answer::Form::Fixed;
  a.fixed = text;
  return a;
}
answer fail(rpcError e) {
  answer a;
  a.error = std::move(e);
  return a;
}
answer badParams(const Error& e) { return fail(invalidParams(e)); }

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
    list.push(Value::object().set("uri", r.URI).set("name", r.Name).set("description", r.Description).set("mimeType", kMimeJSON));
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

// A frame larger than this is not kept for the next answer: one large
// resource must not hold its memory for the life of the server.
constexpr size_t kKeptFrameBytes = size_t(1) << 20;

// The result as the encoder would write the object of its form (keys of a
// map in sorted order).
Error appendResult(std::string& out, const answer& a) {
  switch (a.form) {
    case answer::Form::Value: return json::appendCompact(out, a.result);
    case answer::Form::Fixed: out += a.fixed; return {};
    case answer::Form::ToolText: appendToolTextResult(out, a.result); return {};
    case answer::Form::ResourceText:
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

Result<request> decodeRequest(std::string_view body) {
  auto members = objectMembers(body);
  if (!members) {
    auto parsed = json::parse(body);
    if (!parsed) return parsed.error();
    return errorf(format("cannot decode request: expected an object, got %s", {json::typeName(*parsed)}));
  }
  request r;
  std::string jsonrpc;
  for (auto& m : *members) {
    if (m.key == "jsonrpc") {
      if (Error e = readText("request", "jsonrpc", m.value, jsonrpc)) return e;
    } else if (m.key == "method") {
      if (Error e = readText("request", "method", m.value, r.method)) return e;
    } else if (m.key == "id") {
      std::string compact;
      json::compactRaw(m.raw, compact);
      r.id = validUTF8Text(std::move(compact));
    } else if (m.key == "params") {
      r.params = std::move(m.value);
    }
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
    auto req = decodeRequest(frame->body);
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
    if (Error e = write(req->id, handle(req->method, req->params), frame->framing)) return e;
  }
}

answer server::handle(const std::string& method, const std::optional<Value>& params) const {
  if (method == "initialize" || method == "tools/list" || method == "resources/list" ||
      method == "resources/templates/list" || method == "prompts/list")
    return okFixed(fixed(method));
  if (method == "tools/call") return callTool(params);
  if (method == "resources/read") return readResourceAnswer(params);
  if (method == "prompts/get") return getPromptAnswer(params);
  // Clients ping to keep the link alive and drop a server that refuses.
  if (method == "ping") return ok(Value::object());
  return fail(rpcError{kMethodNotFound, "method not found: " + method, std::nullopt});
}

const std::string& server::fixed(const std::string& method) const {
  auto it = fixed_.find(method);
  if (it != fixed_.end()) return it->second;
  if (method == "initialize") return fixed_[method] = initializeResult();
  Value v;
  if (method == "tools/list") v = Value::object().set("tools", tools());
  else if (method == "resources/list") v = resourcesList();
  else if (method == "resources/templates/list") v = resourceTemplatesList();
  else v = promptsList();
  // Built-in data always encodes.
  return fixed_[method] = json::encodeCompact(v).value();
}

const rulebookCorpus* server::corpus() const { return corpus_ ? corpus_.get() : builtinRulebookCorpus().get(); }

answer server::callTool(const std::optional<Value>& raw) const {
  auto params = paramsObject(raw);
  if (!params) return badParams(params.error());
  auto name = paramText(*params, "name");
  if (!name) return badParams(name.error());
  Value args = Value::object();
  if (const Value* a = params->find("arguments"); a && !a->isNull()) {
    if (!a->isObject()) return badParams(errorf(format("cannot decode params: arguments must be an object, got %s", {json::typeName(*a)})));
    args = *a;
  }
  auto result = callToolAnswer(store_, corpus(), *name, args);
  if (!result) return fail(classifyToolError(result.error()));
  if (result->fixedResult) return okFixed(*result->fixedResult);
  return ok(std::move(result->value), answer::Form::ToolText);
}

answer server::readResourceAnswer(const std::optional<Value>& raw) const {
  auto params = paramsObject(raw);
  if (!params) return badParams(params.error());
  auto uri = paramText(*params, "uri");
  if (!uri) return badParams(uri.error());
  auto value = readResource(store_, corpus(), *uri);
  if (!value) return badParams(value.error());
  answer a = ok(std::move(*value), answer::Form::ResourceText);
  a.uri = std::move(*uri);
  return a;
}

answer server::getPromptAnswer(const std::optional<Value>& raw) const {
  auto params = paramsObject(raw);
  if (!params) return badParams(params.error());
  auto name = paramText(*params, "name");
  if (!name) return badParams(name.error());
  std::map<std::string, std::string> args;
  if (const Value* a = params->find("arguments"); a && !a->isNull()) {
    if (!a->isObject()) return badParams(errorf(format("cannot decode params: arguments must be an object, got %s", {json::typeName(*a)})));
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

Error server::write(const std::optional<std::string>& id, const answer& a, Framing framing) {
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
