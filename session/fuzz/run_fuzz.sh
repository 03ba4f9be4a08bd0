#!/usr/bin/env bash
# The packet-parser fuzz target, built and run by scripts/run_fuzz; seeded with
# one packet of each kind the server sends.
# Usage: run_fuzz.sh <source root> <work folder> [seconds | --build-only | --run <program> [seconds]]
set -euo pipefail
exec bash "$(dirname "$0")/../../scripts/run_fuzz" \
  --program fuzz_packet_parsers --lib pugixml \
  --source session/fuzz/FuzzPacketParsers.cpp --source session/fuzz/LogStub.cpp \
  --source session/AccessList.cpp --source session/NodeWire.cpp --source session/PacketHeader.cpp \
  --source session/PacketSplitter.cpp --source session/ServerMessage.cpp --source session/ServerPackets.cpp \
  --source foundation/codec/XmlNames.cpp --source foundation/codec/MarkupReader.cpp \
  --source foundation/log/LogHead.cpp --source foundation/core/PeerText.cpp --source foundation/core/GbkText.cpp \
  --watch 'session/*.h' --watch foundation/core/ByteReader.h --watch foundation/store/NodePath.h \
  --watch foundation/store/NodeInfo.h \
  --seed hello '\x0c\x00\x00\x00\x04\x03\x00\x00\x1f\x00\x00\x00' \
  --seed signin '\x18\x00\x00\x00\x04\x03\x00\x00\x0b\x00\x00\x00\x01\x00\x00\x00<r><Access ID="1" Value="1,2" Name="a,b"/></r>' \
  --seed info '\x1c\x00\x00\x00\x04\x03\x00\x00\x15\x00\x00\x00\x0c\x00\x00\x00<m><Info>x</Info><Note/></m>' \
  --seed node '\x24\x00\x00\x00\x04\x03\x00\x00\x66\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x00\x00\x08\x00\x00\x00\x00\x00\x02\x00\x63\x00\x01\x00ab' \
  --seed seg '\x24\x00\x00\x00\x04\x03\x00\x00\x69\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x01\x00\x63\x00' \
  -- "$@"
