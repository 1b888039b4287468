#!/usr/bin/env bash
# Measures zel against the tools a user could script instead, on loopback:
#   download   zel tts x -o f (1 GiB MP3)      vs  curl -s -o f URL
#   voices     zel voices (100,000 voices)     vs  curl -s URL | jq -r '.voices[].id'
#   start-up   zel --version / --help / completion bash  vs  curl --version
#   JSON       zel's reader                    vs  nlohmann::json (Google Benchmark)
# nginx serves the bodies. Each job runs once per side to warm up, then RUNS times
# in alternation; the table shows medians and the peak resident memory.
#
#   bash scripts/bench.sh            RUNS=5 by default; BENCH_GIB=1 sets the download size
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh nginx-light curl jq time
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target zel json_decode >/dev/null

runs=${RUNS:-5}
gib=${BENCH_GIB:-1}
zel=$PWD/build/release/src/zel
data=$PWD/build/bench-data
work=$(mktemp -d)
mkdir -p "$data"

# Bodies, kept between runs.
if [ "$(stat -c %s "$data/big.mp3" 2>/dev/null || echo 0)" -ne $((gib << 30)) ]; then
  head -c $((gib << 30)) /dev/urandom >"$data/big.mp3"
fi
[ -s "$data/small.mp3" ] || head -c $((1 << 20)) /dev/urandom >"$data/small.mp3"
[ -s "$data/voices.json" ] || awk 'BEGIN {
  n = 100000; printf "{\"voices\":["
  for (i = 0; i < n; i++)
    printf "%s{\"id\":\"zh-voice-%d\",\"display_name\":\"晓晓 %d\",\"demo_url\":\"https://cdn.example/demo/%d.mp3\",\"featured\":%s}",
      (i ? "," : ""), i, i, i, (i % 7 ? "false" : "true")
  printf "],\"total\":%d}", n }' >"$data/voices.json"

# nginx on a free port, serving the bodies and answering the synthesis call.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null ||
  echo 18088)
base=http://127.0.0.1:$port
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes 1;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$port;
    default_type application/octet-stream;
    location /files/ { alias $data/; }
    location = /api/v1/voices { default_type application/json; alias $data/voices.json; }
    location = /api/v1/tts { default_type application/json; return 200 '{"url":"$base/files/big.mp3"}'; }
    location = /small/api/v1/tts { default_type application/json; return 200 '{"url":"$base/files/small.mp3"}'; }
  }
}
EOF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null; wait $nginx_pid 2>/dev/null; rm -rf "$work"' EXIT
until curl -sf -o /dev/null "$base/files/small.mp3"; do sleep 0.05; done

export HOME=$work ZEL_API_KEY=bench

