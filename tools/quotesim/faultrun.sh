#!/usr/bin/env bash
# Runs the driver for a while against quotesim with one fault on the first
# quote server and reports how the driver took it: how often each server was
# connected, how many lines the driver's logs grew by, how many access-list
# frames (303/523) and quote frames (302) the host got.
#
#   tools/quotesim/faultrun.sh SERVERS SECONDS QUOTESIM-OPTIONS...
#   tools/quotesim/faultrun.sh 1 60 --misbehave close-after:3
#   tools/quotesim/faultrun.sh 2 60 --version 773
#
# SERVERS is 1 (only the failing server in the list) or 2 (a well-behaved
# second server beside it, the first one preferred by its net type). The
# options apply to the first server only. Needs a built tree (BUILD_DIR,
# default build); the program folder is removed unless KEEP=1.
set -euo pipefail
cd "$(dirname "$0")/../.."
servers=$1
seconds=$2
shift 2
build_dir="${BUILD_DIR:-build}"
work="$(mktemp -d -t tickpump-faultrun.XXXXXX)"
quotes_pid=
portal_pid=
cleanup() {
  for pid in $quotes_pid $portal_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [[ "${KEEP:-0}" != 1 ]]; then
    rm -rf -- "$work"
  else
    echo "kept $work"
  fi
}
trap cleanup EXIT

ports_of() {
  local file=$1 count=$2
  for _ in $(seq 100); do
    if [[ $(grep -c '^PORT ' "$file" 2>/dev/null || true) -ge $count ]]; then
      grep '^PORT ' "$file" | head -n "$count" | cut -d' ' -f2
      return 0
    fi
    sleep 0.1
  done
  echo "no PORT line in $file" >&2
  return 1
}

printf 'user alice password=secret default=1\n' > "$work/users.txt"
"$build_dir/tools/quotesim/quotesim" --users "$work/users.txt" --log "$work/quotesim.log" \
  --mainland 513,514 --mainland-stocks 8 --push-every 1000 --port 0 "$@" --port 0 > "$work/quotesim.out" &
quotes_pid=$!
mapfile -t ports < <(ports_of "$work/quotesim.out" 2)

cp tools/httpfixture/fixtures/portal.txt tools/httpfixture/fixtures/portal-*.xml "$work/"
list="$work/portal-serverlist.xml"
sed -i -e "s/P=\"17709\"/P=\"${ports[0]}\"/" -e "s/P=\"17710\"/P=\"${ports[1]}\"/" "$list"
if [[ $servers == 1 ]]; then
  # Only the failing server: both groups on it, the second server gone.
  sed -i -e '/<S ID="2"/d' -e '0,/<S2 ID="2"\/>/{/<S2 ID="2"\/>/d}' -e 's/<S2 ID="2"\/>/<S2 ID="1"\/>/' "$list"
fi
"$build_dir/tools/httpfixture/httpfixture" --port 0 --script "$work/portal.txt" --log "$work/portal.log" \
  > "$work/portal.out" &
portal_pid=$!
export TICKPUMP_WEB_BASE="http://127.0.0.1:$(ports_of "$work/portal.out" 1)"
export TICKPUMP_HOME="$work/home"
mkdir -p "$TICKPUMP_HOME"

"$build_dir/tools/hostsim/hostsim" --tickpump "$build_dir/app/tickpump" --product 10001 --json \
  --send 104:alice/secret --exit-after "$((seconds * 1000))" --quit > "$work/hostsim.out" 2>&1 || true

connected() { grep -ac "\"port\":$1,.*\"event\":\"connected\"\|\"event\":\"connected\".*\"port\":$1[,}]" "$work/quotesim.log" || true; }
lines() { if [[ -f "$1" ]]; then wc -l < "$1"; else echo 0; fi; }
echo "faults: $* ($servers server(s), $seconds s)"
echo "  connections to the failing server: $(connected "${ports[0]}")"
if [[ $servers == 2 ]]; then
  echo "  connections to the other server: $(connected "${ports[1]}")"
fi
# Every log line also goes to stderr, which hostsim passes on.
echo "  driver log lines: $(grep -ac '^\[TICKPUMP\]' "$work/hostsim.out" || true) (error log $(lines "$TICKPUMP_HOME/log/tickpump_error.inf"))"
echo "  access-list frames to the host: $(grep -ac '"kind":303,"sub_type":523' "$work/hostsim.out" || true)"
echo "  quote frames (302) to the host: $(grep -ac '"kind":302' "$work/hostsim.out" || true)"
