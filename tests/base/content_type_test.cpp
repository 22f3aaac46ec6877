// Media types sniffed from the first bytes of a file.
#include "base/content_type.h"

#include <gtest/gtest.h>

#include <string>

#include "temp_dir.h"

namespace ks {
namespace {

// Runs detection through real files, so the bounded read and both failure messages are checked
// along with the type. The successful calls are dereferenced directly, which relies on each file
// just written being readable.
TEST(ContentType, FilesOnDisk) {
  ks::test::TempDir dir;
  // An empty file is a success, not an error, and gets the generic binary type although it holds
  // no binary byte.
  EXPECT_EQ(*detectContentType(dir.write("empty.bin", "")), "application/octet-stream");
  EXPECT_EQ(*detectContentType(dir.write("a.txt", "hello\n")), "text/plain; charset=utf-8");
  // Only the first 512 bytes count: binary bytes after them are not seen.
  EXPECT_EQ(*detectContentType(dir.write("big.txt", std::string(512, 'a') + std::string(64, '\0'))),
            "text/plain; charset=utf-8");
  // 511 + 1 = 512 bytes puts the NUL at index 511, the last one that counts; in the case above the
  // first NUL is at index 512. A limit off by one in either direction breaks one of the two.
  EXPECT_EQ(*detectContentType(dir.write("late.bin", std::string(511, 'a') + std::string(1, '\0'))),
            "application/octet-stream");

  const std::string missing = dir.file("nope.pdf");
  EXPECT_EQ(detectContentType(missing).error().message(),
            "open upload file " + missing + ": open " + missing + ": no such file or directory");
  // A folder fails at the read and not at the open, so both the prefix and the inner call say
  // "read".
  EXPECT_EQ(detectContentType(dir.path()).error().message(),
            "read upload file " + dir.path() + ": read " + dir.path() + ": is a directory");
}

// Passes bytes straight to the sniffer, with no file involved.
TEST(ContentType, SniffingTable) {
  using namespace std::string_literals;
  struct Case {
    // A std::string, because many signatures contain NUL bytes: with the s suffix the literal
    // keeps its full length, where a plain C string would end at the first NUL.
    std::string data;
    const char* type;
  };
  // Near misses sit beside matches: "<bx>" and the unclosed "<html" stay plain text. In the ftyp
  // cases the leading size counts: 0x18 is 24 bytes, with room for two brands after the first 16,
  // and mp41 there makes it MP4; 0x14 is 20, with isom alone, and is not recognised. Escape and
  // form feed pass as text, vertical tab does not. Some literals are split because a hex escape
  // would swallow a following A, a or f as another digit.
  const Case cases[] = {
      {"<!DOCTYPE html><html></html>", "text/html; charset=utf-8"},
      {" \n\t<HtMl>", "text/html; charset=utf-8"},
      {"<p>text", "text/html; charset=utf-8"},
      {"<a href=x>", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<bx>", "text/plain; charset=utf-8"},
      {"<html", "text/plain; charset=utf-8"},
      {"\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7\n", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"BM\x01\x02"s, "image/bmp"},
      {"GIF89a\x01\x00"s, "image/gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"\x89PNG\r\n\x1A\n\x00\x00"s, "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {".snd\x00\x00"s, "audio/basic"},
      {"FORM\x00\x00\x00\x10"
       "AIFF"s,
       "audio/aiff"},
      {"ID3\x03", "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"MThd\x00\x00\x00\x06\x00"s, "audio/midi"},
      {"RIFF\x10\x00\x00\x00"
       "AVI LIST"s,
       "video/avi"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00mp41isom"s,
       "video/mp4"},
      {"\x00\x00\x00\x18"
       "ftypisom\x00\x00\x00\x00mp41iso2"s,
       "video/mp4"},
      {"\x00\x00\x00\x14"
       "ftypisom\x00\x00\x00\x00isom"s,
       "application/octet-stream"},
      {"\x1A\x45\xDF\xA3\x01"s, "video/webm"},
      {std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
      {"\x00\x01\x00\x00\x00"s, "font/ttf"},
      {"OTTO\x00"s, "font/otf"},
      {"wOF2\x00"s, "font/woff2"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"\x00"
       "asm\x01\x00"s,
       "application/wasm"},
      {"{\"a\": 1}\n", "text/plain; charset=utf-8"},
      {"caf\xC3\xA9\x1B[0m\x0C", "text/plain; charset=utf-8"},
      {"\x01\x02\x03", "application/octet-stream"},
      {"text\x0Bmore", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    // Prints the input with unprintable bytes escaped, so a failure shows which case it was; the
    // loop then goes on to the rest.
    EXPECT_EQ(sniffContentType(c.data), c.type) << ::testing::PrintToString(c.data);
  }
}

}  // namespace
}  // namespace ks
