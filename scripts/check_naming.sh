#!/usr/bin/env bash
# Checks the names the project declares against .clang-tidy's naming rules.
#   scripts/check_naming.sh BUILD_DIR            check (what scripts/test.sh runs)
#   scripts/check_naming.sh BUILD_DIR --update   rewrite the baseline
# BUILD_DIR is a configured build folder with compile_commands.json (every
# build of this project writes one). clang-tidy 14 reads each .cpp of src/,
# tests/, bench/ and fuzz/ with its compile command, and the project's own
# headers with them (the compiler's own warnings stay warnings there: the
# check is about names); the names it finds wrong are compared with
# scripts/naming_baseline.txt, today's offenders as "kind name" lines
# (sorted, no places, so a moved file changes nothing). The check fails on
# an offender the baseline lacks; a baseline line that no longer
# offends is only reported: after a rename, drop its line (or run
# --update), so the list only shrinks.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${1:?usage: scripts/check_naming.sh BUILD_DIR [--update]}
update=0
[ "${2:-}" = "--update" ] && update=1
build="$(cd "$build" && pwd)"
db="$build/compile_commands.json"
[ -f "$db" ] || { echo "check_naming.sh: $db not found: configure the build first" >&2; exit 2; }
baseline="$root/scripts/naming_baseline.txt"

tidy=${CLANG_TIDY:-}
if [ -z "$tidy" ]; then
  if command -v clang-tidy-14 >/dev/null 2>&1; then tidy=clang-tidy-14; else tidy=clang-tidy; fi
fi
command -v "$tidy" >/dev/null 2>&1 || { echo "check_naming.sh: $tidy not found (scripts/test-deps.sh installs it)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The project's translation units: those of the build, and the fuzz targets
# and benchmarks a build leaves out (the fuzz targets are built only by a
# KS_FUZZ build, the benchmarks not by the sanitizer builds), for which
# clang-tidy borrows the command of a neighbouring file. Sources the build
# generates are not ours.
python3 - "$db" "$root" >"$work/files" <<'EOF'
import json, sys
db, root = sys.argv[1], sys.argv[2]
files = {e["file"] for e in json.load(open(db))}
files = {f for f in files if f.startswith(root + "/") and f.split("/")[len(root.split("/"))] in ("src", "tests", "bench", "fuzz")}
print("\n".join(sorted(files)))
EOF
git -C "$root" ls-files -- 'fuzz/*.cpp' 'bench/*.cpp' | sed "s|^|$root/|" >>"$work/files"
sort -u -o "$work/files" "$work/files"

# Each batch writes its report to a file of its own. clang-tidy finds the
# rules in the checkout's .clang-tidy, above every file of ours; naming it
# with --config-file instead would apply the rules to the system headers too,
# whose tens of thousands of names (then filtered out) took more time than
# parsing the file.
export tidy build root work
xargs -d '\n' -P "$(nproc)" -n 4 sh -c '
  out=$(mktemp "$work/out.XXXXXX")
  "$tidy" -p "$build" --quiet --extra-arg=-Wno-error \
    --header-filter="^$root/(src|tests|bench|fuzz)/" "$@" >"$out" 2>"$out.err" ||
    { cat "$out" "$out.err" >&2; exit 255; }
' sh <"$work/files" || { echo "check_naming.sh: clang-tidy failed" >&2; exit 2; }

# "invalid case style for private member 'v_'" -> "private member v_"
# (names the compiler invents, such as "expr-type", are not the project's)
cat "$work"/out.* 2>/dev/null |
  sed -n "s/.*warning: invalid case style for \(.*\) '\([A-Za-z_][A-Za-z0-9_]*\)' \[readability-identifier-naming\]$/\1 \2/p" |
  LC_ALL=C sort -u >"$work/now"

if [ "$update" -eq 1 ]; then
  cp "$work/now" "$baseline"
  echo "$baseline: $(wc -l <"$baseline") names"
  exit 0
fi

touch "$work/base"
[ -f "$baseline" ] && LC_ALL=C sort -u "$baseline" >"$work/base"
new=$(LC_ALL=C comm -23 "$work/now" "$work/base")
gone=$(LC_ALL=C comm -13 "$work/now" "$work/base")
status=0
if [ -n "$new" ]; then
  echo "Names that break the naming rules (ARCHITECTURE.md, Naming; .clang-tidy):"
  sed 's/^/  /' <<<"$new"
  status=1
fi
if [ -n "$gone" ]; then
  echo "Names in scripts/naming_baseline.txt that no longer offend (drop their lines, or run --update):"
  sed 's/^/  /' <<<"$gone"
fi
[ "$status" -eq 0 ] && echo "naming: $(wc -l <"$work/files") files, no new offenders ($(wc -l <"$work/base") in the baseline)"
exit "$status"
