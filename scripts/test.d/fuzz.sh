#!/usr/bin/env bash
# Builds every libFuzzer target under fuzz/ once (clang with ASan and UBSan) and runs each for a
# bounded time: first the inputs that once made it fail (fuzz/<target>/regressions), then
# fuzzing from its seeds. Any crash, sanitizer report or failed check fails the script; the
# input that did it is kept under <build>-fuzz/artifacts/<target>/.
# PLUVARA_FUZZ_SECONDS sets the time of every target (default 20 s for the extension import,
# 15 s for each of the others).
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${1:-build/test}-fuzz"
targets=(plugin_import manifest bridge store_list cdp)

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Fuzz \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]/#/fuzz_}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0
for target in "${targets[@]}"; do
  bin="$build/fuzz_$target"
  # Absolute paths: the import target works in a directory of its own.
  dir="$PWD/fuzz/${target%_import}"
  seconds="${PLUVARA_FUZZ_SECONDS:-$([ "$target" = plugin_import ] && echo 20 || echo 15)}"
  artifacts="$build/artifacts/$target"
  corpus="$work/$target/corpus"
  mkdir -p "$artifacts" "$corpus" "$work/$target/tmp"
  artifacts="$(cd "$artifacts" && pwd)"
  options=(-rss_limit_mb=2048 -timeout=20 -artifact_prefix="$artifacts/")
  [ -f "$dir/fuzz.dict" ] && options+=(-dict="$dir/fuzz.dict")
  fuzzing=(-max_total_time="$seconds" -print_final_stats=1)
  # Archives need room; the text decoders do best on short inputs (libFuzzer's default).
  [ "$target" = plugin_import ] && fuzzing+=(-max_len=65536)
  seeds=()
  [ -d "$dir/seeds" ] && seeds+=("$dir/seeds")

  echo "== fuzz $target: ${seconds}s"
  regressions=("$dir"/regressions/*)
  if [ -e "${regressions[0]}" ]; then
    if ! TMPDIR="$work/$target/tmp" "$bin" "${options[@]}" "${regressions[@]}" \
      >"$work/$target/regressions.log" 2>&1; then
      cat "$work/$target/regressions.log"
      echo "fuzz $target: a regression input fails again"
      status=1
      continue
    fi
    echo "fuzz $target: ${#regressions[@]} regression inputs pass"
  fi
  # The import target writes its own seed archives into the corpus before it starts.
  if TMPDIR="$work/$target/tmp" PLUVARA_FUZZ_SEEDS="$corpus" "$bin" "${options[@]}" \
    "${fuzzing[@]}" "$corpus" "${seeds[@]}" \
    >"$work/$target/fuzz.log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$work/$target/fuzz.log" |
      sed "s/^/fuzz $target: /"
  else
    tail -n 60 "$work/$target/fuzz.log"
    echo "fuzz $target: FAILED, input kept in $artifacts/"
    status=1
  fi
done
exit $status
