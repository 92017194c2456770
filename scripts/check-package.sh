#!/usr/bin/env bash
# Checks the Debian package that `cpack -G DEB` made in a release build folder, and the files an
# installation configures from its prefix:
#   scripts/check-package.sh build-release
# - the package holds the programs, their manual pages, every file of install/ where it belongs,
#   the icon and the documentation, and its dependencies were computed;
# - lintian finds no errors;
# - its postinst loads uinput and applies the udev rule, never failing (no udev, a container);
# - the programs unpacked from it (dpkg-deb -x) start: --version of each tool;
# - its unit files and desktop entry name /usr/bin, and an installation to another prefix gives
#   unit files that `systemd-analyze verify` accepts (where systemd-analyze exists).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:?usage: scripts/check-package.sh BUILD_DIR}"
tools=(kvd kvctl kvreg kvwin touchsim kvdetect sidekey kvmonitor)
programs=("${tools[@]}" tapdesk)

fail() { echo "check-package: $*" >&2; exit 1; }

mapfile -t debs < <(ls -t "$build"/korvalen_*.deb 2>/dev/null)
[ ${#debs[@]} -gt 0 ] || fail "no korvalen_*.deb in $build (run cpack -G DEB there)"
deb="${debs[0]}"
echo "check-package: $deb"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Contents.
dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's#^\./#/#' >"$scratch/contents"
expected=(/usr/share/korvalen/korvalen.reg /usr/share/icons/hicolor/scalable/apps/korvalen-tapdesk.svg
          /usr/share/icons/hicolor/64x64/apps/korvalen-tapdesk.png /usr/share/korvalen/sounds/korvalen-click.wav
          /usr/share/doc/korvalen/copyright /usr/share/doc/korvalen/changelog.gz /usr/share/doc/korvalen/README.md
          /usr/share/man/man7/korvalen.7.gz)
for p in "${programs[@]}"; do expected+=("/usr/bin/$p" "/usr/share/man/man1/$p.1.gz"); done
for f in install/*; do
  [ -f "$f" ] || continue
  case "$f" in
    *.service | *.socket) expected+=("/usr/lib/systemd/user/${f##*/}") ;;
    *.rules) expected+=("/usr/lib/udev/rules.d/${f##*/}") ;;
    *.conf) expected+=("/usr/lib/modules-load.d/${f##*/}") ;;
    *.desktop) expected+=("/usr/share/applications/${f##*/}") ;;
  esac
done
for f in install/system/*.service install/system/*.socket; do
  [ -f "$f" ] && expected+=("/usr/lib/systemd/system/${f##*/}")
done
for f in install/sysusers.d/*.conf install/tmpfiles.d/*.conf; do
  [ -f "$f" ] && expected+=("/usr/lib/$(basename "$(dirname "$f")")/${f##*/}")
done
for f in install/autostart/*.desktop; do
  [ -f "$f" ] && expected+=("/etc/xdg/autostart/${f##*/}")
done
for p in "${expected[@]}"; do grep -qxF "$p" "$scratch/contents" || fail "$deb lacks $p"; done
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libqt6widgets6' <<<"$depends" || fail "Depends was not computed from the programs: '$depends'"
echo "check-package: ${#expected[@]} expected files present; Depends: $depends"

# Lintian: errors fail the check, warnings are shown.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$scratch/lintian" ||
  { cat "$scratch/lintian"; fail "lintian found errors or warnings in $deb"; }
cat "$scratch/lintian"
# Debian's hardening (stack protector, fortify, relro/bindnow, PIE): lintian names what is missing.
if grep -q "hardening" "$scratch/lintian"; then fail "lintian: a program lacks Debian's hardening"; fi

# The maintainer script, run with stand-ins for the tools it calls (they record their calls, so
# this machine's modules and devices are left alone): on a machine with udev it loads uinput and
# applies the rule; in a chroot or a container it tries neither; it never fails the install.
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst >"$scratch/postinst" 2>/dev/null ||
  fail "the package has no postinst"
