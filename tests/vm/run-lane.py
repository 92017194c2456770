#!/usr/bin/env python3
"""Boots the test guest for one lane and plays the touch controller from this machine.

  run-lane.py --lane kernel|installed|system --bin DIR [--deb FILE] --kernel-dir DIR

The guest is Debian's kernel with this machine's root shared read-only (a tmpfs overlay on top);
its first serial port is the console (console.log), its second the controller: touchsim on a
pseudo-terminal here, which QEMU gives the guest as ttyS1. The third port carries the guest
runner's requests to this script, one line each, answered with one line:
  sim COMMAND    a touchsim command (down X Y, move X Y, up, ...)  -> ok
  restart        touchsim ended and started again on a new pseudo-terminal, QEMU's chardev
                 re-pointed to it (chardev-change on the monitor)  -> ok
The kernel lane also has a USB host controller (qemu-xhci) and a second touchsim, the far end of
a USB-serial adapter (QEMU's usb-serial, an FTDI chip to the guest) that is not plugged in at boot:
  usbsim COMMAND a command to the adapter's touchsim  -> ok
  usb plug       the adapter plugged in (device_add on the monitor)  -> ok
  usb unplug     the adapter pulled out (device_del)  -> ok
The runner writes lane.log and, at the end, status (PASS or FAIL) to the results share.
Exit status 0 when the guest said PASS.
"""
import argparse
import os
import pathlib
import selectors
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
RUNNERS = {"kernel": HERE / "guest-kernel.sh", "installed": HERE / "guest-installed.sh",
           "system": HERE / "guest-system.sh"}


class Touchsim:
    """touchsim --model 3509 on a pseudo-terminal linked at LINK; its output in LOG."""

    def __init__(self, binary, link, log):
        self.binary, self.link, self.log = binary, link, log
        self.proc = None

    def start(self):
        out = open(self.log, "ab")
        self.proc = subprocess.Popen([str(self.binary), "--model", "3509", "--link", str(self.link)],
                                     stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while not self.link.is_symlink():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"touchsim did not make its pseudo-terminal (see {self.log})")
            time.sleep(0.05)
        return os.readlink(self.link)

    def send(self, command):
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.terminate()
            self.proc.wait(timeout=30)


def connect(path, deadline):
    while True:
        try:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(str(path))
            return s
        except OSError:
            s.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def monitor_command(mon_path, command):
    """One HMP command on QEMU's monitor; returns what it printed."""
    with connect(mon_path, time.monotonic() + 10) as mon:
        mon.settimeout(10)
        mon.sendall((command + "\n").encode())
        out = b""
        while not out.rstrip().endswith(b"(qemu)") or command.encode() not in out:
            chunk = mon.recv(4096)
            if not chunk:
                break
            out += chunk
        return out.decode(errors="replace")


