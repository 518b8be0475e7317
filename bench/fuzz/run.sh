#!/usr/bin/env bash
# Fuzzes the readers of outside input with libFuzzer (clang) under
# AddressSanitizer and UndefinedBehaviorSanitizer. A developer tool: not part
# of the tests.
#
#   bench/fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]
#
# Builds build-fuzz/ beside build/ (configure the main build first with
# scripts/build.sh), seeds each corpus from the tests' fixtures and runs each
# target for the given time (default 600 s), at most three at once. Corpora
# grow in build-fuzz/corpus/<target>; crashes land in build-fuzz/crashes/<target>
# and a summary line per target is printed at the end.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-600}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(wav url manifest notes sessions sse tokenizer gguf archive)
jobs="${FUZZ_JOBS:-3}"

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "== installing clang and libclang-rt-14-dev"
  sudo_cmd=""; [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
  $sudo_cmd apt-get install -y --no-install-recommends clang libclang-rt-14-dev
fi

build="$here/build-fuzz"
CC=clang CXX=clang++ cmake -S "$here/bench/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DVANTOREL_BUILD_DIR="$here/build" >/dev/null
ninja -C "$build" -j "${FUZZ_BUILD_JOBS:-3}" $(printf '%s_fuzz ' "${targets[@]}")

/usr/bin/python3 "$here/bench/fuzz/make_seeds.py" "$here" "$build/seeds"

run_one() {
  local t="$1" corpus="$build/corpus/$1" crashes="$build/crashes/$1" log="$build/logs/$1.log"
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  local start=$(date +%s)
  set +e
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/${t}_fuzz" "$corpus" "$build/seeds/$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -max_len="$(cat "$build/seeds/$t.max_len" 2>/dev/null || echo 65536)" -print_final_stats=1 \
    -artifact_prefix="$crashes/" >"$log" 2>&1
  local rc=$?
  set -e
  local took=$(( $(date +%s) - start ))
  local execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  local found=$(find "$crashes" -type f | wc -l)
  echo "$t: ${took}s, ${execs:-?} executions, $found crash files, exit $rc" >"$build/logs/$t.summary"
}

running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait
echo "== summary (logs in $build/logs)"
for t in "${targets[@]}"; do cat "$build/logs/$t.summary"; done
