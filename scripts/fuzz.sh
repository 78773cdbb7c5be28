#!/usr/bin/env bash
# fuzz.sh [seconds]: builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for the given time (default 30) over its
# committed corpus. Fails when any target crashes, leaks, breaks an invariant or trips a
# sanitizer; the input that did it is kept in the artifacts folder.
#   QUILLBOX_FUZZ_BUILD      build folder (build-fuzz)
#   QUILLBOX_FUZZ_TARGETS    only these targets (names as in fuzz/, e.g. "fuzz_command_line")
#   QUILLBOX_FUZZ_ARTIFACTS  where failing inputs go (<build>/artifacts)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=${QUILLBOX_FUZZ_BUILD:-build-fuzz}
artifacts=${QUILLBOX_FUZZ_ARTIFACTS:-$build/artifacts}

# clang with the libFuzzer and sanitizer runtimes.
if ! command -v clang++ >/dev/null || ! clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a |
    grep -q /; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq clang libclang-rt-14-dev >/dev/null
fi

launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# -O1 keeps the asserts and gives usable stack traces at a fuzzing speed.
cmake -S . -B "$build" -G Ninja -DQUILLBOX_FUZZ=ON -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_C_FLAGS_FUZZ="-O1 -g" \
  -DCMAKE_CXX_FLAGS_FUZZ="-O1 -g" "${launcher[@]}" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target quill_fuzzers

scratch=$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/quillbox-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export QUILLBOX_FUZZ_TMP=$scratch
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
mkdir -p "$artifacts" "$build/logs"
rm -f "$build"/logs/*.rc

targets=${QUILLBOX_FUZZ_TARGETS:-$(cat "$build/fuzz-targets.txt")}
# Each target runs single-threaded for its full time; as many run side by side as there are
# cores, so every target still gets all its seconds.
jobs=${QUILLBOX_FUZZ_JOBS:-$(nproc)}
fuzz_one() {
  local target=$1 short=${1#fuzz_}
  local corpus=$build/corpus/$short # grows here; the committed seeds stay as they are
  mkdir -p "$corpus"
  local args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$artifacts/$target-")
  [ -f "fuzz/dict/$short.dict" ] && args+=(-dict="fuzz/dict/$short.dict")
  "$build/bin/$target" "${args[@]}" "$corpus" "fuzz/corpus/$short" >"$build/logs/$target.log" 2>&1
  echo $? >"$build/logs/$target.rc"
}
running=0
for target in $targets; do
  if [ $running -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait
failed=()
printf '%-22s %10s %8s %6s %6s %s\n' target runs runs/s cov ft result
for target in $targets; do
  log=$build/logs/$target.log
  result=ok
  [ "$(cat "$build/logs/$target.rc" 2>/dev/null)" = 0 ] || result=FAILED
  # The final statistics and the last status line (cov: edges, ft: features).
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' "$log" | tail -1)
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' "$log" | tail -1)
  printf '%-22s %10s %8s %6s %6s %s\n' "$target" "${runs:--}" "${speed:--}" "${cov:--}" \
    "${ft:--}" "$result"
  if [ $result != ok ]; then
    failed+=("$target")
    grep -E 'ERROR|invariant broken|SUMMARY|Test unit written' "$log" | head -20 || true
    echo "   full log: $log"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]} (inputs in $artifacts)"
  exit 1
fi
echo "fuzz: all targets clean (${seconds}s each)"
