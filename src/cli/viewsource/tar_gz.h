// The writers behind the view-source archive: a gzip stream with a fixed
// header and a tar stream of ustar headers, each writing through to the
// layer below as it goes, so no archive is ever held in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ks::cli {

// Where a layer's bytes go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Error write(std::string_view data) = 0;
};

// gzip at the default level whose header names no file, comment, extra
// field, time (0) or operating system (255), so the same input always gives
// the same bytes.
class GzipWriter : public ByteSink {
 public:
  explicit GzipWriter(ByteSink& out);
  ~GzipWriter() override;
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  Error write(std::string_view data) override;
  // Ends the stream (trailer included). Safe to call once after a failure.
  Error close();

 private:
  Error pump(int flush);
  struct State;
  std::unique_ptr<State> s_;
  ByteSink& out_;
  bool closed_ = false;
};

// The kinds of entry the archive holds.
enum class TarEntryKind { File, Directory };

// ustar headers; a PAX extended header carries a name that fits neither the
// name field nor a prefix/name split, or is not plain ASCII, and a size too
// large for the size field. Mode, times and owners are the caller's fixed
// values.
class TarWriter {
 public:
  explicit TarWriter(ByteSink& out) : out_(out) {}

  // Starts an entry; a file's `size` bytes must follow through write().
  Error writeHeader(const std::string& name, TarEntryKind kind, int64_t size, unsigned mode);
  // Content of the current file entry; at most the size its header named.
  Error write(std::string_view data);
  // Pads the last entry and writes the two zero blocks that end the archive.
  Error close();

 private:
  Error finishEntry();
  ByteSink& out_;
  int64_t remaining_ = 0;  // content bytes the current entry still expects
  int64_t written_ = 0;    // content bytes of the current entry so far
  bool closed_ = false;
};

}  // namespace ks::cli
