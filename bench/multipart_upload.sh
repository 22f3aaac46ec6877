#!/usr/bin/env bash
# A 100 MiB knowledge-base upload (two 50 MiB files) executed by `ks mcp`
# through kestrova.workflow.apply_step_change, against curl -F of the same
# files to the same local server, which reads and discards every body.
# Reports the wall time of both side by side (hyperfine) and the peak
# resident memory of `ks mcp` above that of an idle `ks mcp` run (only the
# initialize exchange) and above a dry run of the same call (which loads the
# HTTP library but sends no body): the body is streamed, so the difference
# stays far below the 100 MiB sent.
# Usage: bench/multipart_upload.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib.sh"
ks=$(realpath "$build/src/ks")
needs hyperfine curl jq /usr/bin/time python3
bench_scratch

python3 "$here/discard_server.py" "$tmp/port" & servers+=($!)
port=$(wait_port "$tmp/port")
bench_profile "$tmp/home" "$port"
mkdir -p "$tmp/up"
head -c $((50 << 20)) /dev/urandom >"$tmp/up/a.bin"
head -c $((50 << 20)) /dev/urandom >"$tmp/up/b.bin"

init='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}'
call=$(jq -cn --arg a "$tmp/up/a.bin" --arg b "$tmp/up/b.bin" '{jsonrpc:"2.0",id:2,method:"tools/call",params:{
  name:"kestrova.workflow.apply_step_change",
  arguments:{operation:"step3.kb.upload",path_values:{definition_id:"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"},
    payload:{source_name:"bench",file_paths:[$a,$b]},dry_run:false}}}')
printf '%s\n' "$init" >"$tmp/idle.jsonl"
# The same call as a dry run: files checked, one status probe sent (so the
# HTTP library is loaded too), no body.
printf '%s\n%s\n' "$init" "$(jq -c '.params.arguments.dry_run = true' <<<"$call")" >"$tmp/dry.jsonl"
printf '%s\n%s\n' "$init" "$call" >"$tmp/upload.jsonl"

# The upload roots come from TMPDIR, the profile from HOME. The temporary
# folder is a root only beside the home, never above it (it would hold every
# file of the user): the folder of the files, not the scratch folder.
export HOME=$tmp/home TMPDIR=$tmp/up KS_PROFILE=dev
"$ks" mcp <"$tmp/upload.jsonl" >"$tmp/answer.jsonl"
answer=$(tail -n 1 "$tmp/answer.jsonl" | jq -r '.result.content[0].text // .error.message' | jq -c '.response // .' 2>/dev/null ||
  tail -n 1 "$tmp/answer.jsonl")
echo "ks mcp answer: $answer"
echo "$answer" | grep -q '"status_code":201' || { echo "the upload did not reach the server"; exit 1; }

hyperfine --warmup 1 --runs "$runs" \
  -n "ks mcp apply_step_change (2 x 50 MiB)" "'$ks' mcp <'$tmp/upload.jsonl' >/dev/null" \
  -n "curl -F files=@a -F files=@b" \
  "curl -sS -o /dev/null -F files=@'$tmp/up/a.bin' -F files=@'$tmp/up/b.bin' 'http://127.0.0.1:$port/api/workflows/x/build-files'"

peak() { /usr/bin/time -f %M "$ks" mcp <"$1" 2>&1 >/dev/null | tail -n 1; }
idle=$(peak "$tmp/idle.jsonl")
dry=$(peak "$tmp/dry.jsonl")
busy=0
for _ in 1 2 3; do
  k=$(peak "$tmp/upload.jsonl")
  [ "$k" -gt "$busy" ] && busy=$k
done
awk -v i="$idle" -v d="$dry" -v b="$busy" 'BEGIN {
  printf "ks mcp peak RSS: idle %.1f MiB, dry run %.1f MiB, uploading 100 MiB %.1f MiB\n", i / 1024, d / 1024, b / 1024
  printf "  above idle %.1f MiB, above the dry run %.1f MiB (goal < 16 MiB)\n", (b - i) / 1024, (b - d) / 1024 }'
