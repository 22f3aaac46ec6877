// Keeping credential files out of git: finding the enclosing checkout, the
// repository-scoped legacy profile, and the guard that makes sure a profile
// file about to be written inside a checkout is untracked and ignored.
//
// Every path given here is absolute; callers make relative paths absolute
// against the Env's working folder first, so that a walk up from a relative
// folder cannot stop short of the checkout it lies in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"
#include "base/error.h"

namespace ks::config {

inline constexpr std::string_view kRepoConfigName = ".kestrova.json";
// Temporary files of profile saves (as the exclude block and the errors
// show them, and as they are made), and a name of that pattern that is only
// ever asked about (never created).
inline constexpr std::string_view kTempPattern = ".kestrova-*.tmp";
inline constexpr std::string_view kTempTemplate = ".kestrova-XXXXXX.tmp";
inline constexpr std::string_view kProbeName = ".kestrova-probe.tmp";
inline constexpr std::string_view kExcludeComment = "# Kestrova CLI profile \u2014 holds credentials";

// An entry ".git" of any kind (folder, or the file of worktrees and
// submodules) exists in the folder; symbolic links are followed.
bool isCheckoutRoot(const std::string& folder);
// The nearest checkout root at or above the folder.
std::optional<std::string> findCheckoutRoot(const std::string& folder);
bool insideCheckout(const std::string& folder);

// The nearest ".kestrova.json" from `start` up to the root of the checkout
// enclosing it; nothing outside a checkout. Only regular files owned by the
// current user and not writable by group or others qualify: anyone else
// who can plant or edit one would choose where this user's token goes.
std::optional<std::string> DiscoverRepoConfig(const std::string& start);

// Nil when git does not track the profile file and ignores both it and the
// temporary files of a save, appending an anchored block to the
// repository's info/exclude when needed; otherwise the refusal. `profilePath` is the absolute,
// symlink-resolved location that is written.
Error EnsureIgnored(const std::string& profilePath, const Env& env);

// The git probes, run in `folder` with env's environment.
Result<bool> tracked(const std::string& folder, const std::string& name, const Env& env);
bool ignored(const std::string& folder, const std::string& name, const Env& env);
Result<std::string> resolveGitDir(const std::string& folder, const Env& env);

// A path relative to the work-tree root as an exclude pattern that matches
// only that path: anchored with "/" and with glob characters escaped. The
// part after `literalUpTo` is kept as a pattern (for the "*" of the
// temporary files).
std::string anchoredPattern(std::string_view relPath, size_t literalUpTo = std::string_view::npos);
// The block appended to an exclude file whose current content is `existing`.
std::string excludeBlock(std::string_view existing, std::string_view filePattern, std::string_view tempPattern);

}  // namespace ks::config
