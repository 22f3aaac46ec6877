/*
 * Streams a multipart/form-data POST whose body is produced as the transport asks for it.
 * DoMultipart checks its input, has openMultipartFile turn each file's held descriptor into a
 * checked one of its own, and gives them to a MultipartBody that must live until the send returns.
 * Each read drains the staged text first, then the file being sent, and otherwise calls stageNext
 * for the next delimiter and part headers. The position in that sequence is kept in the body's
 * members, so one body serves one pass from start to end.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/strings.h"
#include "config/files.h"
#include "platform/client.h"
#include "platform/client_internal.h"

namespace ks::platform {
namespace {

// strchr also matches the terminating NUL of its string, so c != 0 keeps a zero byte from counting
// as a special.
bool isTSpecial(unsigned char c) { return std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr && c != 0; }
bool isMimeTokenChar(unsigned char c) { return c > 0x20 && c < 0x7f && !isTSpecial(c); }

bool isMimeToken(std::string_view s) {
  // An empty value is no token, so appendParam writes it as a quoted empty string.
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!isMimeTokenChar(c)) return false;
  return true;
}

// Tab passes as plain text. CR, LF and the other control bytes do not, so appendParam
// percent-encodes them and a file name cannot break out of its header line.
bool needsEncoding(std::string_view s) {
  for (unsigned char c : s)
    if ((c < ' ' || c > '~') && c != '\t') return true;
  return false;
}

// One parameter of a media type: ; key=token, ; key="quoted", or
// ; key*=utf-8''percent-encoded for text outside printable ASCII.
void appendParam(std::string& out, std::string_view key, std::string_view value) {
  static const char hex[] = "0123456789ABCDEF";
  out += "; ";
  out += key;
  if (needsEncoding(value)) {
    out += "*=utf-8''";
    for (unsigned char c : value) {
      // Star, apostrophe and percent are syntax in the extended form, so they are escaped along
      // with specials. The UTF-8 name "é 1.txt" becomes filename*=utf-8''%C3%A9%201.txt.
      if (c <= ' ' || c >= 0x7f || c == '*' || c == '\'' || c == '%' || isTSpecial(c)) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0x0f];
      } else {
        out += static_cast<char>(c);
      }
    }
    return;
  }
  out += '=';
  // report.pdf goes out bare; "my file.pdf" has a space, which no token may hold, and is quoted.
  if (isMimeToken(value)) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

bool hasLineBreakOrNul(std::string_view s) {
  // The explicit length 3 keeps the NUL in the search set; a view built from the literal alone
  // would stop before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string fieldNameOf(const MultipartFile& f) {
  std::string n = trim(f.FieldName);
  return n.empty() ? "files" : n;
}
std::string fileNameOf(const MultipartFile& f) {
  std::string n = trim(f.FileName);
  return n.empty() ? config::baseName(f.Path) : n;
}
std::string contentTypeOf(const MultipartFile& f) {
  std::string n = trim(f.ContentType);
  return n.empty() ? "application/octet-stream" : n;
}

}  // namespace

// Always quoted, with non-ASCII bytes left as they are. Line breaks are not escaped here, so
// DoMultipart refuses such names beforehand.
std::string fieldDisposition(const std::string& name) {
  std::string out = "form-data; name=\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string fileDisposition(const std::string& fieldName, const std::string& fileName) {
  std::string out = "form-data";
  appendParam(out, "filename", fileName);
  appendParam(out, "name", fieldName);
  return out;
}

// 30 bytes give 60 hex digits, within the 70 characters MIME allows and needing no quotes in
// Content-Type. Parts are not searched for the boundary; its randomness is what keeps it from
// turning up in one.
std::string randomBoundary() {
  unsigned char raw[30];
  size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  if (got < sizeof raw) {
    // getrandom(2) cannot fail on a supported kernel; fall back to the
    // clock mixed with the address space layout rather than a fixed text.
    uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    reinterpret_cast<uintptr_t>(&got);
    for (auto& b : raw) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      // The high byte is taken because the low bits of a linear congruential generator repeat with
      // short periods.
      b = static_cast<unsigned char>(seed >> 56);
    }
  }
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : raw) {
    s += hex[b >> 4];
    s += hex[b & 0x0f];
  }
  return s;
}

Result<OpenedUpload> openMultipartFile(const MultipartFile& f) {
  // Only the file the path gate judged is sent: a caller without its
  // descriptor has skipped the gate, and opening the name here would read
  // whatever lies under it now.
  if (!f.Held || !*f.Held) return errorf(format("upload file %s was not opened by its path gate", {f.Path}));
  OpenedUpload up;
  up.file = f;
  // A second descriptor of the gate's own, read from its start.
  up.fd = f.Held->dup();
  if (!up.fd) return wrap("open upload file " + f.Path + ": ", pathError("open", f.Path, errno));
  const int fd = up.fd.get();

  struct stat st {};
  // All checks use the descriptor, not the path, so they describe the very file that will be read.
  if (::fstat(fd, &st) != 0) return wrap("stat opened upload file " + f.Path + ": ", pathError("stat", f.Path, errno));
  if (!S_ISREG(st.st_mode)) return errorf(format("upload path must be a regular file: %s", {f.Path}));
  if (f.ExpectedInfo && (f.ExpectedInfo->st_dev != st.st_dev || f.ExpectedInfo->st_ino != st.st_ino))
    return errorf(format("upload file changed after validation: %s", {f.Path}));
  // The limit is inclusive: with MaxBytes 10, a file of 10 bytes passes and one of 11 is refused.
  if (f.MaxBytes >= 1 && st.st_size > f.MaxBytes)
    return errorf(format("upload file %s exceeds the %d byte limit", {f.Path, f.MaxBytes}));
  if (::lseek(fd, 0, SEEK_SET) < 0) return wrap("open upload file " + f.Path + ": ", pathError("open", f.Path, errno));
  int flags = ::fcntl(fd, F_GETFL);
  // MultipartBody::read retries only EINTR, so a would-block result would fail the upload; reads
  // are made blocking here.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return up;
}

MultipartBody::MultipartBody(std::string boundary, const std::map<std::string, std::string>& fields,
                             std::vector<OpenedUpload> files)
    : boundary_(std::move(boundary)), files_(std::move(files)) {
  for (const auto& [name, value] : fields)
    if (!isBlank(value)) fields_.emplace_back(name, value);
}

std::string MultipartBody::partStart() {
  // The line break before a delimiter belongs to the delimiter, not to the part above it. With
  // boundary "b" the first part opens with "--b" and later ones with a line break and then "--b",
  // so file bytes arrive without an added newline.
  std::string s = wrotePart_ ? "\r\n--" + boundary_ + "\r\n" : "--" + boundary_ + "\r\n";
  wrotePart_ = true;
  return s;
}

// Stages the next piece of text; false when the body is complete.
bool MultipartBody::stageNext() {
  pending_.clear();
  pendingAt_ = 0;
  if (nextField_ < fields_.size()) {
    const auto& [name, value] = fields_[nextField_++];
    pending_ = partStart() + "Content-Disposition: " + fieldDisposition(name) + "\r\n\r\n" + value;
    return true;
  }
  if (nextFile_ < files_.size()) {
    OpenedUpload& up = files_[nextFile_++];
    pending_ = partStart() + "Content-Disposition: " + fileDisposition(fieldNameOf(up.file), fileNameOf(up.file)) +
               "\r\nContent-Type: " + contentTypeOf(up.file) + "\r\n\r\n";
    // Points into files_, which is not resized after construction, so the pointer holds while the
    // file is sent.
    sending_ = &up;
    sentBytes_ = 0;
    return true;
  }
  if (!closed_) {
    closed_ = true;
    pending_ = "\r\n--" + boundary_ + "--\r\n";
    return true;
  }
  return false;
}

Result<size_t> MultipartBody::read(char* buf, size_t n) {
  // A zero-length ::read would return 0, which the code below takes for the end of the file,
  // dropping the rest of it.
  if (n == 0) return size_t(0);
  for (;;) {
    if (pendingAt_ < pending_.size()) {
      // Text longer than the buffer is spread over calls: 100 staged bytes with n = 64 go out as
      // 64, then 36.
      size_t k = std::min(n, pending_.size() - pendingAt_);
      std::memcpy(buf, pending_.data() + pendingAt_, k);
      pendingAt_ += k;
      return k;
    }
    if (sending_) {
      const MultipartFile& f = sending_->file;
      ssize_t got;
      do {
        got = ::read(sending_->fd.get(), buf, n);
      } while (got < 0 && errno == EINTR);
      if (got < 0) {
        // The error is built before the descriptor is closed, since closing may overwrite errno.
        Error cause = pathError("read", f.Path, errno);
        sending_->fd.reset();
        sending_ = nullptr;
        return wrap("copy upload file " + f.Path + ": ", cause);
      }
      if (got > 0) {
        sentBytes_ += got;
        // The size was checked at open; a file that grows while it is sent
        // must not slip past the limit either.
        if (f.MaxBytes >= 1 && sentBytes_ > f.MaxBytes) {
          sending_->fd.reset();
          sending_ = nullptr;
          return wrap("copy upload file " + f.Path + ": ",
                      errorf(format("upload file %s exceeds the %d byte limit", {f.Path, f.MaxBytes})));
        }
        return static_cast<size_t>(got);
      }
      // End of file does not return 0, which would end the whole body; the loop goes on to stage
      // the next part in the same call.
      sending_->fd.reset();
      sending_ = nullptr;
    }
    if (done_ || !stageNext()) {
      done_ = true;
      return size_t(0);
    }
  }
}

std::pair<Response, Error> Client::DoMultipart(const config::Context& ctx, const std::string& path,
                                               const std::map<std::string, std::string>& fields,
                                               const std::vector<MultipartFile>& files) const {
  if (Error e = profile_.Validate()) return {Response{}, e};
  if (Error e = checkRequestPath(path)) return {Response{}, e};
  if (files.empty() && fields.empty()) return {Response{}, errorf("at least one multipart field or file is required")};
  // Names and media types become part headers; a line break would let a
  // value forge headers of its own.
  for (const auto& [name, value] : fields)
    if (hasLineBreakOrNul(name)) return {Response{}, errorf(format("invalid multipart field name %q", {name}))};
  // File and field names of file parts need no such check, as appendParam encodes line breaks; the
  // content type is written as it stands.
  for (const auto& f : files) {
    if (hasLineBreakOrNul(f.ContentType))
      return {Response{}, errorf(format("invalid content type for upload file %s", {f.Path}))};
  }

  std::vector<OpenedUpload> opened;
  opened.reserve(files.size());
  for (const auto& f : files) {
    auto up = openMultipartFile(f);
    if (!up) return {Response{}, up.error()};  // the files opened so far close with `opened`
    opened.push_back(std::move(*up));
  }

  MultipartBody body(randomBoundary(), fields, std::move(opened));
  http::Request req = platformRequest(ctx, "POST", joinAddress(profile_.BaseURL, path));
  applyPrincipalHeaders(req.headers, profile_);
  req.headers.set("Content-Type", body.contentType());
  // The request only points at the body, which is why both stay in this scope until send returns.
  req.stream = &body;
  if (Error e = http::checkBuild(req)) return {Response{}, wrap("build multipart request: ", e)};
  auto reply = limited(http_, ctx).send(req);
  if (!reply) return {Response{}, wrap("platform request failed: ", reply.error())};
  // No syntax verdict is passed, so readResponse validates the reply body itself, unlike in
  // Client::send.
  return readResponse(std::move(*reply), credentialKindOf(profile_), sentBy(profile_), true);
}

}  // namespace ks::platform
