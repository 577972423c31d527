#!/usr/bin/env bash
# Builds the Debian package into build/package/ and prints its path.
# With --check it also runs lintian (errors fail), lists the contents, unpacks the package into
# a temporary root and runs the demo's update with the unpacked programs only.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="$(realpath -m "${KOVO_BUILD_DIR:-build}")"

[ -f "$BUILD_DIR/CPackConfig.cmake" ] || ./scripts/setup.sh
cmake --build "$BUILD_DIR" -j "$(nproc)" >/dev/null
rm -f "$BUILD_DIR"/package/*.deb
cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$BUILD_DIR/package" >/dev/null
DEB="$(ls "$BUILD_DIR"/package/*.deb)"
echo "$DEB"
[ "${1:-}" = "--check" ] || exit 0

echo "-- lintian"
lintian --fail-on error --tag-display-limit 0 "$DEB"

echo "-- contents"
LIST="$(dpkg-deb -c "$DEB" | awk '{print $6}')"
for f in ./usr/bin/renova ./usr/bin/kovoctl ./usr/bin/kovo-printersim ./usr/bin/kovo-mkimage \
  ./usr/lib/udev/rules.d/70-kovo-printers.rules ./usr/lib/tmpfiles.d/kovo-tools.conf \
  ./usr/share/applications/kovo-renova.desktop \
  ./usr/share/icons/hicolor/scalable/apps/kovo-renova.svg \
  ./usr/share/metainfo/example.kovo.renova.metainfo.xml \
  ./usr/share/bash-completion/completions/kovoctl ./usr/share/doc/kovo-tools/copyright \
  ./usr/share/man/man1/renova.1.gz ./usr/share/man/man1/kovoctl.1.gz \
  ./usr/share/man/man1/kovo-printersim.1.gz; do
  grep -qxF "$f" <<<"$LIST" || { echo "missing from the package: $f"; exit 1; }
done
for p in statusmon statusmon-send; do
  if [ -n "$(find "$BUILD_DIR" -name "$p" -type f -perm -u+x -print -quit)" ]; then
    grep -qxF "./usr/bin/$p" <<<"$LIST" || { echo "missing from the package: $p"; exit 1; }
  fi
done
for b in $(grep -E '^\./usr/bin/.' <<<"$LIST"); do
  grep -qxF "./usr/share/man/man1/$(basename "$b").1.gz" <<<"$LIST" ||
    { echo "no manual page: $b"; exit 1; }
done
if grep -vE '^\./($|usr/($|bin/|lib/|share/))' <<<"$LIST"; then
  echo "files outside the system folders"; exit 1
fi

echo "-- the unpacked programs run the demo's update"
WORK="$(mktemp -d)"
cleanup() {
  [ -n "${SIM_PID:-}" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
dpkg -x "$DEB" "$WORK/root"
BIN="$WORK/root/usr/bin"
SRC="$PWD"
for b in "$BIN"/*; do
  if readelf -d "$b" | grep -qE 'RPATH|RUNPATH'; then echo "$b carries a library path"; exit 1; fi
  if strings "$b" | grep -qF "$SRC"; then echo "$b names the source or build tree"; exit 1; fi
done
# Only what the package holds: a fresh folder, no build tree on any path.
cd "$WORK"
export KOVO_SIMBUS="$WORK/bus" KOVO_LOCK_DIR="$WORK/lock" KOVO_LOG_DIR="$WORK/log"
export KOVO_TIME_SCALE="${KOVO_TIME_SCALE:-0.01}" KOVO_RENOVA_DIR="$WORK/renova"
mkdir -p "$KOVO_SIMBUS" "$KOVO_LOG_DIR" "$KOVO_RENOVA_DIR"
"$BIN/kovo-printersim" --simbus "$KOVO_SIMBUS" --model 40 --serial PKG00001 --fw 1.00 &
SIM_PID=$!
for _ in $(seq 100); do ls "$KOVO_SIMBUS" | grep -q . && break; sleep 0.05; done
"$BIN/kovoctl" list | grep -q PKG00001 || { echo "kovoctl did not find the emulator"; exit 1; }
cp "$WORK/root/usr/share/doc/kovo-tools/examples/Renova.ini" "$KOVO_RENOVA_DIR/"
"$BIN/kovo-mkimage" --model 40 --version 2.00 --size 300000 --out "$KOVO_RENOVA_DIR/fw.bin" >/dev/null
"$BIN/renova" /s /w1 | tee "$WORK/results"
grep -q '^21845 110 11$' "$WORK/results" || { echo "renova did not update the printer"; exit 1; }
"$BIN/kovoctl" --model 40 version
echo "-- package ok: $DEB"
