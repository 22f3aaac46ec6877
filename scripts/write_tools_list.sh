#!/usr/bin/env bash
# Writes tests/mcp/tools/tools_list.json, the snapshot of the MCP server's
# tools/list result that tools_test and the interop client hold the listing
# to, from a built ks: the `result` of the answer as `ks mcp` writes it, but
# for a line break before each tool and before the closing "]}", so that a
# diff names the tool that changed.
#   scripts/write_tools_list.sh [BUILD_DIR]   (default build)
# It runs from any folder; a relative build folder is taken from the
# checkout's root, as scripts/build.sh takes it.
# Run it after adding or changing a tool on purpose, and review the diff.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ $build == /* ]] || build=$root/$build
ks=$build/src/ks
[[ -x $ks ]] || { echo "write_tools_list.sh: no executable $ks; build first" >&2; exit 1; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# A home of its own, run in it, and no KS_ settings: the listing depends on
# the program alone.
answer=$(cd "$home" && printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"tools/list"}' |
  env -i HOME="$home" PATH=/usr/bin:/bin "$ks" mcp)
prefix='{"jsonrpc":"2.0","id":1,"result":'
[[ $answer == "$prefix"*"}" ]] || { echo "write_tools_list.sh: unexpected answer: ${answer:0:200}" >&2; exit 1; }
result=${answer#"$prefix"}
result=${result%"}"}
out=$root/tests/mcp/tools/tools_list.json
# Each tool as the bytes ks wrote it, split where the decoder says it ends.
printf '%s' "$result" | python3 -c '
import json, sys
text = sys.stdin.buffer.read().decode("utf-8")
head = "{\"tools\":["
if not text.startswith(head) or not text.endswith("]}"):
    sys.exit("write_tools_list.sh: the result is not a tools list: " + text[:200])
body, tools, at = text[len(head):-2], [], 0
while at < len(body):
    _, end = json.JSONDecoder().raw_decode(body, at)
    tools.append(body[at:end])
    at = end + 1 if body[end:end + 1] == "," else end
sys.stdout.buffer.write((head + "\n" + ",\n".join(tools) + "\n]}\n").encode("utf-8"))
' > "$out.tmp"
mv "$out.tmp" "$out"
echo "wrote $out"
