#!/usr/bin/env bash
# Installs the Debian 12 packages Tavolune needs that are missing: `deps.sh run` for running the
# saver, `deps.sh test` for building and testing both programs, `deps.sh package` for building
# the Debian package. As root it uses apt-get; otherwise
# sudo when there is one; else it prints the command to run and fails.
set -euo pipefail

# The Wayland saver's own client: the library, the protocol generator and the protocols (the layer
# shell's only inside the Rust crate's sources, KWin's primary output in Plasma's), and pixman,
# which draws into its buffers.
wayland_build=(libwayland-dev libwayland-bin wayland-protocols librust-wayland-protocols-dev
               plasma-wayland-protocols pkg-config libpixman-1-dev)
# The idle launcher's session bus (sd-bus) and the X server's screen-saver extension.
idle_build=(libsystemd-dev libxcb-screensaver0-dev)
# The saver's X11 client (xcb and its RENDER, RandR, XFixes and SHAPE extensions) and the lines
# both clients draw (fontconfig, HarfBuzz, FriBidi, FreeType).
saver_build=(libxcb1-dev libxcb-render0-dev libxcb-randr0-dev libxcb-xfixes0-dev libxcb-shape0-dev
             libfontconfig-dev libharfbuzz-dev libfribidi-dev libfreetype-dev)
# The settings dialog, a Qt 6 Widgets module the program loads for /C only.
dialog_build=(qt6-base-dev)
run_packages=(cmake make g++ "${saver_build[@]}" "${idle_build[@]}" "${dialog_build[@]}" fonts-liberation xvfb x11-utils
              xdotool imagemagick "${wayland_build[@]}" libwayland-client0)
# Fonts for Arabic, Chinese and emoji, so that the tests see names in those scripts drawn.
script_fonts=(fonts-dejavu-core fonts-wqy-microhei fonts-symbola)
# nsis, wixl, msitools (msibuild) and faketime (a fixed clock for wixl) and osslsigncode make the
# Windows release, openssl its tests' throwaway certificate; wine64 lets them make a 64-bit prefix.
release_tools=(nsis wixl msitools faketime osslsigncode openssl wine64)
# The saver daemon and idle launchers the Linux program runs under, what their tests use (a bus
# for the stand-in logind, GObject introspection for Python, xrandr and xset, the screen-saver
# extension's library for the tests' film player on X11), and the tools that
# build and check the Debian package (appstream validates its AppStream metadata).
desktop_tools=(xscreensaver xautolock xss-lock dbus-daemon python3-gi x11-xserver-utils libxss1
               debhelper dpkg-dev lintian appstream)
# The Wayland session of the tests: headless sway and its Xwayland, its idle launcher, screenshots,
# keys, an overlay surface of the wlroots examples, and ss (iproute2), which tells when a Wayland
# client has read all that was sent to it.
wayland_tools=(sway swayidle grim wtype libwlroots-examples xwayland iproute2)
# The Wayland desktops the tests run headless (KWin, GNOME Shell), their Xwayland, what the tests
# drive them with (KWin's protocols for the fake input client, its desktop-file index), and swayidle
# on KWin.
wayland_desktops=(kwin-wayland gnome-shell xwayland dbus-user-session swayidle libwayland-dev
                  libwayland-bin plasma-wayland-protocols libkf5service-bin x11-utils)
# The benchmark's references and its X client: xclock, the no-toolkit probe's headers, XTEST.
bench_tools=(x11-apps libxft-dev pkg-config libxtst6)
# What a screen reader is told of the Linux dialog, read in the tests: the AT-SPI bus launcher
# and registry, and Python's client of them.
accessibility_tools=(at-spi2-core python3-pyatspi)
# The code style check: clang-format for C and C++, pycodestyle for Python.
style_tools=(clang-format pycodestyle)
# Wine's 32-bit X11 driver finds the monitors of a screen through these two.
wine_monitors=(libxrandr2:i386 libxinerama1:i386)
# The picture tests compare the Windows program's stretch with pixman's, the X server's filter.
picture_reference=(libpixman-1-dev)
test_packages=("${run_packages[@]}" googletest libgtest-dev g++-mingw-w64-i686 wine wine32:i386
               "${picture_reference[@]}"
               "${wine_monitors[@]}"
               openbox python3 faketime tesseract-ocr clang libclang-rt-14-dev libxfixes3 libxdamage1 tzdata
               "${script_fonts[@]}" "${release_tools[@]}" "${desktop_tools[@]}" "${wayland_tools[@]}"
               "${wayland_desktops[@]}" "${bench_tools[@]}" "${accessibility_tools[@]}" "${style_tools[@]}")
package_packages=(cmake g++ "${saver_build[@]}" "${idle_build[@]}" "${dialog_build[@]}" "${wayland_build[@]}" debhelper
                  dpkg-dev lintian python3)

case "${1:-test}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  package) wanted=("${package_packages[@]}") ;;
  *) echo "usage: $0 run|test|package" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

needs_i386=0
for p in "${missing[@]}"; do [[ $p == *:i386 ]] && needs_i386=1; done

if [[ $(id -u) -eq 0 ]]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "Tavolune needs these Debian packages: ${missing[*]}" >&2
  [[ $needs_i386 -eq 1 ]] && echo "  dpkg --add-architecture i386" >&2
  echo "Run as root: apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "installing: ${missing[*]}"
if [[ $needs_i386 -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
