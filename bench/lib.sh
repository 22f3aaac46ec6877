# Shell routines the bench scripts share; sourced, not run.

# wait_port FILE: waits (5 s at most) until a bench server has written its
# port to FILE, then prints it.
wait_port() {
  for _ in $(seq 50); do [ -s "$1" ] && break; sleep 0.1; done
  cat "$1"
}

# bench_profile HOME PORT: a "dev" login profile under HOME for a loopback
# server on PORT, with the permissions ks expects of a profile file.
bench_profile() {
  mkdir -p "$1/.kestrova/ks/profiles"
  printf '{"base_url":"http://127.0.0.1:%s","token":"bench-token-0123456789abcdef"}\n' "$2" \
    > "$1/.kestrova/ks/profiles/dev.json"
  chmod 600 "$1/.kestrova/ks/profiles/dev.json"
}

# needs TOOL...: ends the bench, naming the first of the tools that is missing.
needs() {
  for t; do command -v "$t" >/dev/null || { echo "needs $t"; exit 1; }; done
}

# built PROGRAM...: ends the bench, naming the first of the programs that is
# not built (the bench programs come with a build configured with
# -DKS_BUILD_BENCH=ON; scripts/build.sh builds none).
built() {
  for b; do [ -x "$b" ] || { echo "build $b first (cmake -DKS_BUILD_BENCH=ON)"; exit 1; }; done
}

# bench_scratch: a scratch folder in $tmp. At exit it is removed, and every
# server whose process id the script added to $servers is stopped.
bench_scratch() {
  tmp=$(mktemp -d)
  servers=()
  trap 'for s in "${servers[@]}"; do kill "$s" 2>/dev/null; done; rm -rf "$tmp"' EXIT
}
