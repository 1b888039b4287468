#!/usr/bin/env bash
# Builds zel and zel-dev-server, starts the server on a free loopback port with a
# throw-away data folder, and runs zel's main job against it: Mandarin speech
# into hello.mp3, a few paragraphs of prose into one article.mp3 with
# subtitles, the voice list and the balance. Nothing leaves this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target zel zel-dev-server >/dev/null

data=$(mktemp -d)
server=build/release/tools/dev-server/zel-dev-server
"$server" serve --data "$data" >"$data/listening" 2>"$data/server.log" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$data"' EXIT
for _ in $(seq 100); do
  [ -s "$data/listening" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$data/server.log" >&2; exit 1; }
  sleep 0.1
done
api=$(sed -n 's/^listening on //p' "$data/listening")
[ -n "$api" ] || { echo "demo: zel-dev-server did not start" >&2; exit 1; }
echo "zel-dev-server is listening on $api"

ZEL_API_KEY=$("$server" key create --data "$data")
export ZEL_API_KEY
zel() { build/release/src/zel --api "$api" "$@"; }
show() { printf '\n$ zel %s\n' "$*"; zel "$@"; }

show tts "你好，世界" -o hello.mp3
printf '\n$ file hello.mp3\n'
file hello.mp3 2>/dev/null || head -c 3 hello.mp3 | od -An -c
stats=$(sox hello.mp3 -n stat 2>&1)
length=$(awk '/^Length/ {print $3}' <<<"$stats")
rms=$(awk '/^RMS +amplitude/ {print $3}' <<<"$stats")
printf 'hello.mp3: %s seconds of audio, RMS amplitude %s (silence would be 0)\n' "$length" "$rms"
awk -v r="$rms" 'BEGIN { exit !(r > 0.01) }' || { echo "demo: hello.mp3 is silent" >&2; exit 1; }

# A whole article: split at sentences, synthesized side by side, joined.
show tts -f scripts/demo/article.txt -o article.mp3 --subs article.srt
length=$(soxi -D article.mp3)
printf 'article.mp3: %s seconds of audio; the first cues of article.srt:\n' "$length"
head -n 12 article.srt
awk -v l="$length" 'BEGIN { exit !(l > 10) }' || { echo "demo: article.mp3 is too short" >&2; exit 1; }
show voices
show balance
printf '\nPlay them with: play hello.mp3 article.mp3 (sox), or any audio player.\n'
