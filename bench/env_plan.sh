#!/usr/bin/env bash
# `ks environment plan` of a 200-entry contract against a loopback platform,
# side by side with `ks --version` and with the platform's own reply time
# for the same 200 plan requests (one curl process, one connection).
# Target: plan within 2 x version + reply time.
# Usage: bench/env_plan.sh [build-dir] [entries] [runs]
set -euo pipefail
build=${1:-build}
entries=${2:-200}
runs=${3:-10}
ks=$build/src/ks
for tool in hyperfine curl python3 jq; do command -v $tool >/dev/null || { echo "needs $tool"; exit 1; }; done
[ -x "$ks" ] || { echo "build $ks first"; exit 1; }
ks=$(cd "$(dirname "$ks")" && pwd)/ks

tmp=$(mktemp -d)
server=
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

python3 - "$tmp/environments.yaml" "$entries" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    f.write("workflows:\n")
    for i in range((n + 1) // 2):
        f.write("  workflow-%04d:\n    environments:\n" % i)
        for env in ("prod", "staging")[: min(2, n - 2 * i)]:
            f.write("      %s: { release: v1.%d.0 }\n" % (env, i))
PY

cat >"$tmp/server.py" <<'PY'
import http.server, json, sys
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Head and body in one write: two small writes would meet Nagle and the
    # client's delayed ACK and measure the kernel's 40 ms, not the platform.
    wbufsize = 1 << 16
    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))) or b"{}")
        out = json.dumps({"plan_id": "p-%s-%s" % (body.get("workflow"), body.get("environment")),
                          "workflow": body.get("workflow"), "environment": body.get("environment"),
                          "outcome": "no_changes", "expires_at": "2200-01-01T00:00:00Z"}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)
    def log_message(self, *a): pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
PY
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 "$tmp/server.py" "$port" &
server=$!
url="http://127.0.0.1:$port"
for _ in $(seq 100); do curl -sf -o /dev/null -X POST -d '{}' "$url/api/environments/plans" && break; sleep 0.05; done

# The platform's reply time for the same requests: one curl, one connection.
curl_cmd="curl -sf"
for ((i = 0; i < entries; i++)); do
  curl_cmd+=" -X POST -H 'Content-Type: application/json' -d '{\"workflow\":\"w\",\"environment\":\"prod\",\"desired_release\":\"v1\"}' -o /dev/null $url/api/environments/plans"
done
echo "$curl_cmd" >"$tmp/replies.sh"

export HOME=$tmp KS_BASE_URL=$url KS_TOKEN=bench-token
cd "$tmp"
hyperfine -N --warmup 2 --runs "$runs" --export-json "$tmp/result.json" \
  -n "ks --version" "$ks --version" \
  -n "platform replies ($entries requests)" "sh $tmp/replies.sh" \
  -n "ks environment plan ($entries entries)" "$ks environment plan --file environments.yaml --out -" >/dev/null 2>&1 || {
  echo "hyperfine failed"; exit 1; }
jq -r '.results[] | "\(.command)\t\(.mean)"' "$tmp/result.json" | awk -F'\t' '
  { name[NR] = $1; t[NR] = $2 * 1000; printf "%-40s %9.2f ms\n", $1, $2 * 1000 }
  END { budget = 2 * t[1] + t[2]; printf "%-40s %9.2f ms\n%-40s %9.2f x of budget\n", "budget: 2 x version + replies", budget, "plan / budget", t[3] / budget }'
