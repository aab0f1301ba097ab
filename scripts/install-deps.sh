#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Besedka need.
# Safe to run again: packages already present are skipped, and apt is only
# asked when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache python3
  qt6-base-dev libgl-dev qt6-translations-l10n
  libcurl4-openssl-dev
  libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth fonts-dejavu-core
)
# Extra groups, asked for by name: "browser" for the page test, "fuzz" for
# clang, "package" for making and checking the Debian package, "container"
# for booting a Debian system to try the package's services in
# (scripts/try-units-in-container.sh), "screenshots"
# for a window manager under Xvfb, "windows" for the cross build and wine
# (scripts/cross-windows.sh), "bench" for the search engine the benchmarks
# compare the engine with (bench.sh asks for it; no program links it).
for group in "$@"; do
  case "$group" in
    browser) packages+=(chromium nodejs) ;;
    bench) packages+=(libxapian-dev) ;;
    package) packages+=(dpkg-dev debhelper build-essential file lintian appstream appstream-util man-db) ;;
    container) packages+=(debootstrap systemd-container) ;;
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    screenshots) packages+=(openbox) ;;
    windows) packages+=(g++-mingw-w64-x86-64-posix wine wine64 curl zip unzip) ;;
    *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