def usb_adapter(mon_path, plug):
    """Plugs QEMU's usb-serial adapter in on chardev u1, or pulls it out; "ok" or the error."""
    command = ("device_add usb-serial,id=ftdi,bus=xhci.0,chardev=u1,serial=KV0001" if plug
               else "device_del ftdi")
    # The adapter pulled out just before may still hold its chardev and id for a moment.
    deadline = time.monotonic() + 10
    while True:
        out = monitor_command(mon_path, command)
        if "rror" not in out:
            return "ok"
        if time.monotonic() > deadline:
            return "error " + " ".join(out.split())
        time.sleep(0.2)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lane", choices=sorted(RUNNERS), required=True)
    ap.add_argument("--bin", required=True, type=pathlib.Path)
    ap.add_argument("--deb", type=pathlib.Path)
    ap.add_argument("--kernel-dir", required=True, type=pathlib.Path)
    ap.add_argument("--timeout", type=int, default=480, help="seconds for the whole lane")
    ap.add_argument("--keep", action="store_true", help="keep the lane's folder")
    args = ap.parse_args()

    started = time.monotonic()
    tmp = pathlib.Path(tempfile.mkdtemp(prefix=f"kv-vm-{args.lane}-"))
    results = tmp / "results"
    results.mkdir()
    env = {"KV_BIN": args.bin.resolve(), "KV_SRC": HERE.parent.parent, "KV_LANE": args.lane}
    if args.deb:
        env["KV_DEB"] = args.deb.resolve()
    (results / "lane.env").write_text("".join(f"{k}={shlex.quote(str(v))}\n" for k, v in env.items()))
    # The kernel's command line names the runner through the results share: the clone's own path
    # may hold spaces. The runner not in sight of the guest ends the lane at once, saying so.
    runner = shlex.quote(str(RUNNERS[args.lane]))
    (results / "runner.sh").write_text(f"""runner={runner}
if [ ! -f "$runner" ]; then
  echo "  FAIL the clone is not visible in the guest: no $runner" | tee -a /kv-results/lane.log >/dev/console
  echo "FAIL 1" > /kv-results/status
  sync
  echo o > /proc/sysrq-trigger
  sleep 60
fi
exec /bin/bash "$runner"
""")

    sim = Touchsim(args.bin / "touchsim", tmp / "com1", results / "touchsim.log")
    pty = sim.start()
    usbsim = None
    if args.lane == "kernel":
        usbsim = Touchsim(args.bin / "touchsim", tmp / "usb1", results / "touchsim-usb.log")
        usb_pty = usbsim.start()
    mon, cmd = tmp / "mon.sock", tmp / "cmd.sock"
    qemu = [
        "qemu-system-x86_64", "-nodefaults", "-no-user-config", "-display", "none", "-vga", "std",
        "-M", "pc", "-cpu", "max", "-smp", "2", "-m", "1536", "-no-reboot",
        "-kernel", str(args.kernel_dir / "vmlinuz"), "-initrd", str(args.kernel_dir / "initrd.img"),
        "-append", "console=ttyS0 panic=-1 loglevel=4 kv.runner=/kv-results/runner.sh",
        "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap",
        "-virtfs", f"local,path={results},mount_tag=results,security_model=none",
        "-chardev", f"file,id=con,path={tmp / 'console.log'}", "-serial", "chardev:con",
        "-chardev", f"serial,id=s1,path={pty}", "-serial", "chardev:s1",
        "-chardev", f"socket,id=cmd,path={cmd},server=on,wait=off", "-serial", "chardev:cmd",
        "-monitor", f"unix:{mon},server=on,wait=off",
    ]
    if usbsim:
        qemu += ["-device", "qemu-xhci,id=xhci", "-chardev", f"serial,id=u1,path={usb_pty}"]
    vm = subprocess.Popen(qemu, stdin=subprocess.DEVNULL, stdout=open(tmp / "qemu.log", "wb"),
                          stderr=subprocess.STDOUT)
    deadline = time.monotonic() + args.timeout
    timed_out = False
    try:
        channel = connect(cmd, time.monotonic() + 30)
        channel.setblocking(False)
        sel = selectors.DefaultSelector()
        sel.register(channel, selectors.EVENT_READ)
        pending = b""
        while vm.poll() is None:
            if time.monotonic() > deadline:
                timed_out = True
                break
            if not sel.select(timeout=0.5):
                continue
            try:
                chunk = channel.recv(4096)
            except BlockingIOError:
                continue
            if not chunk:
                time.sleep(0.2)
                continue
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                request = line.decode(errors="replace").strip()
                if request.startswith("sim "):
                    sim.send(request[4:])
                    answer = "ok"
                elif request == "restart":
                    sim.stop()
                    pty = sim.start()
                    out = monitor_command(mon, f"chardev-change s1 serial,path={pty}")
                    answer = "ok" if "rror" not in out else "error " + " ".join(out.split())
                elif request.startswith("usbsim ") and usbsim:
                    usbsim.send(request[7:])
                    answer = "ok"
                elif request in ("usb plug", "usb unplug") and usbsim:
                    answer = usb_adapter(mon, request == "usb plug")
                elif not request:
                    continue
                else:
                    answer = "error unknown request"
                channel.setblocking(True)
                channel.sendall((answer + "\n").encode())
                channel.setblocking(False)
    finally:
        if vm.poll() is None:
            vm.kill()
        vm.wait()
        sim.stop()
        if usbsim:
            usbsim.stop()

    status = (results / "status").read_text().strip() if (results / "status").exists() else "no status"
    elapsed = time.monotonic() - started
    log = (results / "lane.log").read_text(errors="replace") if (results / "lane.log").exists() else ""
    sys.stdout.write(log)
    ok = status == "PASS" and not timed_out
    if not ok:
        why = "timed out" if timed_out else f"the guest said {status!r}"
        print(f"vm lane {args.lane}: FAIL ({why}); guest console (last lines) and touchsim:")
        console = (tmp / "console.log").read_text(errors="replace").splitlines()
        print("\n".join(console[-80:]))
        print((tmp / "qemu.log").read_text(errors="replace"))
        print((results / "touchsim.log").read_text(errors="replace")[-3000:])
    print(f"vm lane {args.lane}: {'PASS' if ok else 'FAIL'} in {elapsed:.0f} s")
    if args.keep or not ok:
        print(f"vm lane {args.lane}: its files are in {tmp}")
    else:
        shutil.rmtree(tmp, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
