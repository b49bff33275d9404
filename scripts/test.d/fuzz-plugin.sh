#!/usr/bin/env bash
# Fuzzes the extension import for a bounded time (PLUVARA_FUZZ_SECONDS, default 30) with
# clang's libFuzzer: arbitrary bytes as an archive must never write outside the extension's
# folder nor leave anything behind after a failure.
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${1:-build/test}-fuzz-plugin"
seconds="${PLUVARA_FUZZ_SECONDS:-30}"

cmake -S fuzz/plugin -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$build" --target fuzz_plugin_import

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/tmp"
TMPDIR="$work/tmp" PLUVARA_FUZZ_SEEDS="$work/corpus" "$build/fuzz_plugin_import" -max_total_time="$seconds" \
  -max_len=65536 -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 "$work/corpus"
