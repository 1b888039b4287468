#!/usr/bin/env bash
# Measures zel against the tools a user could script instead, on loopback:
#   download   zel tts x -o f (1 GiB MP3)      vs  curl -s -o f URL
#   voices     zel voices (100,000 voices)     vs  curl -s URL | jq -r '.voices[].id'
#   start-up   zel --version / --help / completion bash  vs  curl --version
#   JSON       zel's reader                    vs  nlohmann::json (Google Benchmark)
#   article    zel tts -f TEXT -o f (20,000 字) vs  a loop of zel tts LINE -o part_N, then cat
#              and, for zel alone: a busy service (--max-busy 1, 2, none) against one piece's
#              time and the characters charged, the first byte of -o -, peak memory up to
#              200,000 字, whether the joined file holds exactly its pieces' audio, and a
#              90-minute MP3 decoded, its pauses found and cues aligned on them, piece by
#              piece, then joined with silence in every pause (bench/mp3_pauses)
# nginx serves the bodies; zel-dev-server (--latency 1000) synthesizes the article's
# real speech. Each job runs once per side to warm up, then RUNS times in
# alternation; the table shows medians and the peak resident memory.
#
#   bash scripts/bench.sh            RUNS=5 by default; BENCH_GIB=1 sets the download size
#   BENCH_ARTICLE_RUNS=1             runs of the article duel (minutes each, so no warm-up)
#   BENCH_ARTICLE=0                  leaves the article jobs out; BENCH_ONLY=article runs only them
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh nginx-light curl jq time fortunes-zh
main=1 article=${BENCH_ARTICLE:-1}
case ${BENCH_ONLY:-} in
  '') ;;
  article) main=0 article=1 ;;
  *) echo "bench: BENCH_ONLY takes only 'article'" >&2; exit 2 ;;
esac
targets=(zel)
[ "$main" = 1 ] && targets+=(json_decode)
[ "$article" = 1 ] && targets+=(zel-dev-server mp3_pauses)
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target "${targets[@]}" >/dev/null

runs=${RUNS:-5}
article_runs=${BENCH_ARTICLE_RUNS:-1}
gib=${BENCH_GIB:-1}
zel=$PWD/build/release/src/zel
server=$PWD/build/release/tools/dev-server/zel-dev-server
data=$PWD/build/bench-data
work=$(mktemp -d)
mkdir -p "$data"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# Bodies, kept between runs.
if [ "$main" = 1 ] && [ "$(stat -c %s "$data/big.mp3" 2>/dev/null || echo 0)" -ne $((gib << 30)) ]; then
  head -c $((gib << 30)) /dev/urandom >"$data/big.mp3"
fi
[ -s "$data/small.mp3" ] || head -c $((1 << 20)) /dev/urandom >"$data/small.mp3"
[ -s "$data/voices.json" ] || awk 'BEGIN {
  n = 100000; printf "{\"voices\":["
  for (i = 0; i < n; i++)
    printf "%s{\"id\":\"zh-voice-%d\",\"display_name\":\"晓晓 %d\",\"demo_url\":\"https://cdn.example/demo/%d.mp3\",\"featured\":%s}",
      (i ? "," : ""), i, i, i, (i % 7 ? "false" : "true")
  printf "],\"total\":%d}", n }' >"$data/voices.json"

# free_port FALLBACK: a free loopback port.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null ||
    echo "$1"
}

