#!/usr/bin/env bash
# The main job on the built-in printer emulator: an emulated printer on a temporary virtual
# USB bus, and a real exchange with it through kovoctl.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

BIN=build
WORK="$(mktemp -d)"
cleanup() {
  [ -n "${SIM_PID:-}" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
export KOVO_SIMBUS="$WORK/bus" KOVO_LOCK_DIR="$WORK/lock" KOVO_LOG_DIR="$WORK/log"
mkdir -p "$KOVO_SIMBUS"

"$BIN/printersim/kovo-printersim" --simbus "$KOVO_SIMBUS" --model 1 --serial DEMO0001 --fw 1.00 &
SIM_PID=$!
for _ in $(seq 100); do ls "$KOVO_SIMBUS" | grep -q . && break; sleep 0.05; done

K="$BIN/tools/kovoctl/kovoctl"
echo "\$ kovoctl list";                         "$K" list || true
echo "\$ kovoctl --model 1 --log 1 raw 0x0400"; "$K" --model 1 --log 1 raw 0x0400
echo "\$ kovoctl --model 1 getdata 0x0100";     "$K" --model 1 getdata 0x0100
echo "\$ kovoctl --model 1 version";            "$K" --model 1 version || true
echo "--- VelCmd.log"
cat "$KOVO_LOG_DIR/VelCmd.log"
