/*
 * Produces a reproducible .tar.gz byte stream: TarWriter lays out headers, content and padding,
 * GzipWriter compresses what is written to it, and both push their output into a ByteSink. Since
 * GzipWriter is itself a ByteSink, the tar writer can be stacked on it. An entry is writeHeader
 * followed by exactly the announced number of content bytes, and close ends the archive. When
 * stacked, the tar stream must be closed before the gzip stream, because its last blocks still
 * have to pass through the compressor.
 */
#include "cli/viewsource/tar_gz.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace ks::cli {
namespace {

constexpr size_t kBlock = 512;
constexpr size_t kNameSize = 100;
constexpr size_t kPrefixSize = 155;
constexpr int64_t kMaxOctalSize = 077777777777;  // what 11 octal digits hold
constexpr size_t kGzipChunk = 64 * 1024;

// NUL is refused too, as it would end a header field early; writeHeader puts such names in a PAX
// record.
bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != 0; });
}

// A stand-in for header fields that must stay ASCII; readers take the real
// name from the extended header.
std::string toASCII(std::string_view s, size_t max) {
  std::string out;
  for (char c : s) {
    if (out.size() == max) break;
    if (static_cast<unsigned char>(c) < 0x80 && c != 0) out += c;
  }
  return out;
}

// Writes the low width - 1 octal digits: mode 0644 in width 8 becomes 0000644 and a NUL. Higher
// digits are dropped, so writeHeader keeps sizes above kMaxOctalSize out of the field.
void putOctal(char* field, size_t width, int64_t v) {
  // width-1 digits, zero-padded, then NUL.
  std::string digits(width - 1, '0');
  for (size_t i = width - 1; i-- > 0 && v > 0; v >>= 3) digits[i] = static_cast<char>('0' + (v & 7));
  std::memcpy(field, digits.data(), width - 1);
  field[width - 1] = '\0';
}

void putText(char* field, size_t width, std::string_view s) { std::memcpy(field, s.data(), std::min(width, s.size())); }

// The ustar prefix/name split of a long ASCII name, when one exists.
bool splitUSTARPath(std::string_view name, std::string& prefix, std::string& rest) {
  size_t length = name.size();
  if (length <= kNameSize || !isASCII(name)) return false;
  if (length > kPrefixSize + 1)
    length = kPrefixSize + 1;
  else if (name[length - 1] == '/')
    --length;
  // Finds the last slash with at most 155 bytes before it; the slash itself is not stored, as
  // readers put it back. A 120-byte name with its last slash at index 50 gives a 50-byte prefix
  // and a 69-byte rest. A slash at index 0 is refused, since an empty prefix reads as no prefix
  // and the slash would be lost.
  const size_t i = name.substr(0, length).rfind('/');
  if (i == std::string_view::npos || i == 0) return false;
  const size_t nlen = name.size() - i - 1;
  if (nlen == 0 || nlen > kNameSize || i > kPrefixSize) return false;
  prefix = std::string(name.substr(0, i));
  rest = std::string(name.substr(i + 1));
  return true;
}

// One "len key=value\n" record, len counting the whole record.
std::string paxRecord(std::string_view key, std::string_view value) {
  // The length counts its own digits, which may add one more. With the key path and a 91-byte
  // value, base is 98 and the first total 100; that has three digits, so the total becomes 101.
  const size_t base = key.size() + value.size() + 3;  // ' ', '=', '\n'
  size_t total = base + std::to_string(base).size();
  if (std::to_string(total).size() + base > total) ++total;
  return std::to_string(total) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

std::array<char, kBlock> header(std::string_view name, std::string_view prefix, char type, int64_t size,
                                unsigned mode) {
  std::array<char, kBlock> b{};
  putText(&b[0], kNameSize, name);
  putOctal(&b[100], 8, mode);
  putOctal(&b[108], 8, 0);  // uid
  putOctal(&b[116], 8, 0);  // gid
  putOctal(&b[124], 12, size);
  putOctal(&b[136], 12, 0);  // mtime: the epoch
  b[156] = type;
  std::memcpy(&b[257],
              "ustar\0"
              "00",
              8);
  putOctal(&b[329], 8, 0);  // devmajor
  putOctal(&b[337], 8, 0);  // devminor
  putText(&b[345], kPrefixSize, prefix);
  // The checksum is defined over the block with its own field filled with spaces, so it is
  // computed last. The largest possible sum, 512 * 255 = 130560, is 377000 in octal and fits six
  // digits.
  std::memset(&b[148], ' ', 8);
  unsigned sum = 0;
  for (char c : b) sum += static_cast<unsigned char>(c);
  putOctal(&b[148], 7, sum);  // six digits, NUL
  b[155] = ' ';
  return b;
}

}  // namespace

// ---- gzip ----------------------------------------------------------------------

struct GzipWriter::State {
  z_stream z{};
  // zlib keeps a pointer to this header until it has been written, so it lives in the heap-held
  // State beside the stream.
  gz_header head{};
  bool ready = false;
  std::string buf = std::string(kGzipChunk, '\0');
};