# nginx on a free port, serving the bodies and answering the synthesis call.
port=$(free_port 18088)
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
    location = /article/api/v1/tts { default_type application/json; return 200 '{"url":"$base/files/piece.mp3"}'; }
  }
}
EOF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
dev_pid='' pieces_pid=''
cleanup() {
  local pid
  # A server stopped by SIGTERM reports 143 to wait: that is no failure here.
  for pid in $nginx_pid $dev_pid $pieces_pid; do
    if kill "$pid" 2>/dev/null; then wait "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
until curl -sf -o /dev/null "$base/files/small.mp3"; do sleep 0.05; done

export HOME=$work ZEL_API_KEY=bench
# Every timed run starts from an empty cache of pieces: what a first run pays.
export ZEL_CACHE_DIR=$work/cache

# measure NAME CMD...: runs CMD once, appends "microseconds peak_kib" to $work/NAME;
# fails as CMD does.
measure() {
  local name=$1
  shift
  local t0 t1
  rm -rf "$ZEL_CACHE_DIR"
  t0=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>&1 || return
  t1=$(date +%s%N)
  echo "$(((t1 - t0) / 1000)) $(cat "$work/rss")" >>"$work/$name"
}
# median FILE COLUMN: the median of one column.
median() { awk -v c="$2" '{ print $c }' "$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# duel JOB ZEL_CMD -- PEER_CMD: one warm-up each (none with warm=0), then RUNS
# alternating pairs; the command in $fresh runs, untimed, before each one.
warm=1 fresh=:
duel() {
  local job=$1
  shift
  local zel_cmd=() peer_cmd=()
  while [ "$1" != -- ]; do zel_cmd+=("$1"); shift; done
  shift
  peer_cmd=("$@")
  if [ "$warm" = 1 ]; then
    $fresh
    "${zel_cmd[@]}" >/dev/null 2>&1 || { echo "zel failed in $job: ${zel_cmd[*]}" >&2; exit 1; }
    $fresh
    "${peer_cmd[@]}" >/dev/null 2>&1
  fi
  for _ in $(seq "$runs"); do
    $fresh
    measure "$job.zel" "${zel_cmd[@]}" || { echo "zel failed in $job: ${zel_cmd[*]}" >&2; exit 1; }
    $fresh
    measure "$job.peer" "${peer_cmd[@]}" || { echo "the peer failed in $job: ${peer_cmd[*]}" >&2; exit 1; }
  done
}
loop() { local n=$1; shift; for _ in $(seq "$n"); do "$@" >/dev/null; done; }
export -f loop

if [ "$main" = 1 ]; then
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
fi

if [ "$article" = 1 ]; then
  # Appends "analyze_us join_us peak_kib align_us" per run to $work/pauses.
  for _ in $(seq "$runs"); do
    build/release/bench/mp3_pauses >"$work/pauses.out" || { cat "$work/pauses.out" >&2; exit 1; }
    awk '$1 == "mp3_pauses" { printf "%d %d %d %d\n", $2 * 1e6, $3 * 1e6, $4, $5 * 1e6 }' "$work/pauses.out" >>"$work/pauses"
  done

  # The article: paragraphs of Chinese prose from fortunes-zh, whose file has ANSI
  # colours, "%" between entries, "-- author" lines and wrapped lines.
  # prose.py LIMIT [piece]: whole paragraphs up to LIMIT characters, one a line with a
  # blank line between (from the start again when the prose runs out); with "piece",
  # the leading paragraphs on one line, as zel would send them as its first piece.
  cat >"$work/prose.py" <<'PY'
import re, sys
limit, piece = int(sys.argv[1]), sys.argv[2:] == ["piece"]
ansi = re.compile(r"\x1b\[[0-9;]*m")
cjk = re.compile(r"[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]")
paragraphs, lines = [], []
def end_paragraph():
    text = ""
    for line in lines:
        if text[-1:].isascii() and text[-1:].isalnum() and line[0].isascii() and line[0].isalnum():
            text += " "
        text += line
    lines.clear()
    text = text.removeprefix("* ")
    # Prose: mostly Chinese, ending as a sentence ends; no commands, menus or verse.
    if len(text) >= 30 and text[-1] in "。！？”」）…" and not text.startswith("-") \
            and len(cjk.findall(text)) >= 0.8 * len(text.replace(" ", "")):
        paragraphs.append(text)
for raw in open("/usr/share/games/fortunes/chinese", encoding="utf-8"):
    line = ansi.sub("", raw).strip()
    if line == "%" or line.startswith("-- ") or not line:
        end_paragraph()
    else:
        lines.append(line)
end_paragraph()
out, total, i = [], 0, 0
while total + len(paragraphs[i % len(paragraphs)]) <= limit:
    out.append(paragraphs[i % len(paragraphs)])
    total += len(out[-1])
    i += 1
print(" ".join(out) if piece else "\n\n".join(out))
PY
  for chars in 2000 5000 20000 200000; do python3 "$work/prose.py" $chars >"$work/text-$chars.txt"; done
  python3 "$work/prose.py" 500 piece >"$work/first-piece.txt"
  paragraphs=$(grep -c . "$work/text-20000.txt")
  count() { python3 -c 'import sys; print(len(open(sys.argv[1], encoding="utf-8").read().replace("\n", "")))' "$1"; }
  chars_2k=$(count "$work/text-2000.txt") chars_20k=$(count "$work/text-20000.txt")
  chars_200k=$(count "$work/text-200000.txt") chars_piece=$(count "$work/first-piece.txt")

  # dev_server [ARG...]: a fresh zel-dev-server on $dev_port with --latency 1000 and
  # ARGs: a new data folder, so a full balance (100,000 字) and no files of earlier
  # runs; its key goes into ZEL_API_KEY.
  dev_port=$(free_port 18089)
  api=http://127.0.0.1:$dev_port
  dev_n=0
  dev_server() {
    if [ -n "$dev_pid" ]; then
      kill "$dev_pid"
      wait "$dev_pid" 2>/dev/null || true
      rm -rf "$work/dev.$dev_n"
    fi
    dev_n=$((dev_n + 1))
    local dir=$work/dev.$dev_n
    "$server" serve --data "$dir" --port "$dev_port" --latency 1000 "$@" >"$dir.out" 2>"$dir.log" &
    dev_pid=$!
    until [ -s "$dir.out" ]; do
      kill -0 "$dev_pid" 2>/dev/null || { cat "$dir.log" >&2; exit 1; }
      sleep 0.05
    done
    ZEL_API_KEY=$("$server" key create --data "$dir")
  }
  # one_by_one ZEL API TEXT OUT: what a user would script without article mode:
  # one synthesis per line (a paragraph) into its own file, then cat.
  one_by_one() {
    local zel=$1 api=$2 text=$3 out=$4 n=0 line
    rm -rf "$out.d"
    mkdir "$out.d"
    while IFS= read -r line; do
      [ -n "$line" ] || continue
      n=$((n + 1))
      "$zel" --api "$api" tts "$line" -o "$out.d/part_$(printf %04d $n).mp3" || return
    done <"$text"
    cat "$out.d"/part_*.mp3 >"$out"
  }
  export -f one_by_one

  # 1. Speed: the whole article against one call per paragraph.
  runs=$article_runs warm=0 fresh=dev_server duel article \
    "$zel" --api "$api" tts -f "$work/text-20000.txt" -o "$work/article-zel.mp3" -- \
    bash -c 'one_by_one "$@"' - "$zel" "$api" "$work/text-20000.txt" "$work/article-loop.mp3"
  # Both hold the same speech, give or take espeak-ng's small differences between runs.
  samples() { sox "$1" -n stat 2>&1 | awk '/^Samples read/ { print $3 }'; }
  awk -v a="$(samples "$work/article-zel.mp3")" -v b="$(samples "$work/article-loop.mp3")" \
    'BEGIN { exit !(a > 0 && a / b > 0.95 && a / b < 1.05) }' ||
    { echo "zel's article and the loop's differ in length" >&2; exit 1; }

  # 2. -o -: the first byte on standard output, against one piece of the same size
  # as zel's first made alone.
  # first_byte NAME CMD...: runs CMD into a pipe; appends "microseconds_to_first_byte
  # bytes" to $work/NAME.
  first_byte() {
    local name=$1 t0 bytes
    shift
    rm -rf "$ZEL_CACHE_DIR"
    t0=$(date +%s%N)
    bytes=$("$@" 2>/dev/null | { head -c 1 | wc -c; date +%s%N >"$work/first"; wc -c; } |
      awk '{ n += $1 } END { print n }') || bytes=0
    [ "$bytes" -gt 0 ] || { echo "zel failed: $*" >&2; exit 1; }
    echo "$((($(cat "$work/first") - t0) / 1000)) $bytes" >>"$work/$name"
  }
  # Twice: with the service's fixed wait of a second per synthesis, and with none, where
  # its time grows with the text (espeak-ng's own), as a real voice's does.
  for _ in $(seq "$runs"); do
    for wait in '' 0.; do
      if [ -z "$wait" ]; then dev_server; else dev_server --latency 0; fi
      measure "${wait}piece" "$zel" --api "$api" tts "$(cat "$work/first-piece.txt")" -o "$work/piece.mp3" ||
        { echo "zel failed on one piece" >&2; exit 1; }
      first_byte "${wait}first.2k" "$zel" --api "$api" tts -f "$work/text-2000.txt" -o -
      first_byte "${wait}first.20k" "$zel" --api "$api" tts -f "$work/text-20000.txt" -o -
    done
  done

  # 2b. A busy service: zel-dev-server with --max-busy 1, 2 and no limit (0 here), zel
  # with default flags, every run on a fresh balance. Appends "status charged" per run
  # to $work/busy.N.paid: zel's exit status, and the balance's fall against the plan's
  # total (--dry-run).
  plan=$("$zel" tts -f "$work/text-5000.txt" --dry-run 2>/dev/null | sed -n 's/^共 \([0-9]*\) 段，\([0-9]*\) 字.*/\1 \2/p')
  busy_pieces=${plan% *} busy_chars=${plan#* }
  [ -n "$busy_pieces" ] || { echo "no plan for text-5000.txt" >&2; exit 1; }
  balance() { "$zel" --api "$api" balance --json | jq -r .balance; }
  for busy in 1 2 0; do
    for _ in $(seq "$article_runs"); do
      if [ "$busy" = 0 ]; then dev_server; else dev_server --max-busy "$busy"; fi
      before=$(balance) status=0
      measure "busy.$busy" "$zel" --api "$api" tts -f "$work/text-5000.txt" -o "$work/busy.mp3" || status=$?
      echo "$status $((before - $(balance)))" >>"$work/busy.$busy.paid"
    done
  done

  # 3. Peak memory from 2,000 to 200,000 字, alone, with subtitles and without the
  # cache: nginx answers every piece with one real piece, made once, so that the join,
  # not espeak-ng, sets the pace.
  [ -s "$data/piece.mp3" ] || "$zel" --api "$api" tts "$(python3 "$work/prose.py" 400 piece)" -o "$data/piece.mp3" >/dev/null 2>&1
  for _ in $(seq "$runs"); do
    for how in '' subs. nocache.; do
      out=(-o "$work/rss.mp3")
      case $how in subs.) out+=(--subs "$work/rss.srt") ;; nocache.) out+=(--no-cache) ;; esac
      measure "rss.${how}2k" "$zel" --api "$base/article" tts -f "$work/text-2000.txt" "${out[@]}" ||
        { echo "zel failed on 2,000 字 from nginx: ${out[*]}" >&2; exit 1; }
      measure "rss.${how}200k" "$zel" --api "$base/article" tts -f "$work/text-200000.txt" "${out[@]}" ||
        { echo "zel failed on 200,000 字 from nginx: ${out[*]}" >&2; exit 1; }
    done
  done
  rm -f "$work/rss.mp3" "$work/rss.srt"

  # 3b. Peak memory of the plan of a 16 MiB text, the most an article may be:
  # tiny sentences ("a;" over and over), the same in GB18030 ("好；"), and prose.
  yes 'a;' | tr -d '\n' | head -c $((16 << 20)) >"$work/tiny.txt" || true
  yes "$(printf '好；' | iconv -t GB18030)" | tr -d '\n' | head -c $((16 << 20)) >"$work/tiny-gb.txt" || true
  for _ in $(seq 100); do cat "$work/text-200000.txt"; done | head -c $((16 << 20)) >"$work/prose-16m.txt" || true
  for _ in $(seq "$runs"); do
    for kind in tiny tiny-gb prose-16m; do
      measure "plan.$kind" "$zel" tts -f "$work/$kind.txt" --dry-run ||
        { echo "zel failed on the plan of $kind.txt" >&2; exit 1; }
    done
  done

  # 4. The joined file against its own pieces (espeak-ng's speech differs a little
  # from one synthesis to the next): the pieces of one run in URL mode, then a
  # stand-in service that answers the k-th synthesis with the k-th of those pieces,
  # in order because zel runs with --jobs 1, and with no silence added between
  # paragraphs (--pause-paragraph 0), so that the audio is the pieces' alone.
  dev_server
  mkdir "$work/pieces"
  "$zel" --api "$api" tts -f "$work/text-20000.txt" --jobs 4 >"$work/urls" 2>/dev/null ||
    { echo "zel failed in URL mode" >&2; exit 1; }
  pieces=0
  while read -r url; do
    pieces=$((pieces + 1))
    curl -sf -o "$work/pieces/$pieces.mp3" "$url" || { echo "could not fetch $url" >&2; exit 1; }
  done <"$work/urls"
  [ "$pieces" -gt 1 ] || { echo "zel made $pieces pieces of the article" >&2; exit 1; }
  cat >"$work/pieces.py" <<'PY'
import http.server, json, os, sys, threading
folder, port_file = sys.argv[1], sys.argv[2]
lock, asked = threading.Lock(), [0]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=folder, **kwargs)
    def log_message(self, *args):
        pass
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with lock:
            asked[0] += 1
            name = f"{asked[0]}.mp3"
        print(name, flush=True)
        if self.path != "/api/v1/tts" or not os.path.exists(os.path.join(folder, name)):
            self.send_error(500)
            return
        body = json.dumps({"url": f"http://127.0.0.1:{self.server.server_port}/{name}"}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".new", "w") as f:
    f.write(str(server.server_port))
