#!/usr/bin/env bash
# Builds the packet-parser fuzz target with clang++ (libFuzzer + AddressSanitizer
# + UndefinedBehaviorSanitizer) and runs it for a short, fixed time.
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
binary="$work/fuzz_packet_parsers"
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
  "$src/session/fuzz/FuzzPacketParsers.cpp"
  "$src/session/fuzz/LogStub.cpp"
  "$src/session/AccessList.cpp"
  "$src/session/NodeWire.cpp"
  "$src/session/PacketHeader.cpp"
  "$src/session/PacketSplitter.cpp"
  "$src/session/ServerMessage.cpp"
  "$src/session/ServerPackets.cpp"
  "$src/session/XmlNames.cpp"
)

# Rebuild only when a source or header is newer than the binary.
rebuild=1
[[ $mode == run ]] && rebuild=0
if [[ $mode != run && -x "$binary" ]]; then
  rebuild=0
  for f in "${sources[@]}" "$src"/session/*.h "$src"/foundation/core/ByteReader.h "$src"/foundation/store/NodePath.h "$src"/foundation/store/NodeInfo.h; do
    [[ "$f" -nt "$binary" ]] && rebuild=1 && break
  done
fi
if [[ $rebuild == 1 ]]; then
  if ! "$CXX_FUZZ" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
       -I "$src" "${sources[@]}" -lpugixml -o "$binary.tmp" 2> "$work/build.log"; then
    if grep -q -e "libclang_rt.fuzzer" -e "cannot find -lpugixml" "$work/build.log"; then
      cat "$work/build.log"
      echo "libFuzzer runtime or pugixml not available to clang++: fuzz target skipped"
      skip
    fi
    cat "$work/build.log"
    exit 1
  fi
  mv "$binary.tmp" "$binary"
fi
[[ $mode == build ]] && exit 0

# Seeds: one packet of each kind the server sends.
seed() { printf "$2" > "$work/corpus/$1"; }
seed hello '\x0c\x00\x00\x00\x04\x03\x00\x00\x1f\x00\x00\x00'
seed signin '\x18\x00\x00\x00\x04\x03\x00\x00\x0b\x00\x00\x00\x01\x00\x00\x00<r><Access ID="1" Value="1,2" Name="a,b"/></r>'
seed info '\x1c\x00\x00\x00\x04\x03\x00\x00\x15\x00\x00\x00\x0c\x00\x00\x00<m><Info>x</Info><Note/></m>'
seed node '\x24\x00\x00\x00\x04\x03\x00\x00\x66\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x00\x00\x08\x00\x00\x00\x00\x00\x02\x00\x63\x00\x01\x00ab'
seed seg '\x24\x00\x00\x00\x04\x03\x00\x00\x69\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x01\x00\x63\x00'

cd "$work"
exec "$binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=1024 \
     -print_final_stats=1 "$work/corpus"