GzipWriter::GzipWriter(ByteSink& out) : s_(std::make_unique<State>()), out_(out) {
  // Window bits of 15 plus 16 ask zlib for a gzip wrapper, which deflateSetHeader requires. A
  // constructor returns no Error, so a failure leaves ready false and write and close report it.
  if (deflateInit2(&s_->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  s_->head.time = 0;
  s_->head.os = 255;
  s_->head.name = Z_NULL;
  s_->head.comment = Z_NULL;
  s_->head.extra = Z_NULL;
  s_->ready = deflateSetHeader(&s_->z, &s_->head) == Z_OK;
}

GzipWriter::~GzipWriter() { deflateEnd(&s_->z); }

Error GzipWriter::pump(int flush) {
  for (;;) {
    s_->z.next_out = reinterpret_cast<Bytef*>(s_->buf.data());
    s_->z.avail_out = static_cast<uInt>(s_->buf.size());
    const int rc = deflate(&s_->z, flush);
    if (rc == Z_STREAM_ERROR) return errorf("gzip: stream error");
    const size_t have = s_->buf.size() - s_->z.avail_out;
    if (have > 0)
      if (Error e = out_.write(std::string_view(s_->buf.data(), have))) return e;
    // Without Z_FINISH, room left in the buffer shows that deflate has no more to give for now,
    // while a full buffer calls for another round. Z_BUF_ERROR on such a round only says there was
    // nothing to add, so it is not treated as a failure.
    if (flush == Z_FINISH ? rc == Z_STREAM_END : (s_->z.avail_in == 0 && s_->z.avail_out != 0)) return {};
  }
}

Error GzipWriter::write(std::string_view data) {
  if (!s_->ready) return errorf("gzip: compressor could not start");
  if (closed_) return errorf("gzip: write after close");
  while (!data.empty()) {
    // avail_in is 32 bits wide; feed huge inputs in slices.
    const size_t n = std::min<size_t>(data.size(), 1u << 30);
    s_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s_->z.avail_in = static_cast<uInt>(n);
    if (Error e = pump(Z_NO_FLUSH)) return e;
    data.remove_prefix(n);
  }
  return {};
}

Error GzipWriter::close() {
  if (closed_) return {};
  closed_ = true;
  if (!s_->ready) return errorf("gzip: compressor could not start");
  s_->z.next_in = nullptr;
  s_->z.avail_in = 0;
  return pump(Z_FINISH);
}

// ---- tar -----------------------------------------------------------------------

Error TarWriter::finishEntry() {
  if (remaining_ > 0) return errorf("archive/tar: missed writing " + std::to_string(remaining_) + " bytes");
  // Content is padded to whole blocks: 700 bytes leave 188 in the last one, so 324 zeros follow.
  if (const size_t pad = static_cast<size_t>(written_ % kBlock); pad != 0) {
    static const std::array<char, kBlock> zeros{};
    if (Error e = out_.write(std::string_view(zeros.data(), kBlock - pad))) return e;
  }
  written_ = 0;
  return {};
}

Error TarWriter::writeHeader(const std::string& name, TarEntryKind kind, int64_t size, unsigned mode) {
  if (closed_) return errorf("archive/tar: write after close");
  if (Error e = finishEntry()) return e;
  if (kind == TarEntryKind::Directory) size = 0;
  if (size < 0) return errorf("archive/tar: negative size");

  std::string field = name, prefix, pax;
  if (!(name.size() <= kNameSize && isASCII(name)) && !splitUSTARPath(name, prefix, field)) {
    pax += paxRecord("path", name);
    field = toASCII(name, kNameSize);
    prefix.clear();
  }
  if (size > kMaxOctalSize) pax += paxRecord("size", std::to_string(size));

  if (!pax.empty()) {
    const size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    auto ext = header(toASCII("PaxHeaders/" + toASCII(base, kNameSize), kNameSize), "", 'x',
                      static_cast<int64_t>(pax.size()), 0644);
    if (Error e = out_.write(std::string_view(ext.data(), ext.size()))) return e;
    if (Error e = out_.write(pax)) return e;
    // The extended header is an entry of its own, so its body needs the same padding before the
    // real header starts.
    written_ = static_cast<int64_t>(pax.size());
    if (Error e = finishEntry()) return e;
  }
  auto h = header(field, prefix, kind == TarEntryKind::Directory ? '5' : '0', size > kMaxOctalSize ? 0 : size, mode);
  if (Error e = out_.write(std::string_view(h.data(), h.size()))) return e;
  remaining_ = size;
  written_ = 0;
  return {};
}

Error TarWriter::write(std::string_view data) {
  if (static_cast<int64_t>(data.size()) > remaining_) return errorf("archive/tar: write too long");
  if (Error e = out_.write(data)) return e;
  remaining_ -= static_cast<int64_t>(data.size());
  written_ += static_cast<int64_t>(data.size());
  return {};
}

Error TarWriter::close() {
  if (closed_) return {};
  closed_ = true;
  if (Error e = finishEntry()) return e;
  static const std::array<char, 2 * kBlock> zeros{};
  return out_.write(std::string_view(zeros.data(), zeros.size()));
}

}  // namespace ks::cli
