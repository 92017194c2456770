#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the package and the system need (as root, or
# with sudo). When every package is there it calls no package tool at all, so that the set-up
# commands can run it every time. Each name is a real package (not one that only another package
# provides), because dpkg-query knows installed packages only by their own names.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev sqlite3 libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev-tools libgl-dev
  libevdev-dev libsystemd-dev libcanberra-dev libcanberra-pulse libxtst-dev libxrandr-dev clang libclang-rt-dev xvfb xauth xdotool x11-xserver-utils python3
  # the wlroots virtual-pointer protocol ships in the source of the Rust crate wayland-protocols
  libwayland-dev libwayland-bin librust-wayland-protocols-dev sway grim qt6-wayland
  libxcb1-dev x11-utils pulseaudio pulseaudio-utils
  # a window manager that frames windows and a system tray, for the windows' tests on Xvfb
  openbox trayer
  clang-format-14 clang-tidy-14
  dpkg-dev file lintian systemd fonts-liberation
  # The virtual-machine lanes (tests/vm/): QEMU, the initramfs, and what the guest runs from this
  # machine's root: udev, logind's session (dbus, the PAM module), the input tools, ACLs.
  qemu-system-x86 busybox-static kmod udev dbus libpam-systemd evtest libinput-tools acl
)
missing_packages() {
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
mapfile -t missing < <(missing_packages)
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
mapfile -t still < <(missing_packages)
if [ ${#still[@]} -ne 0 ]; then
  echo "install-deps: still not installed after apt-get: ${still[*]}" >&2
  exit 1
fi
