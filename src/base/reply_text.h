// Texts taken out of a reply before they are printed: the credentials the
// request carried replaced, and the one excerpt of a failed reply.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ks {

// Every failed reply is quoted up to this many bytes.
inline constexpr size_t kReplyExcerptBytes = 4096;
// What stands in a printed reply where a credential was.
inline constexpr std::string_view kRedacted = "[redacted]";

// The credentials one exchange sent: a bearer token, an identity token, a
// device code, the user information of an address and the basic credential
// made of it. A text shorter than kShortest is not kept: it cannot be told
// from the ordinary words of a reply, and no credential is that short.
class Secrets {
 public:
  static constexpr size_t kShortest = 8;

  Secrets() = default;
  explicit Secrets(std::string_view secret) { add(secret); }

  void add(std::string_view secret);
  // The secret of an address's user information as RedactURL hides it (the
  // password, or a lone user name), and "user:password" in base64, as the
  // transport sends it in a basic Authorization header.
  void addUserInfoOf(std::string_view address);
  bool empty() const { return list_.empty(); }
  const std::vector<std::string>& list() const { return list_; }

 private:
  std::vector<std::string> list_;
};

enum class ReplyForm {
  // A JSON document: a secret is looked for inside its strings, keys
  // included, and a string that held one stays a valid string, so the
  // document stays valid JSON.
  JSON,
  // Any other text (an HTML page, an event stream, the start of a cut
  // reply): looked for everywhere.
  Text,
};

// Replaces each quote of a secret in `text` with kRedacted. A quote is found
// as written and with JSON's backslash escapes read as what they stand for
// ("\u002d" for "-", "\/" for "/"): the escapes it spans go whole. With
// `cut`, the text is the start of a longer one, and a start of a secret of
// four bytes or more at its very end goes too. Returns whether anything was
// replaced; a text without a secret is left byte for byte. Linear in the
// text.
bool redactSecrets(std::string& text, const Secrets& secrets, ReplyForm form, bool cut = false);

// The one excerpt of a failed reply that a message quotes: its secrets
// redacted, at most kReplyExcerptBytes of it (a mark of a redaction that
// the cut would split kept whole), and a cut one followed by "... response
// truncated". `cut` says that the text is already only the
// start of the reply (the transport kept no more).
std::string replyExcerpt(std::string_view text, const Secrets& secrets, bool cut = false);

}  // namespace ks
