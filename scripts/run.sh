#!/usr/bin/env bash
# Sets up and runs the system on an emulated controller: installs what is missing, builds, installs
# a machine root when there is none, then starts touchsim (a 3509 on the driver's port, COM1 for a
# root without one), the driver host kvd and the control panel tapdesk. When tapdesk ends,
# everything this script started is stopped and the root's own link of that port is put back
# (never a link to a pseudo-terminal).
#
#   scripts/run.sh            on the current display; touches move only the driver's pointer
#   scripts/run.sh --xvfb     on a virtual X display (no screen needed; see scripts/screen.sh),
#                             where touches move and click the display's pointer
#   scripts/run.sh --pointer uinput|wayland|x11|none   touches move the desktop's pointer (kvd --pointer)
#
# Touches while it runs: scripts/touch.sh "down 500 500" "up"   (see scripts/touch.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/run.sh [--xvfb] [--pointer uinput|wayland|x11|none]"; }
xvfb=0
pointer=none  # the user's own pointer is left alone unless asked for
pointer_given=0
while [ $# -gt 0 ]; do
  case "$1" in
    --xvfb) xvfb=1 ;;
    --inside-xvfb) xvfb=2 ;;  # this script, started again by xvfb-run
    --pointer)
      case "${2:-}" in uinput | wayland | x11 | none) pointer="$2"; pointer_given=1; shift ;; *) usage >&2; exit 2 ;; esac ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done
# On the virtual display the touches are the only pointer there is.
if [ "$xvfb" != 0 ] && [ "$pointer_given" = 0 ]; then pointer=x11; fi

