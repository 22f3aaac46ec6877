#include "mcp/protocol/server.h"

#include <signal.h>

#include <iostream>
#include <iterator>
#include <map>

#include "base/strings.h"
#include "base/utf8.h"
#include "buildinfo/buildinfo.h"
#include "json/events.h"
#include "mcp/core/args.h"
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
MethodAnswer fail(RPCError e) {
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

// Finds the "id" key of a request among the tokens of its body: the last
// one of the top-level object (of duplicate keys the last wins, as in the
// decoded object), end pointing just past its closing quote.
class IDKey {
 public:
  const char* end = nullptr;

  void beginObject() { ++depth_; }
  void beginArray() { ++depth_; }
  void endObject() { --depth_; }
  void endArray() { --depth_; }
  void key(const char* b, const char* e, bool plain) {
    if (depth_ != 1) return;
    json::decodeString(b, e, plain, text_);
    if (text_ == "id") end = e + 1;
  }
  void string(const char*, const char*, bool) {}
  void number(const char*, const char*) {}
  void literal(json::Literal) {}

 private:
  int depth_ = 0;
  std::string text_;
};

// The id as the peer wrote it, in compact form: its escapes and key order
// are the peer's, which a decoded value would not keep. body is one valid
// object that has an id member.
std::string rawID(std::string_view body) {
  IDKey finder;
  (void)json::scanDocument(body, finder);
  // Only white space stands between a key and its colon in a valid text.
  const size_t colon = body.find(':', static_cast<size_t>(finder.end - body.data()));
  const std::string_view rest = body.substr(colon + 1);
  std::string compact;
  json::compactRaw(rest.substr(0, json::parsePrefix(rest).value().end), compact);
  return validUTF8Text(std::move(compact));
}

}  // namespace

Result<Request> decodeRequest(std::string_view body) {
  const size_t first = body.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || body[first] != '{') {
    // Refused without a tree: a frame can be a 64 MiB array.
    auto type = json::parseType(body);
    if (!type) return type.error();
    return errorf(format("cannot decode request: expected an object, got %s", {json::typeName(*type)}));
  }
  auto parsed = json::parse(body);
  if (!parsed) return parsed.error();
  // Read through a const value: the mutable accessors would copy the
  // members out of the document's arena.
  const Value& doc = *parsed;
  // The members in the order received: of duplicate keys the last wins, and
  // the first member of the wrong type is the error.
  Request r;
  std::string jsonrpc;
  const Value* id = nullptr;
  for (const auto& m : doc.members()) {
    if (m.key == "jsonrpc" || m.key == "method") {
      if (Error e = readText("request", m.key, m.value, m.key == "method" ? r.method : jsonrpc)) return e;
    } else if (m.key == "id") {
      id = &m.value;
    } else if (m.key == "params") {
      r.params = m.value;
    }
  }
  if (!id) return r;
  if (id->isString() || id->isNumber() || id->isNull()) {
    r.id = rawID(body);
  } else {
    r.id = "null";
    r.invalid = format("invalid request: id must be a string, a number or null, got %s", {json::typeName(*id)});
  }
  return r;
}

Server::Server(ByteSink& out, std::shared_ptr<const RulebookCorpus> corpus, config::Store store)
    : out_(out), corpus_(std::move(corpus)), store_(std::move(store)) {}

Error Server::serve(ByteSource& in) {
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
      (void)write(std::nullopt, fail(RPCError{kParseError, why, std::nullopt}), frame->framing);
      continue;
    }
    if (!req->id) continue;
    const MethodAnswer a = req->invalid.empty() ? handle(req->method, req->params)
                                                : fail(RPCError{kInvalidRequest, req->invalid, std::nullopt});
    if (Error e = write(req->id, a, frame->framing)) return e;
  }
}

// The methods whose answers never change for the life of the server, in
// the order of Server::fixed_.
constexpr std::string_view kFixedMethods[] = {"initialize", "tools/list", "resources/list", "resources/templates/list",
                                              "prompts/list"};
static_assert(std::size(kFixedMethods) == Server::kFixedCount);

MethodAnswer Server::handle(const std::string& method, const std::optional<Value>& params) const {
  for (size_t i = 0; i < kFixedCount; ++i)
    if (method == kFixedMethods[i]) return okFixed(fixed(i));
  if (method == "tools/call") return toolCallAnswer(params);
  if (method == "resources/read") return readResourceAnswer(params);
  if (method == "prompts/get") return getPromptAnswer(params);
  // Clients ping to keep the link alive and drop a server that refuses.
  if (method == "ping") return ok(Value::object());
  return fail(RPCError{kMethodNotFound, "method not found: " + method, std::nullopt});
}

const std::string& Server::fixed(size_t method) const {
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

const RulebookCorpus* Server::corpus() const { return corpus_ ? corpus_.get() : builtinRulebookCorpus().get(); }

MethodAnswer Server::toolCallAnswer(const std::optional<Value>& raw) const {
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
  auto result = callTool(store_, corpus(), *name, args);
  if (!result) return fail(classifyToolError(result.error()));
  return ok(std::move(*result), MethodAnswer::Form::ToolText);
}

MethodAnswer Server::readResourceAnswer(const std::optional<Value>& raw) const {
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

MethodAnswer Server::getPromptAnswer(const std::optional<Value>& raw) const {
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

Error Server::write(const std::optional<std::string>& id, const MethodAnswer& a, Framing framing) {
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
  Server s(out, std::move(*corpus), std::move(store));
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