# postinst_case WHAT CHROOT CONTAINER MODPROBE UDEVD EXPECTED: CHROOT and CONTAINER 1 for yes,
# MODPROBE the module loader's status, UDEVD 1 when the udev daemon runs, - for no udevadm at all;
# EXPECTED the calls, joined by "; ".
postinst_case() {
  local what=$1 chroot=$2 container=$3 modprobe=$4 udevd=$5 expected=$6 shims="$scratch/shims" calls
  rm -rf "$shims" && mkdir "$shims"
  printf '#!/bin/sh\nexit %d\n' $((1 - chroot)) >"$shims/ischroot"
  printf '#!/bin/sh\nexit %d\n' $((1 - container)) >"$shims/systemd-detect-virt"
  printf '#!/bin/sh\necho "modprobe $*" >>"%s/calls"\nexit %d\n' "$shims" "$modprobe" >"$shims/modprobe"
  if [ "$udevd" != - ]; then
    printf '#!/bin/sh\necho "udevadm $*" >>"%s/calls"\n[ "$1" != control ] || exit %d\n' "$shims" $((1 - udevd)) \
      >"$shims/udevadm"
  fi
  chmod +x "$shims"/*
  PATH="$shims" /bin/sh "$scratch/postinst" configure 2>/dev/null || fail "postinst configure failed ($what)"
  calls=$(if [ -f "$shims/calls" ]; then paste -sd';' "$shims/calls" | sed 's/;/; /g'; fi)
  [ "$calls" = "$expected" ] || fail "postinst configure ($what) called '$calls', not '$expected'"
}
loads="modprobe uinput; udevadm control --reload-rules"
applies="$loads; udevadm trigger --action=change --subsystem-match=misc --sysname-match=uinput; udevadm settle --timeout=10"
postinst_case "a machine with udev" 0 0 0 1 "$applies"
postinst_case "no uinput module" 0 0 1 1 "$applies"
postinst_case "no udev daemon" 0 0 0 0 "$loads"
postinst_case "no udevadm" 0 0 0 - "modprobe uinput"
postinst_case "a chroot" 1 0 0 1 ""
postinst_case "a container" 0 1 0 1 ""
echo "check-package: postinst loads uinput and applies the udev rule, and leaves chroots and containers alone"

# The unpacked programs start, and the configured files name where they are installed.
dpkg-deb -x "$deb" "$scratch/unpacked"
for t in "${tools[@]}"; do
  out=$("$scratch/unpacked/usr/bin/$t" --version) || fail "unpacked $t --version failed"
  [[ "$out" == "$t "* ]] || fail "unpacked $t --version said '$out'"
done
echo "check-package: the unpacked tools start ($("$scratch/unpacked/usr/bin/kvd" --version))"
grep -qx 'ExecStart="/usr/bin/kvd" .*' "$scratch/unpacked/usr/lib/systemd/user/kvd.service" ||
  fail "the packaged kvd.service does not start /usr/bin/kvd"
grep -qx 'Exec="/usr/bin/tapdesk"' "$scratch/unpacked/usr/share/applications/tapdesk.desktop" ||
  fail "the packaged tapdesk.desktop does not start /usr/bin/tapdesk"
grep -qx 'Exec="/usr/bin/kvmonitor"' "$scratch/unpacked/etc/xdg/autostart/kvmonitor.desktop" ||
  fail "the packaged autostart entry does not start /usr/bin/kvmonitor"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles 2>/dev/null | grep -qx /etc/xdg/autostart/kvmonitor.desktop ||
  fail "the package does not keep /etc/xdg/autostart/kvmonitor.desktop as a conffile"

# An installation to another prefix, a space in its path: every file that starts a program names
# it quoted in that prefix, and systemd accepts the units.
prefix="$scratch/a prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in lib/systemd/user/kvd.service lib/systemd/system/kvd.service; do
  grep -qF "ExecStart=\"$prefix/bin/kvd\" " "$prefix/$f" ||
    fail "cmake --install --prefix did not configure $f for its prefix"
done
for f in share/applications/tapdesk.desktop etc/xdg/autostart/kvmonitor.desktop; do
  grep -qE "^Exec=\"$prefix/bin/(tapdesk|kvmonitor)\"\$" "$prefix/$f" ||
    fail "cmake --install --prefix did not configure $f for its prefix"
done
if command -v systemd-analyze >/dev/null; then
  mkdir -m 700 "$scratch/xdg"
  XDG_RUNTIME_DIR="$scratch/xdg" systemd-analyze --user verify --man=no "$prefix"/lib/systemd/user/* ||
    fail "systemd-analyze verify refused the installed units"
  echo "check-package: systemd-analyze verify accepts the installed units"
fi
echo "check-package: $deb is good"
