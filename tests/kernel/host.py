#!/usr/bin/env python3
"""The host side of the kernel tier: boots the guest once, then serves its
requests on a second serial line (one line each, answered "ok ..." or
"error ..."): plug an emulated FTDI adapter with a simulator behind it,
pull it out, stop a simulator, tell a hot-plug's time to the first byte.

  host.py --bin BUILD/bin --results DIR [--timeout SEC]

Exit 0 when the guest ran to its end (each case's verdict is in DIR), 77 when
QEMU cannot start here (DIR/SKIPPED says why), 1 otherwise.
"""
import argparse
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77


class Qmp:
    """QEMU's machine protocol: commands answered in turn, events kept."""

    def __init__(self, conn):
        self.file = conn.makefile("rwb", buffering=0)
        self.replies = queue.Queue()
        self.events = queue.Queue()
        self.lock = threading.Lock()
        json.loads(self.file.readline())  # greeting
        threading.Thread(target=self._read, daemon=True).start()
        self.run("qmp_capabilities")

    def _read(self):
        for line in self.file:
            msg = json.loads(line)
            (self.events if "event" in msg else self.replies).put(msg)

    def run(self, command, **arguments):
        with self.lock:
            self.file.write((json.dumps({"execute": command, "arguments": arguments}) + "\n").encode())
            reply = self.replies.get(timeout=60)
        if "error" in reply:
            raise RuntimeError(f"{command}: {reply['error'].get('desc')}")
        return reply.get("return")

    def wait_event(self, name, device, timeout):
        deadline = time.monotonic() + timeout
        while True:
            try:
                msg = self.events.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise RuntimeError(f"no {name} event for {device} in {timeout} s") from None
            if msg["event"] == name and msg.get("data", {}).get("device") == device:
                return


class Adapter:
    """One simulator and the emulated adapter whose far end it holds."""

    def __init__(self, name, program, results, sim_args):
        self.name = name
        self.log = open(os.path.join(results, name + ".sim.log"), "w")
        self.proc = subprocess.Popen(
            [program, "sim", "--verbose", "--state", os.path.join(results, name + ".state.json")] + sim_args,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.pty = self.proc.stdout.readline().strip()
        if not self.pty:
            raise RuntimeError(f"the simulator of {name} named no pty: {self.proc.stderr.read()}")
        self.added = None
        self.first_byte = None
        self.first = threading.Event()
        threading.Thread(target=self._stderr, daemon=True).start()

    def _stderr(self):
        for line in self.proc.stderr:
            if line.startswith("sim: first byte") and not self.first.is_set():
                self.first_byte = time.monotonic()
                self.first.set()
            self.log.write(f"{time.monotonic():.3f} {line}")
            self.log.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)


class Host:
    def __init__(self, qmp, program, results):
        self.qmp, self.program, self.results = qmp, program, results
        self.adapters = {}
        self.plugged = set()

    def plug(self, name, serial, *sim_args):
        if name in self.adapters:
            raise RuntimeError(f"{name} is in use")
        a = Adapter(name, self.program, self.results, list(sim_args))
        self.adapters[name] = a
        self.qmp.run("chardev-add", id=name, backend={"type": "serial", "data": {"device": a.pty}})
        a.added = time.monotonic()
        self.qmp.run("device_add", driver="usb-serial", id=name, chardev=name, serial=serial)
        self.plugged.add(name)
        return a.pty

    def unplug(self, name):
        self.qmp.run("device_del", id=name)
        self.qmp.wait_event("DEVICE_DELETED", name, 30)
        self.plugged.discard(name)
        self.qmp.run("chardev-remove", id=name)
        return name

    def stop(self, name):
        if name in self.plugged:
            self.unplug(name)
        self.adapters.pop(name).stop()
        return name

    def firstbyte(self, name):
        a = self.adapters[name]
        if not a.first.wait(timeout=120):
            raise RuntimeError(f"no byte reached {name}")
        return f"{(a.first_byte - a.added) * 1000:.0f}"

    def serve(self, line):
        words = line.split()
        handler = {"plug": self.plug, "unplug": self.unplug, "stop": self.stop, "firstbyte": self.firstbyte}.get(words[0])
        if handler is None:
            raise RuntimeError(f"unknown request {words[0]}")
        return handler(*words[1:])


def accept(server, proc, timeout):
    server.settimeout(1.0)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return None
        try:
            return server.accept()[0]
        except socket.timeout:
            continue
    return None


