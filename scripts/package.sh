#!/usr/bin/env bash
# Builds the Debian packages into build/package/ and prints their paths: kovo-tools (what end
# users need) and kovo-devtools (the emulator and bench tools).
# With --check it also runs lintian (errors fail), lists the contents, unpacks the packages into
# a temporary root and runs the demo's update with the unpacked programs only.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="$(realpath -m "${KOVO_BUILD_DIR:-build}")"

[ -f "$BUILD_DIR/CPackConfig.cmake" ] || ./scripts/setup.sh
cmake --build "$BUILD_DIR" -j "$(nproc)" >/dev/null
rm -f "$BUILD_DIR"/package/*.deb
cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$BUILD_DIR/package" >/dev/null
TOOLS="$(ls "$BUILD_DIR"/package/kovo-tools_*.deb)"
DEV="$(ls "$BUILD_DIR"/package/kovo-devtools_*.deb)"
echo "$TOOLS"
echo "$DEV"
[ "${1:-}" = "--check" ] || exit 0

echo "-- lintian"
lintian --fail-on error --tag-display-limit 0 "$TOOLS" "$DEV"

echo "-- contents"
contents() { dpkg-deb -c "$1" | awk '{print $6}'; }
expect() { # PACKAGE FILE...: each FILE is in PACKAGE
  local list deb="$1"
  list="$(contents "$deb")"
  shift
  for f in "$@"; do
    grep -qxF "$f" <<<"$list" || { echo "missing from $(basename "$deb"): $f"; exit 1; }
  done
}
expect "$TOOLS" ./usr/bin/renova ./usr/bin/kovoctl \
  ./usr/lib/udev/rules.d/70-kovo-printers.rules ./usr/lib/tmpfiles.d/kovo-tools.conf \
  ./usr/share/applications/kovo-renova.desktop \
  ./usr/share/icons/hicolor/scalable/apps/kovo-renova.svg \
  ./usr/share/metainfo/example.kovo.renova.metainfo.xml \
  ./usr/share/bash-completion/completions/kovoctl ./usr/share/doc/kovo-tools/copyright \
  ./usr/share/man/man1/renova.1.gz ./usr/share/man/man1/kovoctl.1.gz
expect "$DEV" ./usr/bin/kovo-printersim ./usr/bin/kovo-mkimage ./usr/bin/kovo-sample-pictures \
  ./usr/share/doc/kovo-devtools/copyright ./usr/share/man/man1/kovo-printersim.1.gz
for p in statusmon statusmon-send statusmon-agent; do
  if [ -n "$(find "$BUILD_DIR" -name "$p" -type f -perm -u+x -print -quit)" ]; then
    expect "$TOOLS" "./usr/bin/$p"
  fi
done
# The session agent starts with every desktop session; the administrator's changes to its entry
# survive upgrades.
if [ -n "$(find "$BUILD_DIR" -name statusmon-agent -type f -perm -u+x -print -quit)" ]; then
  expect "$TOOLS" ./etc/xdg/autostart/statusmon-agent.desktop
  dpkg-deb -I "$TOOLS" conffiles | grep -qxF /etc/xdg/autostart/statusmon-agent.desktop ||
    { echo "the agent's autostart entry is not a configuration file"; exit 1; }
  AGENT_CHECK=1
fi
# The bench tools stay out of what end users install.
if contents "$TOOLS" | grep -E '^\./usr/bin/kovo-(printersim|mkimage|sample-pictures)$'; then
  echo "bench tools in the end-user package"; exit 1
fi
for deb in "$TOOLS" "$DEV"; do
  LIST="$(contents "$deb")"
  for b in $(grep -E '^\./usr/bin/.' <<<"$LIST"); do
    grep -qxF "./usr/share/man/man1/$(basename "$b").1.gz" <<<"$LIST" ||
      { echo "no manual page: $b"; exit 1; }
    # Real sections: NAME, SYNOPSIS, DESCRIPTION; FILES and ENVIRONMENT for end-user programs.
    page="$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/share/man/man1/$(basename "$b").1.gz" | gunzip)"
    for sec in NAME SYNOPSIS DESCRIPTION; do
      grep -q "^\.SH $sec" <<<"$page" || { echo "no $sec in the page of $b"; exit 1; }
    done
    if [ "$deb" = "$TOOLS" ]; then
      for sec in FILES ENVIRONMENT; do
        grep -q "^\.SH $sec" <<<"$page" || { echo "no $sec in the page of $b"; exit 1; }
      done
    fi
  done
  if grep -vE '^\./($|usr/($|bin/|lib/|share/)|etc/($|xdg/($|autostart/)))' <<<"$LIST"; then
    echo "files outside the system folders"; exit 1
  fi
done
# The udev rule takes effect at once where udev runs.
dpkg-deb -I "$TOOLS" postinst | grep -q 'udevadm trigger' || { echo "postinst does not trigger udev"; exit 1; }
# Maintainer scripts: the end-user package carries the ones the suite runs against a private
# spooler (its queues stop accepting at removal), the bench tools' package none.
for s in postinst postrm; do
  dpkg-deb -I "$TOOLS" "$s" | cmp -s - "data/package/$s" ||
    { echo "kovo-tools' $s is not data/package/$s"; exit 1; }
done
if dpkg-deb -I "$DEV" | grep -qE '^ +[0-9]+ bytes, +[0-9]+ lines +\*? *(preinst|postinst|prerm|postrm|conffiles) '; then
  echo "kovo-devtools carries maintainer scripts"; exit 1
fi
# Manual pages: lists stay lists, and no page points to a file the packages do not install.
page() { dpkg-deb --fsys-tarfile "$1" | tar -xOf - "./usr/share/man/man1/$2.1.gz" | gunzip; }
for cmd in 'list' 'failflash S STEP NTH MODE [STATE]' 'printerr S PAGE paperout|ribbonout|jam|door'; do
  page "$DEV" kovo-printersim | grep -A1 -xF '.TP' | grep -qF "$(sed 's/-/\\-/g' <<<"$cmd")" ||
    { echo "kovo-printersim(1): the control command '$cmd' is not a list entry"; exit 1; }
done
for deb in "$TOOLS" "$DEV"; do
  for b in $(contents "$deb" | sed -n 's|^\./usr/share/man/man1/\(.*\)\.1\.gz$|\1|p'); do
    if page "$deb" "$b" | grep -nE 'printersim/README|scripts/[a-z-]+\.sh'; then
      echo "$b(1) points to a file that is not installed"; exit 1
    fi
  done
done
# How a bench points the system's spooler and the session at the emulator's bus.
for p in "$DEV kovo-printersim" "$TOOLS statusmon-agent"; do
  set -- $p
  for want in 'SetEnv KOVO_SIMBUS' 'cups.files.conf' 'environment.d'; do
    page "$1" "$2" | grep -q "$want" || { echo "$2(1) does not say '$want'"; exit 1; }
  done
done

echo "-- the unpacked programs run the demo's update"
WORK="$(mktemp -d)"
cleanup() {
  [ -n "${SIM_PID:-}" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
dpkg -x "$TOOLS" "$WORK/root"
dpkg -x "$DEV" "$WORK/root"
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

# Desktops that start autostart entries through systemd's generator start the agent too (the
# agent itself keeps to one per session).
GENERATOR=/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator
if [ -n "${AGENT_CHECK:-}" ]; then
  [ -x "$GENERATOR" ] || { echo "no $GENERATOR (scripts/setup.sh installs systemd)"; exit 1; }
  mkdir -p "$WORK/units" "$WORK/home-config"
  PATH="$BIN:$PATH" XDG_CONFIG_DIRS="$WORK/root/etc/xdg" XDG_CONFIG_HOME="$WORK/home-config" \
    "$GENERATOR" "$WORK/units" "$WORK/units" "$WORK/units"
  grep -qs '^ExecStart=.*statusmon-agent' "$WORK/units/app-statusmon\x2dagent@autostart.service" ||
    { echo "systemd's autostart generator makes no unit of the agent's entry"; exit 1; }
fi
echo "-- packages ok: $TOOLS $DEV"