# measure NAME CMD...: runs CMD once, appends "seconds peak_kib" to $work/NAME.
measure() {
  local name=$1
  shift
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>&1
  t1=$(date +%s%N)
  echo "$(((t1 - t0) / 1000)) $(cat "$work/rss")" >>"$work/$name"
}
# median FILE COLUMN: the median of one column.
median() { awk -v c="$2" '{ print $c }' "$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# duel JOB ZEL_CMD -- PEER_CMD: one warm-up each, then RUNS alternating pairs.
duel() {
  local job=$1
  shift
  local zel_cmd=() peer_cmd=()
  while [ "$1" != -- ]; do zel_cmd+=("$1"); shift; done
  shift
  peer_cmd=("$@")
  "${zel_cmd[@]}" >/dev/null 2>&1 || { echo "zel failed in $job: ${zel_cmd[*]}" >&2; exit 1; }
  "${peer_cmd[@]}" >/dev/null 2>&1
  for _ in $(seq "$runs"); do
    measure "$job.zel" "${zel_cmd[@]}"
    measure "$job.peer" "${peer_cmd[@]}"
  done
}
loop() { local n=$1; shift; for _ in $(seq "$n"); do "$@" >/dev/null; done; }
export -f loop

duel download "$zel" --api "$base" tts x -o "$work/zel.mp3" -- curl -s -o "$work/curl.mp3" "$base/files/big.mp3"
cmp -s "$work/zel.mp3" "$data/big.mp3" || { echo "zel's download differs from the served file" >&2; exit 1; }
duel small "$zel" --api "$base/small" tts x -o "$work/zel-small.mp3" -- curl -s -o "$work/curl-small.mp3" "$base/files/small.mp3"
duel voices "$zel" --api "$base" voices -- bash -c "curl -s $base/api/v1/voices | jq -r '.voices[].id'"
n=200
duel version bash -c "loop $n $zel --version" -- bash -c "loop $n curl --version"
duel help bash -c "loop $n $zel --help" -- bash -c "loop $n curl --version"
duel completion bash -c "loop $n $zel completion bash" -- bash -c "loop $n curl --version"

build/release/bench/json_decode --benchmark_filter='Reader|Nlohmann' --benchmark_format=json \
  --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true >"$work/json.json" 2>/dev/null

us() { median "$work/$1" 1; }
kib() { median "$work/$1" 2; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
body_kib=$(($(stat -c %s "$data/voices.json") / 1024))
# verdict A B T: whether A / B reaches T, from the unrounded figures.
verdict() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { print (a / b >= t ? "met" : "NOT met") }'; }

rows=()
row() { rows+=("$(printf '| %s | %s | %s | %s | %s |' "$@")"); }
secs() { awk -v u="$1" 'BEGIN { printf "%.3f s", u / 1e6 }'; }
per() { awk -v u="$1" -v n="$n" 'BEGIN { printf "%.2f ms", u / n / 1e3 }'; }

r=$(ratio "$(us download.peer)" "$(us download.zel)")
row "download ${gib} GiB: zel tts -o vs curl -o" "$(secs "$(us download.zel)"), $(mib "$(kib download.zel)")" \
  "$(secs "$(us download.peer)"), $(mib "$(kib download.peer)")" "${r}× curl's throughput" "$(verdict "$(us download.peer)" "$(us download.zel)" 1.1) (≥ 1.1×)"
rss_small=$(kib small.zel) rss_big=$(kib download.zel)
flat=$(awk -v s="$rss_small" -v b="$rss_big" 'BEGIN { print (b <= 16384 && b - s <= 1024 ? "met" : "NOT met") }')
row "download peak memory, 1 MiB → ${gib} GiB" "$(mib "$rss_small") → $(mib "$rss_big")" "–" "–" "$flat (≤ 16 MiB, flat)"
r=$(ratio "$(us voices.peer)" "$(us voices.zel)")
row "voices, 100,000 voices: zel voices vs curl \\| jq" "$(secs "$(us voices.zel)"), $(mib "$(kib voices.zel)")" \
  "$(secs "$(us voices.peer)"), $(mib "$(kib voices.peer)")" "${r}× faster" "$(verdict "$(us voices.peer)" "$(us voices.zel)" 4) (≥ 4×)"
row "voices peak memory vs body ($(mib "$body_kib"))" "$(mib "$(kib voices.zel)")" "–" \
  "$(ratio "$(kib voices.zel)" "$body_kib")× the body" "$(verdict "$((2 * body_kib))" "$(kib voices.zel)" 1) (≤ 2×)"
for job in version help completion; do
  case $job in version) what="zel --version" ;; help) what="zel --help" ;; *) what="zel completion bash" ;; esac
  r=$(ratio "$(us $job.peer)" "$(us $job.zel)")
  row "start-up: $what vs curl --version" "$(per "$(us $job.zel)")" "$(per "$(us $job.peer)")" "${r}× curl's speed" "$(verdict "$(us $job.peer)" "$(us $job.zel)" 1) (≥ 1×)"
done
for body in Voices10000 TTSReply; do
  z=$(jq -r "[.benchmarks[] | select(.run_name == \"BM_Reader$body\" and .aggregate_name == \"median\")][0].bytes_per_second" "$work/json.json")
  p=$(jq -r "[.benchmarks[] | select(.run_name == \"BM_Nlohmann$body\" and .aggregate_name == \"median\")][0].bytes_per_second" "$work/json.json")
  r=$(ratio "$z" "$p")
  row "JSON reader, $body: zel vs nlohmann::json" "$(awk -v b="$z" 'BEGIN { printf "%.0f MB/s", b / 1e6 }')" \
    "$(awk -v b="$p" 'BEGIN { printf "%.0f MB/s", b / 1e6 }')" "${r}×" "$(verdict "$z" "$p" 5) (≥ 5×)"
done

echo
echo "| job | zel | peer | ratio | target |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "Medians of $runs alternating runs on $(nproc) cores, $(uname -srm), $(date -u +%Y-%m-%d)."