def kvm_usable():
    try:
        fd = os.open("/dev/kvm", os.O_RDWR)
        os.close(fd)
        return True
    except OSError:
        return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--results", required=True)
    ap.add_argument("--timeout", type=float, default=300)
    ap.add_argument("--cases", default="", help="only these cases, comma-separated")
    ap.add_argument("--script", default=os.path.join(HERE, "guest.sh"), help="what the guest runs (to look around in it)")
    args = ap.parse_args()
    results = os.path.abspath(args.results)
    shutil.rmtree(results, ignore_errors=True)
    os.makedirs(results)
    started = time.monotonic()

    def skip(reason):
        with open(os.path.join(results, "SKIPPED"), "w") as f:
            f.write(reason + "\n")
        print("kernel tier skipped:", reason)
        return SKIP

    qemu = shutil.which("qemu-system-x86_64")
    if qemu is None:
        return skip("qemu-system-x86_64 is not installed")
    guest = subprocess.run(["bash", os.path.join(HERE, "make-guest.sh")], check=True,
                           stdout=subprocess.PIPE, text=True).stdout.strip().splitlines()[-1]
    made = time.monotonic()
    sockets = tempfile.mkdtemp(prefix="varo-kernel-")
    cmdline = " ".join(["console=ttyS0", "quiet", "panic=-1",
                        "varo.script=" + os.path.abspath(args.script),
                        "varo.results=" + results, "varo.bin=" + os.path.abspath(args.bin),
                        *(["varo.cases=" + args.cases] if args.cases else []),
                        "varo.udev=" + os.path.join(guest, "udev")])

    def boot(accel, patience):
        """QEMU started with its monitor and control line connected and the
        guest's first word heard; "silent" when QEMU ran but the guest never
        spoke, None when QEMU did not start."""
        servers = {}
        for name in ("qmp", "ctl"):
            path = os.path.join(sockets, name)
            if os.path.exists(path):
                os.unlink(path)
            servers[name] = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            servers[name].bind(path)
            servers[name].listen(1)
        command = [qemu, "-machine", "q35", "-accel", accel, "-cpu", "max", "-smp", "2", "-m", "640",
                   "-nodefaults", "-display", "none", "-no-reboot",
                   "-kernel", os.path.join(guest, "vmlinuz"), "-initrd", os.path.join(guest, "initrd.gz"),
                   "-append", cmdline,
                   "-serial", "file:" + os.path.join(results, "console.log"),
                   "-device", "virtio-serial-pci",
                   "-chardev", "socket,id=ctl,path=" + os.path.join(sockets, "ctl"),
                   "-device", "virtserialport,chardev=ctl,name=varo.ctl",
                   "-qmp", "unix:" + os.path.join(sockets, "qmp"),
                   "-fsdev", "local,id=host,path=/,security_model=none,readonly=on,multidevs=remap",
                   "-device", "virtio-9p-pci,fsdev=host,mount_tag=host",
                   "-fsdev", "local,id=results,path=" + results + ",security_model=none",
                   "-device", "virtio-9p-pci,fsdev=results,mount_tag=results",
                   "-device", "qemu-xhci,id=xhci"]
        log = open(os.path.join(results, f"qemu-{accel}.log"), "w")
        proc = subprocess.Popen(command, stderr=log, stdout=log)
        qmp_conn = accept(servers["qmp"], proc, 60)
        ctl_conn = accept(servers["ctl"], proc, 60) if qmp_conn else None
        ran = ctl_conn is not None
        if ran:
            ctl_conn.settimeout(patience)
            try:
                if b"booted" in ctl_conn.makefile("rb", buffering=0).readline():
                    ctl_conn.settimeout(None)
                    return proc, qmp_conn, ctl_conn
            except (socket.timeout, OSError):
                pass
        proc.kill()
        proc.wait()
        log.close()
        return "silent" if ran else None

    # KVM where this machine runs it (it can hang in a nested guest), else emulation.
    booted = boot("kvm", 15) if kvm_usable() else None
    accel = "kvm" if isinstance(booted, tuple) else "tcg"
    if accel == "tcg":
        made = time.monotonic()  # the boot is timed from the start of the QEMU that runs it
        booted = boot("tcg", 300)
    if booted == "silent":
        print("kernel tier: QEMU ran but the guest never reached its init; see", os.path.join(results, "console.log"))
        return 1
    if booted is None:
        with open(os.path.join(results, "qemu-tcg.log")) as f:
            return skip("QEMU did not start: " + f.read().strip()[-500:])
    proc, qmp_conn, ctl_conn = booted
    host = Host(Qmp(qmp_conn), os.path.join(args.bin, "varo"), results)
    ctl = ctl_conn.makefile("rwb", buffering=0)
    status = 1
    requests = open(os.path.join(results, "requests.log"), "w")
    timer = threading.Timer(args.timeout, proc.kill)
    timer.start()
    timing = {"accelerator": accel, "until_boot_s": round(made - started, 1)}
    try:
        for raw in ctl:
            line = raw.decode(errors="replace").strip()
            if not line:
                continue
            if line == "ready":
                timing["boot_s"] = round(time.monotonic() - made, 1)
                continue
            if line == "done":
                status = 0
                break
            try:
                answer = "ok " + str(host.serve(line))
            except Exception as e:  # the guest's case reports it
                answer = "error " + (str(e) or type(e).__name__).replace("\n", " ")
            ctl.write((answer + "\n").encode())
            requests.write(f"{time.monotonic() - started:8.3f} {line} -> {answer}\n")
            requests.flush()
    finally:
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            status = 1
        timer.cancel()
        for name in list(host.adapters):
            host.adapters.pop(name).stop()
        shutil.rmtree(sockets, ignore_errors=True)
    timing["total_s"] = round(time.monotonic() - started, 1)
    with open(os.path.join(results, "timing.json"), "w") as f:
        json.dump(timing, f)
    print(json.dumps(timing))
    return status


if __name__ == "__main__":
    sys.exit(main())