if [ "$xvfb" = 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'EOF'
run: there is no display ($DISPLAY and $WAYLAND_DISPLAY are unset).
     Run the control panel on a virtual X display instead:
         scripts/run.sh --xvfb
     and look at it with scripts/screen.sh FILE.png (or use ssh -X, or a desktop session).
EOF
  exit 1
fi

if [ "$xvfb" != 2 ]; then
  scripts/install-deps.sh
  # The same build as scripts/test.sh (the dev preset, in build/), so nothing is built twice.
  cmake --preset dev >/dev/null
  cmake --build --preset dev
fi
if [ "$xvfb" = 1 ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inside-xvfb --pointer "$pointer"
fi

bin="$PWD/build/bin"
root="${KORVALEN_ROOT:-${XDG_STATE_HOME:-$HOME/.local/state}/korvalen}"
export KORVALEN_ROOT="$root"
run="$root/run"
fifo="$run/touchsim.in"   # scripts/touch.sh writes touchsim commands here

# The root is installed when its registry holds the installation's key with every value that
# install/korvalen.reg gives it; a registry.db that a program merely created (tapdesk, kvd and
# kvreg export all make one) is not. kvreg install then adds what is missing and keeps the rest.
installation_values() {
  awk '/^\[/ { inside = (tolower($0) == "[hkey_local_machine\\software\\korvalen]") }
       inside && /^"/ { sub(/=.*/, ""); print tolower($0) }' install/korvalen.reg
}
installed() {
  local held
  held=$("$bin/kvreg" export 'HKEY_LOCAL_MACHINE\SOFTWARE\Korvalen' 2>/dev/null | sed -n 's/=.*//p' | tr 'A-Z' 'a-z') ||
    return 1
  while read -r name; do grep -qxF -- "$name" <<<"$held" || return 1; done < <(installation_values)
}
if ! installed; then
  echo "run: installing the machine root $root (kvreg install)"
  "$bin/kvreg" install
fi
# The driver loads only with a port: a root without one gets COM1, where touchsim plays the controller.
if ! "$bin/kvreg" export 'HKEY_LOCAL_MACHINE\SOFTWARE\Korvalen' | grep -qi '^"Port"='; then
  echo "run: the driver gets COM1 (scripts/com1.reg)"
  "$bin/kvreg" import scripts/com1.reg
fi
mkdir -p "$run"

# The emulated controller goes where the driver looks: the COM port whose address in the
# installation's port table ("COMn_ADDR") is the driver's "Port" (the control panel's OK may have
# moved it).
driver_com() {
  local key port n
  key=$("$bin/kvreg" export 'HKEY_LOCAL_MACHINE\SOFTWARE\Korvalen')
  port=$(sed -n 's/^"Port"=hex:\([0-9a-fA-F]\{2\}\),\([0-9a-fA-F]\{2\}\)$/\1\2/p' <<<"$key" |
    sed 's/^0*//' | tr 'a-f' 'A-F')
  for n in 1 2 3 4; do
    if [ -n "$port" ] && grep -qxF "\"COM${n}_ADDR\"=\"${port}H\"" <<<"$key"; then echo "$n"; return; fi
  done
  echo "run: the driver's port (\"Port\" ${port:-unreadable}${port:+H}) is none of COM1..COM4 of the installation;" \
    "touchsim plays COM1, where the driver will not look: choose COM1 in the control panel (or" \
    "build/bin/kvreg import scripts/com1.reg)" >&2
  echo 1
}
com=$(driver_com)
link="$root/dosdevices/com$com"
saved="$run/com$com.saved"   # where the root's own link of that port pointed before this run
echo "run: the driver's port is COM$com: touchsim plays the controller there"

# A driver host already on this root (e.g. the systemd unit with a real controller) keeps its line.
pidfile="$run/kvd.pid"
if [ -s "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null &&
   [ "$(cat "/proc/$(cat "$pidfile")/comm" 2>/dev/null)" = kvd ]; then
  echo "run: kvd (pid $(cat "$pidfile")) already runs on $root; stop it first" >&2
  echo "     (systemctl --user stop kvd), or use another root: KORVALEN_ROOT=/tmp/kvdemo scripts/run.sh" >&2
  exit 1
fi

# A link to a pseudo-terminal is never kept nor put back: its number belongs to whichever
# terminal gets it next (a terminal window, another root's touchsim), not to a controller.
names_pty() { [[ "$1" == /dev/pts/* ]]; }
# A run that was killed left its note and perhaps touchsim's stale link (on whichever port the
# driver had then): the root's own link comes back first.
for note in "$run"/com[1-4].saved; do
  [ -e "$note" ] || continue
  old_link="$root/dosdevices/$(basename "$note" .saved)"
  if ! names_pty "$(cat "$note")" && { [ ! -L "$old_link" ] || names_pty "$(readlink "$old_link")"; }; then
    ln -sfn "$(cat "$note")" "$old_link"
  fi
  rm -f "$note"
done
if [ -L "$link" ] && names_pty "$(readlink "$link")"; then
  echo "run: COM$com ($link -> $(readlink "$link")) names a pseudo-terminal left behind; it is removed, not kept"
  rm -f "$link"
elif [ -L "$link" ]; then
  # Kept aside, so that touchsim may take the place (it replaces no link to a real port).
  readlink "$link" >"$saved"
  rm -f "$link"
  echo "run: COM$com ($link -> $(cat "$saved")) plays the emulated controller for this run; it is put back at the end"
fi

pids=()
cleanup() {
  trap - EXIT INT TERM
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f "$fifo" "$run/touchsim.pid" "$run/xvfb.env"
  if [ -e "$saved" ]; then
    names_pty "$(cat "$saved")" || ln -sfn "$(cat "$saved")" "$link"
    rm -f "$saved"
  fi
  echo "run: stopped touchsim and kvd; logs in $run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# touchsim reads its commands from a FIFO held open for reading and writing, so it never sees an end.
rm -f "$fifo"
mkfifo -m 600 "$fifo"
"$bin/touchsim" --model 3509 --link "$link" <>"$fifo" >"$run/touchsim.log" 2>&1 &
pids+=($!)
echo $! >"$run/touchsim.pid"
for _ in $(seq 100); do grep -q '^touchsim ' "$run/touchsim.log" && break; sleep 0.1; done
grep '^touchsim ' "$run/touchsim.log" || { echo "run: touchsim did not start:" >&2; cat "$run/touchsim.log" >&2; exit 1; }

# kvd: SIGHUP (the panel's restart) reloads the driver in the same process, so it stays ours.
: >"$run/kvd.log"
"$bin/kvd" --log "$run/kvd.log" --pointer "$pointer" >"$run/kvd.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '"kind":"ready"' "$run/kvd.log" && break; sleep 0.1; done
grep -q '"kind":"ready"' "$run/kvd.log" || { echo "run: kvd did not start:" >&2; cat "$run/kvd.out" >&2; exit 1; }
echo "run: kvd runs (pid ${pids[1]}), log $run/kvd.log; desktop pointer: $pointer"

if [ "$xvfb" = 2 ]; then
  export QT_QPA_PLATFORM=xcb  # on the virtual display, whatever the calling shell asked for
  printf 'DISPLAY=%s\nXAUTHORITY=%s\n' "$DISPLAY" "${XAUTHORITY:-}" >"$run/xvfb.env"
  echo "run: tapdesk is on the virtual display $DISPLAY: scripts/screen.sh shot.png shows it"
fi
cat <<EOF
run: touch the emulated screen from another terminal, e.g.
         scripts/touch.sh "down 512 512" "up"
     (controller units 0..1023); close tapdesk (OK, Cancel or its title bar) to stop everything.
EOF

# Qt wants a private runtime folder; a root login (e.g. under sudo) may have none.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$run/xdg"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi
# Sanitizer builds: the windowing libraries keep caches for the life of the process.
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" "$bin/tapdesk" || echo "run: tapdesk ended with status $?"
