/*
 * Names the media type of a file by comparing its opening bytes with a table of signatures. The
 * path form opens the file and hands the descriptor to the descriptor form, which reads one block
 * into a stack buffer and passes it to the sniffer. The sniffer walks the table from the top,
 * sending each row to the matcher its kind calls for, and stops at the first hit. System failures
 * come back as wrapped errors, whereas content that fits no row still gets a generic type.
 */
#include "base/content_type.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "base/strings.h"
#include "base/unique_fd.h"

namespace ks {
namespace {

constexpr size_t kSniffLen = 512;

// "open PATH: no such file or directory": the operation, the path and the
// system's reason in lower case, as the reports of other tools read.
Error osError(std::string_view op, const std::string& path, int err) {
  std::string reason = std::generic_category().message(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = char(reason[0] - 'A' + 'a');
  return errorf(std::string(op) + " " + path + ": " + reason);
}

}  // namespace

Result<std::string> detectContentType(const std::string& path) {
  UniqueFd fd;
  do {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal.
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  } while (!fd && errno == EINTR);
  if (!fd) return wrap(format("open upload file %s: ", {path}), osError("open", path, errno));
  return detectContentTypeOf(fd.get(), path);
}

Result<std::string> detectContentTypeOf(int fd, const std::string& shown) {
  // One read is enough: the sniffing looks at the first 512 bytes only, and
  // a large file is never read further. Read at the start, the descriptor
  // is left where it was for the sender.
  char buf[kSniffLen];
  ssize_t n;
  do {
    // A descriptor that cannot seek, such as a pipe, fails here with ESPIPE and is reported as a
    // read error.
    n = ::pread(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return wrap(format("read upload file %s: ", {shown}), osError("read", shown, errno));
  // Must come before the sniffing, which finds no binary byte in empty data and would answer
  // text/plain.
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

// Order matters: the Text row takes anything free of binary bytes, so it has to stay last, and the
// byte order marks must be tried before it because UTF-16 text usually holds NUL bytes. The sv
// suffix keeps the NULs inside a pattern, where a conversion from a plain literal would stop at
// the first one. A hex escape swallows the hex digits after it, so the zero bytes before AIFF and
// AVI end their literal and the letters start a new one.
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
    {Kind::Masked, "RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false,
     "image/webp"},
    {Kind::Exact, "\x89PNG\x0D\x0A\x1A\x0A"sv, {}, false, "image/png"},
    {Kind::Exact, "\xFF\xD8\xFF"sv, {}, false, "image/jpeg"},
    // Audio and video.
    {Kind::Masked, ".snd"sv, "\xFF\xFF\xFF\xFF"sv, false, "audio/basic"},
    {Kind::Masked,
     "FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/aiff"},
    {Kind::Masked, "ID3"sv, "\xFF\xFF\xFF"sv, false, "audio/mpeg"},
    {Kind::Masked, "OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, false, "application/ogg"},
    {Kind::Masked, "MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "audio/midi"},
    {Kind::Masked,
     "RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "video/avi"},
    {Kind::Masked, "RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "audio/wave"},
    {Kind::Mp4, {}, {}, false, "video/mp4"},
    {Kind::Exact, "\x1A\x45\xDF\xA3"sv, {}, false, "video/webm"},
    // Fonts: 34 bytes of anything, then "LP".
    {Kind::Masked,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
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
  // One byte more than the tag is needed, because the byte after it is checked too: that keeps
  // "<BODY>" from matching the "<B" row.
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    unsigned char want = static_cast<unsigned char>(tag[i]);
    unsigned char got = static_cast<unsigned char>(data[i]);
    // Clearing bit 0x20 folds lower case to upper: 'a' is 0x61 and becomes 0x41. It is done only
    // where the pattern has a letter, since '!' (0x21) would turn into 0x01 and never match.
    if (want >= 'A' && want <= 'Z') got &= 0xDF;
    if (want != got) return false;
  }
  return isTagEnd(static_cast<unsigned char>(data[tag.size()]));
}

bool matchMasked(const Signature& sig, std::string_view data) {
  if (sig.pattern.size() != sig.mask.size() || data.size() < sig.pattern.size()) return false;
  for (size_t i = 0; i < sig.pattern.size(); ++i) {
    auto byte = [](std::string_view s, size_t at) { return static_cast<unsigned char>(s[at]); };
    // Only the data is masked, so a pattern needs zero bits wherever its mask has them, or it can
    // never match. In the RIFF rows the four zero mask bytes let the length field hold any value.
    if ((byte(data, i) & byte(sig.mask, i)) != byte(sig.pattern, i)) return false;
  }
  return true;
}

// Needs at least four bytes. Where char is signed, the casts keep a byte of 0x80 or more from
// being sign-extended over the others.
uint32_t bigEndian32(std::string_view b) {
  return uint32_t(static_cast<unsigned char>(b[0])) << 24 | uint32_t(static_cast<unsigned char>(b[1])) << 16 |
         uint32_t(static_cast<unsigned char>(b[2])) << 8 | uint32_t(static_cast<unsigned char>(b[3]));
}

// An ISO media file whose first box is "ftyp" naming an "mp4" brand.
bool matchMp4(std::string_view data) {
  if (data.size() < 12) return false;
  uint64_t boxSize = bigEndian32(data);
  // With the box inside the data and a multiple of 4 long, each four-byte step below stays in
  // range. A size of 24 tries offsets 8, 16 and 20; a size of 0 passes here but runs no step and
  // gives false.
  if (data.size() < boxSize || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (uint64_t st = 8; st < boxSize; st += 4) {
    if (st == 12) continue;  // the major brand's version number
    // Three bytes are compared, so mp41 and mp42 both count.
    if (data.substr(size_t(st), 3) == "mp4") return true;
  }
  return false;
}

bool looksBinary(std::string_view data) {
  for (char ch : data) {
    unsigned char b = static_cast<unsigned char>(ch);
    // Tab, line feed, form feed, carriage return and escape (0x1B) count as text, and so do bytes
    // from 0x80 up, which lets UTF-8 through.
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
      case Kind::Html: hit = matchHTML(sig.pattern, trimmed); break;
      case Kind::Masked: hit = matchMasked(sig, sig.skipWS ? trimmed : data); break;
      // Exact rows see the untrimmed data, so a space before %PDF- means no PDF match.
      case Kind::Exact: hit = startsWith(data, sig.pattern); break;
      case Kind::Mp4: hit = matchMp4(data); break;
      case Kind::Text: hit = !looksBinary(trimmed); break;
    }
    if (hit) return std::string(sig.type);
  }
  return "application/octet-stream";
}

}  // namespace ks
