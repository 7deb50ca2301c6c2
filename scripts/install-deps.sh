#!/bin/sh
# Installs the Debian packages that building and testing Quenlow need.
# Packages already present are skipped; nothing is installed when all are there.
# Usage: scripts/install-deps.sh [build|test|all]   (default: all)
set -eu

what=${1:-all}

# Building the Linux program (python3 draws its icons for the installation).
build_packages="cmake g++ make pkg-config qt6-base-dev libturbojpeg0-dev libxcb1-dev libxcb-randr0-dev libxcb-xinput-dev libxcb-icccm4-dev libxcb-xkb-dev libxcb-xrm-dev libx11-dev python3"
# Building the Windows program, running the tests (unit, resources, e2e under Xvfb and Wine) and the
# benchmarks (bench/run.py; libxcb-xtest0-dev for the X watchers, libxtst-dev for the conformance suite's Xvfb
# driver, x11-xserver-utils for the xrandr that splits its Xvfb into monitors); making and checking the .deb
# (dpkg-dev and file for CPack's dependency list, lintian, desktop-file-utils, appstream for its metainfo); the
# style check; python3-pefile to read the built Quenlow.exe.
# Qt's catalogues for the boxes' buttons in other languages, and a session bus, AT-SPI's bus and gdbus to read
# the boxes through.
test_packages="valgrind libgtest-dev googletest python3 xvfb xauth xdotool x11-utils openbox imagemagick libxtst-dev libxcb-xtest0-dev
  x11-xserver-utils g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 wine wine32:i386 fonts-wine fonts-dejavu-core
  qt6-translations-l10n dbus-daemon at-spi2-core libglib2.0-bin
  dpkg-dev file lintian desktop-file-utils appstream clang-format clang-tidy python3-pefile"
# The window managers of the desktops' end-to-end rows (tests/e2e/desktops), GNOME's compositor with its
# XWayland among them, each run in a session bus of its own (the bus and the boxes' reading are in the list above);
# dzen2, which herbstluftwm recommends, for the panel its stock autostart starts.
desktop_packages="i3-wm dwm awesome xfwm4 mutter kwin-x11 fluxbox icewm jwm herbstluftwm dzen2 spectrwm xwayland"

case $what in
  build) packages=$build_packages ;;
  test|all) packages="$build_packages $test_packages $desktop_packages" ;;
  *) echo "usage: $0 [build|test|all]" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
case $missing in
  *:i386*)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      $sudo dpkg --add-architecture i386
    fi ;;
esac
echo "Installing:$missing"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
# shellcheck disable=SC2086
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
