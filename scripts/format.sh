#!/usr/bin/env bash
# Formats the tracked C++ sources (.cpp, .h) with .clang-format, in place.
#   scripts/format.sh            format every file
#   scripts/format.sh --check    change nothing; list the files that differ
#                                and exit 1 if there are any
#   scripts/format.sh [--check] FILE...   only these files
# The files of .clang-format-ignore (the generated tables, which must stay
# byte for byte what their generator writes) are left alone. The layout
# depends on the clang-format version: this uses clang-format 14
# ($CLANG_FORMAT to override).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi

cf=${CLANG_FORMAT:-}
if [ -z "$cf" ]; then
  if command -v clang-format-14 >/dev/null 2>&1; then cf=clang-format-14; else cf=clang-format; fi
fi
command -v "$cf" >/dev/null 2>&1 || { echo "format.sh: $cf not found (scripts/test-deps.sh installs it)" >&2; exit 2; }
case "$("$cf" --version)" in
  *" 14."*) ;;
  *) echo "format.sh: $("$cf" --version) is not clang-format 14; its layout may differ" >&2 ;;
esac

# The ignore list: one path per line, # starts a comment.
ignored=$(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' .clang-format-ignore)
# Every committed generated table must be on it.
generated=$(python3 -B -c 'import sys; sys.path.insert(0, "scripts"); import check_generated as g
print("\n".join(v[1] for v in g.GENERATORS.values()))')
for g in $generated; do
  grep -qxF "$g" <<<"$ignored" || { echo "format.sh: generated $g is missing from .clang-format-ignore" >&2; exit 2; }
done

if [ $# -gt 0 ]; then
  files=$(printf '%s\n' "$@")
else
  files=$(git ls-files -- '*.cpp' '*.h')
fi
files=$(grep -vxF -f <(printf '%s\n' "$ignored") <<<"$files" || true)
[ -n "$files" ] || exit 0

if [ "$check" -eq 0 ]; then
  # Twice: a few layouts (a trailing comment inside a braced list) settle
  # only on the second pass, and --check compares against one pass.
  for pass in 1 2; do
    xargs -d '\n' -P "$(nproc)" -n 16 "$cf" -i --style=file <<<"$files"
  done
  exit 0
fi

# Check: clang-format reports the first line of each file that differs;
# each batch prints its files in one short write, so batches never mix.
export cf
differ=$(xargs -d '\n' -P "$(nproc)" -n 32 sh -c '
  out=$("$cf" --dry-run --ferror-limit=1 --style=file "$@" 2>&1) || { printf "%s\n" "$out" >&2; exit 255; }
  printf "%s\n" "$out" | sed -n "s/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p"
' sh <<<"$files" | sort -u)
if [ -n "$differ" ]; then
  echo "$differ"
  echo "$(wc -l <<<"$differ") file(s) not formatted: run scripts/format.sh" >&2
  exit 1
fi
