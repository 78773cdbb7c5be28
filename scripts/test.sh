#!/usr/bin/env bash
# Sets up, builds from scratch and runs every test twice: a normal build and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer. Each stage prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
stage() { # stage NAME COMMAND...: runs it and prints its time, keeping its exit status
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  echo "== time: $name $((SECONDS - start)) s"
  return $rc
}
stage setup bash scripts/setup.sh
stage "setup browser" bash scripts/setup-browser.sh # the browser test's headless Chromium
stage "setup referees" bash scripts/setup-referees.sh # PKI.js for the signature tests
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
status=0
for variant in normal sanitize; do
  dir=build-test-$variant
  rm -rf "$dir"
  if [ $variant = sanitize ]; then
    # Line tables (-g1) are all a sanitizer's report needs; full debug information would
    # double what this build compiles and links.
    stage "build $variant" bash scripts/build.sh "$dir" -DQUILLBOX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DQUILLBOX_BENCH=OFF
  else
    stage "build $variant" bash scripts/build.sh "$dir"
  fi
  echo "== tests: $variant build"
  stage "tests $variant" ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" || status=1
done
exit $status
