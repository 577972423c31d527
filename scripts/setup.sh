#!/usr/bin/env bash
# Installs every Debian package the project needs (only when one is missing), then configures
# and builds the project into build/. Safe to run again.
# With TARGET arguments only those targets (and what they need) are built.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  ccache
  libusb-1.0-0-dev umockdev libumockdev-dev
  qt6-base-dev qt6-translations-l10n fonts-noto-cjk
  libcups2-dev cups-daemon cups-client cups
  help2man dpkg-dev lintian systemd
  xvfb xdotool
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

BUILD_DIR="${KOVO_BUILD_DIR:-build}"
# A compiler cache keeps the several build trees of the test job (plain, sanitizers) cheap.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVO_WERROR=ON -DKOVO_BUILD_TESTS=ON -DKOVO_BUILD_BENCH=ON -DKOVO_SANITIZE=OFF -DKOVO_FUZZ=OFF >/dev/null
if (($#)); then
  cmake --build "$BUILD_DIR" -j "$(nproc)" --target "$@"
else
  cmake --build "$BUILD_DIR" -j "$(nproc)"
fi
