#!/usr/bin/env bash
# Draws the sample printer driver's placeholder pictures (cleaning and paper jam guide) into DIR.
# The build already puts them, with the sample language files, into build/sample-driver.
# Usage: scripts/sample-pictures.sh DIR
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
OUT="$1"
cd "$(dirname "$0")/.."
BUILD_DIR="${KOVO_BUILD_DIR:-build}"
[ -d "$BUILD_DIR" ] || ./scripts/setup.sh >/dev/null
cmake --build "$BUILD_DIR" --target kovo-sample-pictures >/dev/null
mkdir -p "$OUT"
"$BUILD_DIR/tools/kovo-sample-pictures/kovo-sample-pictures" "$OUT"
