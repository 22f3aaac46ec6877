#include "cli/args.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/strings.h"
#include "cli/output.h"
#include "usage/usage_table.h"

namespace ks::cli {
namespace {

constexpr int64_t kMaxPageSize = 100;
constexpr size_t kSniffLen = 512;

// "open PATH: no such file or directory": the operation, the path and the
// system's reason in lower case, as the reports of other tools read.
Error osError(std::string_view op, const std::string& path, int err) {
  std::string reason = std::generic_category().message(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = char(reason[0] - 'A' + 'a');
  return errorf(std::string(op) + " " + path + ": " + reason);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int openForReading(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// One read(2), retried only when a signal interrupted it.
ssize_t readOnce(int fd, char* buf, size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buf, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

Result<std::string> readWholeFile(const std::string& path) {
  FileDescriptor fd(openForReading(path));
  if (fd.get() < 0) return osError("open", path, errno);
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = readOnce(fd.get(), buf, sizeof buf);
    if (n < 0) return osError("read", path, errno);
    if (n == 0) break;
    data.append(buf, size_t(n));
  }
  return data;
}

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A decoded object is a map: a key given twice keeps only its later value,
// so that writing the document again cannot repeat a key.
void keepLastOfEachKey(json::Value& v) {
  if (v.isArray()) {
    for (json::Value& item : v.items()) keepLastOfEachKey(item);
    return;
  }
  if (!v.isObject()) return;
  std::vector<json::Member>& members = v.members();
  std::unordered_map<std::string_view, size_t> last;
  for (size_t i = 0; i < members.size(); ++i) last[members[i].key] = i;
  if (last.size() != members.size()) {
    std::vector<json::Member> kept;
    kept.reserve(last.size());
    for (size_t i = 0; i < members.size(); ++i)
      if (last[members[i].key] == i) kept.push_back(std::move(members[i]));
    members = std::move(kept);
  }
  for (json::Member& m : members) keepLastOfEachKey(m.value);
}

std::string refusal(std::string_view word, std::string_view usage) {
  if (usage.empty()) return format("unexpected argument %q", {word});
  return format("unexpected argument %q; usage: %s", {word, usage});
}

std::optional<json::Value> bodyFile(const std::string& path, const std::vector<std::string>& words,
                                    std::ostream& out, bool required) {
  auto fs = newFlagSet(path, out);
  std::string& body = fs->String("body", "", "JSON body file");
  if (parseFlags(*fs, words, out) != 0) return std::nullopt;
  if (isBlank(body)) {
    if (!required) return json::Value::object();
    out << "--body is required\n";
    return std::nullopt;
  }
  // The path is used as given: the trimming only decided blankness.
  auto doc = readJSONFile(body);
  if (!doc) {
    out << escapeControls(doc.error().message()) << "\n";
    return std::nullopt;
  }
  return std::move(doc).value();
}

}  // namespace

std::unique_ptr<flags::FlagSet> newFlagSet(const std::string& path, std::ostream& out) {
  return std::make_unique<flags::FlagSet>(path, out);
}

int parseFlags(flags::FlagSet& fs, const std::vector<std::string>& words, std::ostream& out) {
  // The flag layer has already written its message and the usage report.
  if (fs.parse(words)) return 2;
  if (!rejectExtraPositionals(fs, out)) return 2;
  return 0;
}

bool rejectExtraPositionals(const flags::FlagSet& fs, std::ostream& out) {
  std::string_view row = usage::Lookup(fs.name());
  if (row.empty()) row = usage::LegacyLookup(fs.name());
  return rejectPositionalsBeyond(fs, 0, row, out);
}

bool rejectPositionalsBeyond(const flags::FlagSet& fs, size_t n, std::string_view usage, std::ostream& out) {
  if (fs.nArg() <= n) return true;
  writeError(out, refusal(fs.arg(n), usage));
  return false;
}

bool rejectExtraArgs(std::string_view path, const std::vector<std::string>& words, size_t n,
                     std::ostream& out) {
  if (words.size() <= n) return true;
  writeError(out, refusal(words[n], usage::Lookup(path)));
  return false;
}

bool confirmed(const std::string& path, const std::vector<std::string>& words, std::ostream& out) {
  auto fs = newFlagSet(path, out);
  bool& yes = fs->Bool("yes", false, "Confirm destructive operation");
  if (parseFlags(*fs, words, out) != 0) return false;
  if (yes) return true;
  out << "refusing destructive operation without --yes\n";
  return false;
}

std::optional<json::Value> requiredBodyFile(const std::string& path, const std::vector<std::string>& words,
                                            std::ostream& out) {
  return bodyFile(path, words, out, true);
}

std::optional<json::Value> optionalBodyFile(const std::string& path, const std::vector<std::string>& words,
                                            std::ostream& out) {
  return bodyFile(path, words, out, false);
}

Result<json::Value> readJSONFile(const std::string& path) {
  auto data = readWholeFile(path);
  if (!data) return wrap(format("read artifact %s: ", {path}), data.error());
  auto doc = decodeJSONDocument(*data);
  if (!doc) return wrap(format("parse artifact %s: ", {path}), doc.error());
  return doc;
}

Result<json::Value> decodeJSONDocument(std::string_view bytes) {
  auto first = json::parsePrefix(bytes);
  if (!first) return first.error();
  for (size_t i = first->end; i < bytes.size(); ++i) {
    if (!isJSONSpace(bytes[i])) return errorf("unexpected trailing content after the JSON value");
  }
  json::Value v = std::move(first->value);
  keepLastOfEachKey(v);
  return v;
}

std::optional<std::string> paginationQuery(const std::string& path, const std::vector<std::string>& words,
                                           std::ostream& out) {
  auto fs = newFlagSet(path, out);
  int64_t& page = fs->Int("page", 1, "Page number");
  int64_t& limit = fs->Int("limit", 20, format("Page size (1-%d)", {kMaxPageSize}));
  if (parseFlags(*fs, words, out) != 0) return std::nullopt;
  if (page < 1) {
    writeError(out, "--page must be 1 or greater");
    return std::nullopt;
  }
  if (Error e = checkBounds("limit", limit, 1, kMaxPageSize)) {
    writeError(out, e);
    return std::nullopt;
  }
  // Query keys in sorted order.
  return format("?limit=%d&page=%d", {limit, page});
}

Error checkBounds(std::string_view name, int64_t value, int64_t min, int64_t max) {
  if (value >= min && value <= max) return {};
  return errorf(format("--%s must be between %d and %d", {name, min, max}));
}

std::vector<std::string> splitCSV(std::string_view text) {
  std::vector<std::string> items;
  for (const std::string& piece : split(text, ",")) {
    std::string item = trim(piece);
    if (!item.empty()) items.push_back(std::move(item));
  }
  return items;
}

Result<std::string> detectContentType(const std::string& path) {
  FileDescriptor fd(openForReading(path));
  if (fd.get() < 0) return wrap(format("open upload file %s: ", {path}), osError("open", path, errno));
  // One read is enough: the sniffing looks at the first 512 bytes only, and
  // a large file is never read further.
  char buf[kSniffLen];
  ssize_t n = readOnce(fd.get(), buf, sizeof buf);
  if (n < 0) return wrap(format("read upload file %s: ", {path}), osError("read", path, errno));
  if (n == 0) return std::string("application/octet-stream");
  return sniffContentType(std::string_view(buf, size_t(n)));
}

// ---- content sniffing ---------------------------------------------------------
//
// The signature table of the MIME Sniffing Standard in the order browsers
// and HTTP servers try it; the first match wins, text/plain is the last
// resort for data without binary bytes.

namespace {

bool isWS(unsigned char b) { return b == '\t' || b == '\n' || b == 0x0C || b == '\r' || b == ' '; }
bool isTagEnd(unsigned char b) { return b == ' ' || b == '>'; }

enum class Kind { Html, Masked, Exact, Mp4, Text };

struct Signature {
  Kind kind;
  std::string_view pattern;
  std::string_view mask;  // Masked only; same length as the pattern
  bool skipWS;            // Masked only
  std::string_view type;
};

using namespace std::string_view_literals;

constexpr std::string_view kHTML = "text/html; charset=utf-8";

const Signature kSignatures[] = {
    {Kind::Html, "<!DOCTYPE HTML"sv, {}, true, kHTML},
    {Kind::Html, "<HTML"sv, {}, true, kHTML},
    {Kind::Html, "<HEAD"sv, {}, true, kHTML},
    {Kind::Html, "<SCRIPT"sv, {}, true, kHTML},
    {Kind::Html, "<IFRAME"sv, {}, true, kHTML},
    {Kind::Html, "<H1"sv, {}, true, kHTML},
    {Kind::Html, "<DIV"sv, {}, true, kHTML},
    {Kind::Html, "<FONT"sv, {}, true, kHTML},
    {Kind::Html, "<TABLE"sv, {}, true, kHTML},
    {Kind::Html, "<A"sv, {}, true, kHTML},
    {Kind::Html, "<STYLE"sv, {}, true, kHTML},
    {Kind::Html, "<TITLE"sv, {}, true, kHTML},
    {Kind::Html, "<B"sv, {}, true, kHTML},
    {Kind::Html, "<BODY"sv, {}, true, kHTML},
    {Kind::Html, "<BR"sv, {}, true, kHTML},
    {Kind::Html, "<P"sv, {}, true, kHTML},
    {Kind::Html, "<!--"sv, {}, true, kHTML},
    {Kind::Masked, "<?xml"sv, "\xFF\xFF\xFF\xFF\xFF"sv, true, "text/xml; charset=utf-8"},
    {Kind::Exact, "%PDF-"sv, {}, false, "application/pdf"},
    {Kind::Exact, "%!PS-Adobe-"sv, {}, false, "application/postscript"},
    // Byte order marks.
    {Kind::Masked, "\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"},
    {Kind::Masked, "\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16le"},
    {Kind::Masked, "\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, "text/plain; charset=utf-8"},
    // Images.
    {Kind::Exact, "\x00\x00\x01\x00"sv, {}, false, "image/x-icon"},
    {Kind::Exact, "\x00\x00\x02\x00"sv, {}, false, "image/x-icon"},
    {Kind::Exact, "BM"sv, {}, false, "image/bmp"},
    {Kind::Exact, "GIF87a"sv, {}, false, "image/gif"},
    {Kind::Exact, "GIF89a"sv, {}, false, "image/gif"},
    {Kind::Masked, "RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     false, "image/webp"},
    {Kind::Exact, "\x89PNG\x0D\x0A\x1A\x0A"sv, {}, false, "image/png"},
    {Kind::Exact, "\xFF\xD8\xFF"sv, {}, false, "image/jpeg"},
    // Audio and video.
    {Kind::Masked, ".snd"sv, "\xFF\xFF\xFF\xFF"sv, false, "audio/basic"},
    {Kind::Masked, "FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "audio/aiff"},
    {Kind::Masked, "ID3"sv, "\xFF\xFF\xFF"sv, false, "audio/mpeg"},
    {Kind::Masked, "OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, false, "application/ogg"},
    {Kind::Masked, "MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "audio/midi"},
    {Kind::Masked, "RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "video/avi"},
    {Kind::Masked, "RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "audio/wave"},
    {Kind::Mp4, {}, {}, false, "video/mp4"},
    {Kind::Exact, "\x1A\x45\xDF\xA3"sv, {}, false, "video/webm"},
    // Fonts: 34 bytes of anything, then "LP".
    {Kind::Masked, "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                   "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     false, "application/vnd.ms-fontobject"},
    {Kind::Exact, "\x00\x01\x00\x00"sv, {}, false, "font/ttf"},
    {Kind::Exact, "OTTO"sv, {}, false, "font/otf"},
    {Kind::Exact, "ttcf"sv, {}, false, "font/collection"},
    {Kind::Exact, "wOFF"sv, {}, false, "font/woff"},
    {Kind::Exact, "wOF2"sv, {}, false, "font/woff2"},
    // Archives. RAR follows the signatures RAR's makers publish (1.5 to 4.0,
    // then 5 and later).
    {Kind::Exact, "\x1F\x8B\x08"sv, {}, false, "application/x-gzip"},
    {Kind::Exact, "PK\x03\x04"sv, {}, false, "application/zip"},
    {Kind::Exact, "Rar!\x1A\x07\x00"sv, {}, false, "application/x-rar-compressed"},
    {Kind::Exact, "Rar!\x1A\x07\x01\x00"sv, {}, false, "application/x-rar-compressed"},
    {Kind::Exact, "\x00\x61\x73\x6D"sv, {}, false, "application/wasm"},
    {Kind::Text, {}, {}, false, "text/plain; charset=utf-8"},
};

bool matchHTML(std::string_view tag, std::string_view data) {
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    unsigned char want = static_cast<unsigned char>(tag[i]);
    unsigned char got = static_cast<unsigned char>(data[i]);
    if (want >= 'A' && want <= 'Z') got &= 0xDF;
    if (want != got) return false;
  }
  return isTagEnd(static_cast<unsigned char>(data[tag.size()]));
}

bool matchMasked(const Signature& sig, std::string_view data) {
  if (sig.pattern.size() != sig.mask.size() || data.size() < sig.pattern.size()) return false;
  for (size_t i = 0; i < sig.pattern.size(); ++i) {
    auto byte = [](std::string_view s, size_t at) { return static_cast<unsigned char>(s[at]); };
    if ((byte(data, i) & byte(sig.mask, i)) != byte(sig.pattern, i)) return false;
  }
  return true;
}

uint32_t bigEndian32(std::string_view b) {
  return uint32_t(static_cast<unsigned char>(b[0])) << 24 | uint32_t(static_cast<unsigned char>(b[1])) << 16 |
         uint32_t(static_cast<unsigned char>(b[2])) << 8 | uint32_t(static_cast<unsigned char>(b[3]));
}

// An ISO media file whose first box is "ftyp" naming an "mp4" brand.
bool matchMp4(std::string_view data) {
  if (data.size() < 12) return false;
  uint64_t boxSize = bigEndian32(data);
  if (data.size() < boxSize || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (uint64_t st = 8; st < boxSize; st += 4) {
    if (st == 12) continue;  // the major brand's version number
    if (data.substr(size_t(st), 3) == "mp4") return true;
  }
  return false;
}

bool looksBinary(std::string_view data) {
  for (char ch : data) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return true;
  }
  return false;
}

}  // namespace

std::string sniffContentType(std::string_view data) {
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
  size_t firstNonWS = 0;
  while (firstNonWS < data.size() && isWS(static_cast<unsigned char>(data[firstNonWS]))) ++firstNonWS;
  std::string_view trimmed = data.substr(firstNonWS);
  for (const Signature& sig : kSignatures) {
    bool hit = false;
    switch (sig.kind) {
      case Kind::Html:
        hit = matchHTML(sig.pattern, trimmed);
        break;
      case Kind::Masked:
        hit = matchMasked(sig, sig.skipWS ? trimmed : data);
        break;
      case Kind::Exact:
        hit = startsWith(data, sig.pattern);
        break;
      case Kind::Mp4:
        hit = matchMp4(data);
        break;
      case Kind::Text:
        hit = !looksBinary(trimmed);
        break;
    }
    if (hit) return std::string(sig.type);
  }
  return "application/octet-stream";
}

std::vector<std::string> after(const std::vector<std::string>& words, size_t n) {
  return n < words.size() ? std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(n), words.end())
                          : std::vector<std::string>{};
}

}  // namespace ks::cli
