#!/usr/bin/env bash
# The regional node-format fuzz target, built and run by scripts/run_fuzz;
# seeded with a code-table line, a reference record, trading hours and a basic entry.
# Usage: run_fuzz.sh <source root> <work folder> [seconds | --build-only | --run <program> [seconds]]
set -euo pipefail
exec bash "$(dirname "$0")/../../../scripts/run_fuzz" \
  --program fuzz_regional_streams --lib z \
  --source services/regional/fuzz/FuzzRegionalStreams.cpp --source session/fuzz/LogStub.cpp \
  --source services/regional/RegionalStreams.cpp --source services/regional/RegionalStkSnapshotRecord.cpp \
  --source hostlink/wire/PackedDecimal.cpp --source foundation/codec/CCompressManage.cpp \
  --source foundation/codec/CMyCompress.cpp --source foundation/codec/ZeroCompress.cpp \
  --source foundation/codec/ZeroFlagRun.cpp \
  --watch 'services/regional/*.h' --watch 'foundation/codec/*.h' \
  --seed codetable 'A001233048=2330\t55=x\t60=ES\r\nD000000148=1\r\n' \
  --seed reference '\x01\x00\x1a\x09\x00\x00\x00\x00\x46\xe2\x34\x01\x33\x04\x00\x3e\x0b\x00\x00\x40\x5f\x00\x00\x3f\xe8\x03\x00\x00\x00\x00\x00\x00\x14\x00\x00\x00\x00\x00\x00\x00' \
  --seed hours '9:00-11:30;13:00-15:00;21:30-2:30' \
  --seed entry '\x1b\x09\x01\x00\x01\x00\x00\x00\x57\x6b\x01\x00\x0a\x00\x00\x40\x01\x00\x00\x00\x55\x00\x00\x7f\x63\x00\x00\x7f' \
  -- "$@"
