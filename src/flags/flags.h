// Command-line flag sets, one per command path.
//
// Rules: flags come before positional words; parsing stops at the first word
// that is not a flag ("-" alone is a word) or after "--". A flag is written
// with one dash or two; its value follows in the next word or after "=". A
// boolean flag is set by its bare name and takes a value only after "=".
// Faults never end the process: parse() writes the layer's message and the
// usage report to the set's output and returns the error.
//
// Messages (the first line of a fault report):
//   "flag provided but not defined: -NAME"
//   "flag needs an argument: -NAME"
//   "invalid value \"V\" for flag -NAME: REASON"
//   "invalid boolean value \"V\" for -NAME: parse error"
//   "bad flag syntax: WORD"
// followed by the usage report:
//   "Usage of SETNAME:" then per flag (sorted by name) "  -NAME TYPE" and
//   "    \tUSAGE" with " (default X)" when the default is not the zero value
//   (a one-letter boolean keeps its usage on the same line: "  -y\tUSAGE").
// TYPE is the first back-quoted word of the usage text when there is one
// (the quotes are dropped from the usage), else the value's typeName().
// "-h" / "-help" / "--help" when not defined print the usage report and fail
// with the error "flag: help requested".
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ks::flags {

using Duration = std::chrono::nanoseconds;

// Parses "300ms", "1.5s", "90s", "10m", "1h30m", "-2s" ("ns" "us" "µs" "ms"
// "s" "m" "h"; "0" alone allowed).
Result<Duration> parseDuration(std::string_view text);
// Formats as "1h30m0s", "1.5s", "300ms", "0s".
std::string formatDuration(Duration d);

// A flag value: set from text, shown as text.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  virtual Error set(std::string_view text) = 0;
  virtual std::string str() const = 0;
  virtual bool isBool() const { return false; }
  // The word shown after the flag name in the usage report ("string", "int",
  // "duration", "value"; "" for booleans).
  virtual std::string typeName() const { return "value"; }
  // What str() shows for a value that was never set; the usage report leaves
  // out a default equal to it.
  virtual std::string zeroText() const { return isBool() ? "false" : ""; }
};

// The error of a help flag that the set does not define ("flag: help
// requested"); helpRequested() tells it from the other faults.
class HelpRequestedError : public ErrorDetail {
 public:
  std::string message() const override { return "flag: help requested"; }
};
bool helpRequested(const Error& e);

// One flag may be given several times; each value is trimmed and must not be
// blank ("empty value is not allowed").
class RepeatedString : public FlagValue {
 public:
  Error set(std::string_view text) override;
  std::string str() const override;  // items joined with ","
  const std::vector<std::string>& values() const { return items_; }

 private:
  std::vector<std::string> items_;
};

class FlagSet {
 public:
  FlagSet(std::string name, std::ostream& out);
  ~FlagSet();
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Definitions return a reference that stays valid for the set's lifetime.
  // Defining a name twice, or a name that begins with "-" or holds "=", is a
  // programming fault: the set writes the reason and throws std::logic_error.
  std::string& String(const std::string& name, std::string def, std::string usage);
  bool& Bool(const std::string& name, bool def, std::string usage);
  int64_t& Int(const std::string& name, int64_t def, std::string usage);
  Duration& Dur(const std::string& name, Duration def, std::string usage);
  // A value owned by the caller; it must outlive the set. Its default (shown
  // in the usage report) is its text at this moment.
  void Var(FlagValue& value, const std::string& name, std::string usage);

  Error parse(const std::vector<std::string>& words);

  const std::string& name() const { return name_; }
  std::ostream& output() const { return out_; }
  // Positional words left after parsing.
  const std::vector<std::string>& args() const { return args_; }
  size_t nArg() const { return args_.size(); }
  std::string arg(size_t i) const { return i < args_.size() ? args_[i] : std::string(); }
  // Whether the flag was given on the command line.
  bool isSet(const std::string& name) const;
  bool isDefined(const std::string& name) const;
  void printDefaults() const;
  void usage() const;  // "Usage of NAME:" and the defaults

 private:
  struct Flag;
  std::string name_;
  std::ostream& out_;
  std::map<std::string, std::unique_ptr<Flag>> flags_;
  std::vector<std::string> args_;
  std::map<std::string, bool> actual_;
  void define(const std::string& name, FlagValue* v, std::unique_ptr<FlagValue> owned, std::string usage);
  Error fail(std::string message);
};

}  // namespace ks::flags
