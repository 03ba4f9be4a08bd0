#!/usr/bin/env bash
# Builds the regional node-format fuzz target with clang++ (libFuzzer +
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs it for a short, fixed time.
# Usage: run_fuzz.sh <source root> <work folder> [seconds]
#        run_fuzz.sh <source root> <work folder> --build-only
#        run_fuzz.sh <source root> <work folder> --run <program> [seconds]
# --build-only builds the target into the work folder (the build runs it so in a
# tree that does not build the target itself) and ends; --run runs the given
# program, which the build made. Without either, the target is built and run.
# Exits 77 (skipped) when clang++ or its libFuzzer runtime is not available.
set -euo pipefail
src="$1"
work="$2"
mode=both
binary="$work/fuzz_regional_streams"
case "${3:-}" in
  --build-only) mode=build ;;
  --run)
    mode=run
    binary="${4:?--run needs the program}"
    shift
    ;;
esac
[[ $mode == both ]] || shift
seconds="${3:-${TICKPUMP_FUZZ_SECONDS:-15}}"

if [[ $mode == run && ! -x "$binary" ]]; then
  echo "$binary: not built (no clang++ or no libFuzzer runtime): fuzz target skipped"
  exit 77
fi

# A build step that cannot build the target does not fail the build: the test
# reports itself skipped.
skip() {
  [[ $mode == build ]] && exit 0
  exit 77
}

CXX_FUZZ="${CXX_FUZZ:-$(command -v clang++ || true)}"
if [[ $mode != run && -z "$CXX_FUZZ" ]]; then
  echo "clang++ not found: fuzz target skipped"
  skip
fi

mkdir -p "$work/corpus"
work="$(cd "$work" && pwd)"
sources=(
  "$src/services/regional/fuzz/FuzzRegionalStreams.cpp"
  "$src/session/fuzz/LogStub.cpp"
  "$src/services/regional/RegionalStreams.cpp"
  "$src/services/regional/RegionalStkSnapshotRecord.cpp"
  "$src/hostlink/PackedDecimal.cpp"
  "$src/foundation/codec/CCompressManage.cpp"
  "$src/foundation/codec/CMyCompress.cpp"
  "$src/foundation/codec/ZeroCompress.cpp"
  "$src/foundation/codec/ZeroFlagRun.cpp"
)

rebuild=1
[[ $mode == run ]] && rebuild=0
if [[ $mode != run && -x "$binary" ]]; then
  rebuild=0
  for f in "${sources[@]}" "$src"/services/regional/*.h "$src"/foundation/codec/*.h; do
    [[ "$f" -nt "$binary" ]] && rebuild=1 && break
  done
fi
if [[ $rebuild == 1 ]]; then
  if ! "$CXX_FUZZ" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
       -I "$src" "${sources[@]}" -lz -o "$binary.tmp" 2> "$work/build.log"; then
    if grep -q -e "libclang_rt.fuzzer" -e "cannot find -lz" "$work/build.log"; then
      cat "$work/build.log"
      echo "libFuzzer runtime or zlib not available to clang++: fuzz target skipped"
      skip
    fi
    cat "$work/build.log"
    exit 1
  fi
  mv "$binary.tmp" "$binary"
fi
[[ $mode == build ]] && exit 0

# Seeds: a code-table line, a reference record, trading hours, a basic entry.
seed() { printf "$2" > "$work/corpus/$1"; }
seed codetable 'A001233048=2330\t55=x\t60=ES\r\nD000000148=1\r\n'
seed reference '\x01\x00\x1a\x09\x00\x00\x00\x00\x46\xe2\x34\x01\x33\x04\x00\x3e\x0b\x00\x00\x40\x5f\x00\x00\x3f\xe8\x03\x00\x00\x00\x00\x00\x00\x14\x00\x00\x00\x00\x00\x00\x00'
seed hours '9:00-11:30;13:00-15:00;21:30-2:30'
seed entry '\x1b\x09\x01\x00\x01\x00\x00\x00\x57\x6b\x01\x00\x0a\x00\x00\x40\x01\x00\x00\x00\x55\x00\x00\x7f\x63\x00\x00\x7f'

cd "$work"
exec "$binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=1024 \
     -print_final_stats=1 "$work/corpus"
