// A document's leaves: every scalar and every empty container, addressed by
// its path ("$", "$.key", "$[0]", "$.a[2].b"), with its compact text (numbers
// as written, strings escaped as in the output, "{}" and "[]"). Leaves come
// in byte order of their paths, each path once, so two documents compare
// with one merge pass.
//
// A member key is written into the path as it is, so a key holding "." or
// "[" can land on the path of a sibling's member ({"a.b":1,"a":{"b":2}});
// then the member later in key order supplies the leaf. Of a key given twice
// in one object only the later value counts, as in a decoded map.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/json.h"
#include "json/tape.h"

namespace ks::json {

class Leaves {
 public:
  // Reads the text without building a tree: a compact copy of its keys and
  // leaf texts, about the size of the text itself. Errors use the parser's
  // wording ("EOF", "unexpected EOF", "invalid character ...",
  // "unexpected trailing content after the JSON value").
  static Result<Leaves> fromText(std::string_view text);
  static Leaves fromValue(const Value& v);

  class Cursor {
   public:
    // Moves to the next leaf; false after the last.
    bool next();
    std::string_view path() const { return path_; }
    std::string_view value() const { return value_; }

   private:
    friend class Leaves;
    using Child = detail::tape::Slot;
    struct Frame {
      size_t base = 0;  // path length of the container
      bool object = false;
      std::vector<Child> members;  // objects: in path order
      // Arrays of more than ten: every item, from the array's first (near)
      // or from the tape's start (far, arrays over 4 GiB).
      bool indexed = false;
      std::vector<uint32_t> nearItems;
      std::vector<uint64_t> farItems;
      uint64_t next = 0;   // arrays of up to ten: the next item; else the first
      uint64_t index = 0;  // items given so far
      uint64_t count = 0;
      uint64_t lexical = 0;  // the item index of the last one given
    };
    explicit Cursor(const Leaves& l);
    bool visit(uint64_t off, bool keyed);
    void openObject(Frame& f, uint64_t first, uint64_t end);
    void openArray(Frame& f, uint64_t first, uint64_t end);
    uint64_t nextItem(Frame& f);

    const Leaves* leaves_;
    bool started_ = false;
    std::string path_;
    std::string_view value_;
    std::vector<Frame> frames_;  // kept across pops: their vectors keep their room
    size_t depth_ = 0;
    std::map<std::string, std::string>::const_iterator it_;
  };
  Cursor cursor() const { return Cursor(*this); }

 private:
  bool tree_ = false;
  // Pre-order entries: kind byte, key (members only), then the compact text
  // (scalars) or the offset just past the subtree (containers).
  std::string tape_;
  // Documents whose keys make paths meet: resolved leaf by leaf.
  std::map<std::string, std::string> map_;
};

}  // namespace ks::json