os.rename(port_file + ".new", port_file)
server.serve_forever()
PY
  python3 "$work/pieces.py" "$work/pieces" "$work/pieces.port" >"$work/pieces.asked" 2>/dev/null &
  pieces_pid=$!
  until [ -s "$work/pieces.port" ]; do
    kill -0 "$pieces_pid" 2>/dev/null || { echo "the stand-in service did not start" >&2; exit 1; }
    sleep 0.05
  done
  "$zel" --api "http://127.0.0.1:$(cat "$work/pieces.port")" tts -f "$work/text-20000.txt" --jobs 1 \
    --pause-paragraph 0 -o "$work/joined.mp3" >/dev/null 2>&1 || { echo "zel failed to join the pieces" >&2; exit 1; }
  [ "$(wc -l <"$work/pieces.asked")" -eq "$pieces" ] ||
    { echo "zel asked for $(wc -l <"$work/pieces.asked") pieces, not $pieces" >&2; exit 1; }
  # Two measures of length, each allowed one frame (576 samples at 22050 Hz) per
  # piece. soxi -D reads the length from the frames rather than decoding them: it
  # counts the Xing/Info frame at the head of a file as a frame of sound, and each
  # piece has LAME's where the joined file has only zel's, so the pieces add up to
  # about (pieces - 1) frames more; its estimate is also a few hundredths of a per
  # cent off. Decoding (sox stat) skips the Info frame: there the samples of the
  # joined file and its pieces should be equal.
  frame=$(awk 'BEGIN { print 576 / 22050 }')
  sum_d=0 sum_s=0
  for f in "$work"/pieces/*.mp3; do
    sum_d=$(awk -v a="$sum_d" -v b="$(soxi -D "$f")" 'BEGIN { printf "%.6f", a + b }')
    sum_s=$((sum_s + $(samples "$f")))
  done
  joined_d=$(soxi -D "$work/joined.mp3") joined_s=$(samples "$work/joined.mp3")
  d_frames=$(awk -v a="$sum_d" -v b="$joined_d" -v f="$frame" 'BEGIN { print (a - b) / f }')
  s_diff=$((sum_s - joined_s))
  mp3val "$work/joined.mp3" >"$work/mp3val" 2>&1 || true
  problems=$(grep -E '^(WARNING|ERROR)' "$work/mp3val" | grep -vc 'No supported tags in the file' || true)
fi

us() { median "$work/$1" 1; }
kib() { median "$work/$1" 2; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
# verdict A B T: whether A / B reaches T, from the unrounded figures.
verdict() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { print (a / b >= t ? "met" : "NOT met") }'; }

rows=()
row() { rows+=("$(printf '| %s | %s | %s | %s | %s |' "$@")"); }
secs() { awk -v u="$1" 'BEGIN { printf "%.3f s", u / 1e6 }'; }
per() { awk -v u="$1" -v n="$n" 'BEGIN { printf "%.2f ms", u / n / 1e3 }'; }
thousands() { sed -E ':a; s/([0-9])([0-9]{3})($|,)/\1,\2\3/; ta' <<<"$1"; }

if [ "$main" = 1 ]; then
  body_kib=$(($(stat -c %s "$data/voices.json") / 1024))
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
fi

if [ "$article" = 1 ]; then
  r=$(ratio "$(us article.peer)" "$(us article.zel)")
  row "article, $(thousands "$chars_20k") 字 in $paragraphs paragraphs, --latency 1000: zel tts -f -o vs zel tts per paragraph + cat" \
    "$(secs "$(us article.zel)"), $(mib "$(kib article.zel)")" "$(secs "$(us article.peer)"), $(mib "$(kib article.peer)")" \
    "${r}× faster" "$(verdict "$(us article.peer)" "$(us article.zel)" 3) (≥ 3×)"
  # With --latency 1000 no first byte can come before the service's second of waiting,
  # three quarters of a piece's time: what zel adds to it is measured against the rest.
  f2=$(us first.2k) f20=$(us first.20k) one=$(us piece)
  ok=$(awk -v a="$f2" -v b="$f20" -v p="$one" \
    'BEGIN { w = 1e6; print (a - w <= 0.6 * (p - w) && b - w <= 0.6 * (p - w) ? "met" : "NOT met") }')
  row "article -o -: first byte, $(thousands "$chars_2k") / $(thousands "$chars_20k") 字 vs one $chars_piece-字 piece, --latency 1000" \
    "$(secs "$f2") / $(secs "$f20")" "$(secs "$one") (of which the service's own wait: 1.000 s)" \
    "$(ratio "$f2" "$one")× / $(ratio "$f20" "$one")×" \
    "$ok (≤ 0.6× beyond the wait: the wait alone is $(ratio 1000000 "$one")×)"
  f2=$(us 0.first.2k) f20=$(us 0.first.20k) one0=$(us 0.piece)
  ok=$(awk -v a="$f2" -v b="$f20" -v p="$one0" 'BEGIN { print (a <= 0.6 * p && b <= 0.6 * p ? "met" : "NOT met") }')
  row "article -o -: first byte, $(thousands "$chars_2k") / $(thousands "$chars_20k") 字 vs one $chars_piece-字 piece, --latency 0" \
    "$(secs "$f2") / $(secs "$f20")" "$(secs "$one0")" \
    "$(ratio "$f2" "$one0")× / $(ratio "$f20" "$one0")×" "$ok (≤ 0.6×)"
  # A busy service: the bound is 1.3 × ⌈pieces ÷ c⌉ × one piece's time, c the service's
  # limit or --jobs (4) without one.
  for busy in 1 2 0; do
    if [ "$busy" = 0 ]; then c=4 what="no limit, --jobs 4"; else c=$busy what="--max-busy $busy"; fi
    bound=$(awk -v n="$busy_pieces" -v c="$c" -v p="$one" 'BEGIN { print 1.3 * int((n + c - 1) / c) * p }')
    statuses=$(awk '{ print $1 }' "$work/busy.$busy.paid" | sort -nu | paste -sd/)
    charged=$(awk '{ print $2 }' "$work/busy.$busy.paid" | sort -nu | paste -sd/)
    if [ "$statuses" = 0 ]; then
      t=$(us "busy.$busy") took="$(secs "$(us "busy.$busy")"), $(mib "$(kib "busy.$busy")")"
    else
      t=0 took=failed
    fi
    ok=$(awk -v s="$statuses" -v p="$charged" -v n="$busy_chars" -v t="$t" -v b="$bound" \
      'BEGIN { print (s == "0" && p == n && t <= b ? "met" : "NOT met") }')
    row "article, $(thousands "$busy_chars") 字 in $busy_pieces pieces, --latency 1000, $what: zel tts -f -o" \
      "$took; exit $statuses; charged $(thousands "$charged") 字" \
      "bound 1.3 × ⌈$busy_pieces ÷ $c⌉ × $(secs "$one") = $(secs "$bound")" "$(ratio "$t" "$bound")× the bound" \
      "$ok (exit 0, charged the plan's $(thousands "$busy_chars") 字 once, ≤ bound)"
  done
  for how in '' subs. nocache.; do
    case $how in subs.) flags=" and --subs .srt" ;; nocache.) flags=" --no-cache" ;; *) flags= ;; esac
    rss_2k=$(kib "rss.${how}2k") rss_200k=$(kib "rss.${how}200k")
    flat=$(awk -v s="$rss_2k" -v b="$rss_200k" 'BEGIN { print (s <= 32768 && b <= 32768 && b - s <= 2048 ? "met" : "NOT met") }')
    row "article peak memory, $(thousands "$chars_2k") → $(thousands "$chars_200k") 字, -o$flags (pieces from nginx)" \
      "$(mib "$rss_2k") → $(mib "$rss_200k")" "–" "–" "$flat (≤ 32 MiB, flat within 2 MiB)"
  done
  p_tiny=$(kib plan.tiny) p_gb=$(kib plan.tiny-gb) p_prose=$(kib plan.prose-16m)
  ok=$(awk -v a="$p_tiny" -v b="$p_gb" -v c="$p_prose" 'BEGIN { print (a <= 131072 && b <= 131072 && c <= 131072 ? "met" : "NOT met") }')
  row "--dry-run peak memory, 16 MiB of \"a;\" / \"好；\" in GB18030 / prose" \
    "$(mib "$p_tiny") / $(mib "$p_gb") / $(mib "$p_prose")" "–" "–" "$ok (≤ 128 MiB each)"
  # The joins still get their least silence (0.25 s, at most 10 frames a join), in whole
  # silent frames: the decoded difference must be exactly that many frames, and soxi's
  # the same give or take its one frame a piece.
  added=$(((joined_s - sum_s) / 576))
  ok=$(awk -v d="$d_frames" -v s="$s_diff" -v n="$pieces" -v p="$problems" -v a="$added" \
    'BEGIN { r = d + a; print (s == -576 * a && a >= 0 && a <= 10 * (n - 1) && (r < 0 ? -r : r) <= n && p == 0 ? "met" : "NOT met") }')
  row "article join (--pause-paragraph 0): length vs its own $pieces pieces, mp3val" \
    "$(awk -v s="$joined_s" 'BEGIN { printf "%.3f s", s / 22050 }') decoded; mp3val: $problems problems" \
    "Σ pieces: $(awk -v s="$sum_s" 'BEGIN { printf "%.3f s", s / 22050 }') decoded" \
    "joined − Σ: $((-s_diff)) samples decoded = $added silent frames at $((pieces - 1)) joins; $(awk -v d="$d_frames" -v a="$added" 'BEGIN { printf "%.1f", d + a }') frames by soxi -D besides" \
    "$ok (whole frames, ≤ 10 a join; soxi ≤ $pieces frames; mp3val clean)"
  # The bound: 5 % of a 90-minute article's wall time at the dev server's pace (about 20 s
  # with --latency 1000; the service takes minutes), with the article's 32 MiB.
  pauses_us=$(median "$work/pauses" 1) pauses_kib=$(median "$work/pauses" 3) align_us=$(median "$work/pauses" 4)
  cost_us=$((pauses_us + align_us))
  pauses_ok=$(awk -v u="$cost_us" -v k="$pauses_kib" 'BEGIN { print (u <= 1e6 && k <= 32768 ? "met" : "NOT met") }')
  row "decode, find pauses and align cues (subs::Align: $(secs "$align_us")), 90-minute MP3 in 30 s pieces (then join with silence in each: $(secs "$(median "$work/pauses" 2)"))" \
    "$(secs "$cost_us"), $(mib "$pauses_kib")" "–" "$(awk -v u="$cost_us" 'BEGIN { printf "%.1f %%", u / 2e5 }') of a 20 s article" "$pauses_ok (≤ 1 s, ≤ 32 MiB)"
fi

echo
echo "| job | zel | peer | ratio | target |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
[ "$main" = 1 ] && echo "Medians of $runs alternating runs."
[ "$article" = 1 ] && echo "The article's speed duel: median of $article_runs run(s) a side (BENCH_ARTICLE_RUNS), no warm-up;" \
  "its other jobs: medians of $runs runs."
echo "On $(nproc) cores, $(uname -srm), $(date -u +%Y-%m-%d); load average before: $load_before," \
  "after: $(cut -d' ' -f1-3 /proc/loadavg)."
