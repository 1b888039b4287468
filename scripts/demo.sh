#!/usr/bin/env bash
# Builds zel and runs its main job against zel-standin, a local stand-in for the
# service: lists the voices, turns text into an MP3 URL, downloads an MP3 and
# shows the balance. Nothing leaves this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target zel zel-standin >/dev/null

out=build/demo
mkdir -p "$out"
rm -f "$out/standin.url"
build/release/tools/zel-standin >"$out/standin.url" &
standin=$!
trap 'kill $standin 2>/dev/null' EXIT
until [ -s "$out/standin.url" ]; do sleep 0.1; done
api=$(head -n 1 "$out/standin.url")

zel() { build/release/src/zel --api "$api" "$@"; }
show() { printf '\n$ zel %s\n' "$*"; zel "$@"; }

export ZEL_API_KEY=sk-standin-demo
show voices
show tts "你好，世界"
show tts "你好，世界" --speed 1.25 -o "$out/hello.mp3"
show balance
printf '\n%s: %s bytes\n' "$out/hello.mp3" "$(wc -c <"$out/hello.mp3")"
