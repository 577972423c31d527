#!/usr/bin/env bash
# Writes a PNG of every window and dialog in its main states, in English and in Traditional
# Chinese, on the offscreen platform. Each program's picture maker is an executable named
# *-shots in the build tree; it takes the output folder and draws in the language of LANG.
# Usage: scripts/screenshots.sh [OUTDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${KOVO_BUILD_DIR:-build}"
[ -d "$BUILD_DIR" ] || ./scripts/setup.sh >/dev/null
OUT="${1:-$(mktemp -d /tmp/kovo-screenshots.XXXXXX)}"
mkdir -p "$OUT"
export QT_QPA_PLATFORM=offscreen
found=0
while IFS= read -r shots; do
  found=1
  for lang in en_US.UTF-8 zh_TW.UTF-8; do
    LANG="$lang" LC_ALL="$lang" LANGUAGE= "$shots" "$OUT"
  done
done < <(find "$BUILD_DIR" -type f -perm -u+x -name '*-shots' | sort)
if [ "$found" = 0 ]; then
  echo "screenshots: no picture makers were built" >&2
  exit 1
fi
echo "screenshots written to $OUT"
