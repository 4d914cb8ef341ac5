#!/usr/bin/env python3
"""The kernel tier's cases, run in the guest: the program against Linux's
ftdi_sio on QEMU's emulated FTDI adapters, the simulator on the host at the
far end of each. Each case writes RESULTS/<case>.result (JSON: passed,
failures, log), which the host's CTest cases read.

  cases.py RESULTS CONTROL_TTY BIN [CASE...]
"""
import glob
import grp
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import traceback

RESULTS, CONTROL, BIN = sys.argv[1], sys.argv[2], sys.argv[3]
ONLY = sys.argv[4:]
VARO = os.path.join(BIN, "varo")
LOADER = os.path.join(BIN, "Loader")
# The guest runs code 10 to 20 times slower without KVM: time-outs are generous.
PATIENCE = 120
TECH_UID = 1500
BLOCKS = 320  # the built-in package's image in blocks


class Failed(Exception):
    pass


class Case:
    def __init__(self, name):
        self.name, self.failures, self.lines = name, [], []

    def log(self, text):
        self.lines.append(text)

    def check(self, ok, what):
        self.log(("ok: " if ok else "FAILED: ") + what)
        if not ok:
            self.failures.append(what)
        return ok

    def require(self, ok, what):
        if not self.check(ok, what):
            raise Failed(what)


class Control:
    """Requests to the host on the second serial line, one line each way."""

    def __init__(self, path):
        self.tty = open(path, "r+b", buffering=0)

    def ask(self, *words):
        self.tty.write((" ".join(words) + "\n").encode())
        line = b""
        while not line.endswith(b"\n"):
            line += self.tty.read(1)
        answer = line.decode().strip()
        if not answer.startswith("ok"):
            raise Failed(f"host: {' '.join(words)}: {answer}")
        return answer[3:]


ctl = Control(CONTROL)


def by_id(serial):
    return f"/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_{serial}-if00-port0"


def udev_wait(path, removed=False):
    """Waits for udev to have made (or removed) a device node or link."""
    cmd = ["udevadm", "wait", f"--timeout={PATIENCE}"] + (["--removed"] if removed else []) + [path]
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        raise Failed(f"udev: {path} {'still there' if removed else 'never came'}: {r.stderr.strip()}")


def plug(case, name, serial, *sim_args):
    ctl.ask("plug", name, serial, *sim_args)
    link = by_id(serial)
    udev_wait(link)
    tty = os.path.realpath(link)
    case.log(f"{name}: adapter {serial} plugged as {tty}")
    return tty


def stop_all(case, *names):
    """Pulls what is still plugged and stops the simulators (their state is written then)."""
    for name in names:
        try:
            ctl.ask("stop", name)
        except Failed as e:
            case.log(str(e))


def sim_state(name):
    with open(os.path.join(RESULTS, name + ".state.json")) as f:
        return json.load(f)


def run(case, args, user=False, env=None, check_exit=None):
    full = (["setpriv", f"--reuid={TECH_UID}", f"--regid={TECH_UID}", "--init-groups", "--"] if user else []) + args
    started = time.monotonic()
    proc = subprocess.Popen(full, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=dict(os.environ, **(env or {})))
    try:
        out, err = proc.communicate(timeout=PATIENCE)
    except subprocess.TimeoutExpired:
        # Where each thread waits in the kernel tells a blocking call from a busy one.
        case.log(f"{args[0]} still runs after {PATIENCE} s; its threads wait in: {kernel_waits(proc.pid)}")
        proc.kill()
        out, err = proc.communicate()
    r = subprocess.CompletedProcess(full, proc.returncode, out, err)
    case.log(f"$ {' '.join(full)}  -> exit {r.returncode} in {time.monotonic() - started:.1f} s\n{r.stdout}{r.stderr}")
    if check_exit is not None:
        case.require(r.returncode == check_exit, f"{' '.join(args[:2])} exits {check_exit} (got {r.returncode})")
    return r


def kernel_waits(pid):
    waits = []
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            with open(task + "/wchan") as w, open(task + "/comm") as c:
                waits.append(f"{c.read().strip()}:{w.read().strip()}")
            with open(task + "/stack") as s:
                waits.append(s.read().strip().replace("\n", " < "))
        except OSError:
            pass
    return "; ".join(waits)


def sysfs_latency(tty):
    with open(f"/sys/class/tty/{os.path.basename(tty)}/device/latency_timer") as f:
        return int(f.read())


def workdir(owner=None):
    d = tempfile.mkdtemp(prefix="case-", dir="/tmp")
    if owner is not None:
        os.chown(d, owner, owner)
    return d


# ---- the cases ----

def ports_json(case):
    tty = plug(case, "ports", "VARO0001")
    try:
        listed = json.loads(run(case, [VARO, "ports", "--json"], check_exit=0).stdout)
        ours = [p for p in listed if os.path.realpath(p["name"]) == tty]
        case.require(len(ours) == 1, f"ports --json lists {tty} once")
        p = ours[0]
        usb = p.get("usb", {})
        case.check(p.get("kernel_name") == os.path.basename(tty), f"kernel name {os.path.basename(tty)}")
        case.check(p.get("driver") == "ftdi_sio", f"driver ftdi_sio (got {p.get('driver')})")
        case.check(usb.get("id") == "0403:6001" and usb.get("vid") == 0x0403 and usb.get("pid") == 0x6001,
                   f"USB id 0403:6001 (got {usb.get('id')})")
        case.check(usb.get("serial") == "VARO0001", f"adapter serial VARO0001 (got {usb.get('serial')})")
        case.check(p.get("by_id") == by_id("VARO0001"), f"by-id name (got {p.get('by_id')})")
        case.check(p.get("latency_timer_ms") == sysfs_latency(tty),
                   f"latency timer as sysfs tells it (got {p.get('latency_timer_ms')})")
        found = run(case, [VARO, "detect", "--port-filter", "vid=0403,pid=6001"], check_exit=0)
        case.check(tty in found.stdout + found.stderr, "--port-filter vid=0403,pid=6001 finds the port")
        case.check("VARO-DEMO" in found.stdout, "the device behind it answered")
        none = run(case, [VARO, "detect", "--port-filter", "vid=0403,pid=6001,serial=NOSUCH"])
        case.check(none.returncode == 2, f"a filter naming another adapter finds nothing (exit {none.returncode}, 2 wanted)")
    finally:
        stop_all(case, "ports")


def update_by_id(case):
    plug(case, "byid", "VARO0002", "--pace")
    try:
        run(case, [VARO, "detect", "--port", by_id("VARO0002")], check_exit=0)
        rec = os.path.join(workdir(), "record.sqlite")
        run(case, [VARO, "update", "--port", by_id("VARO0002"), "--record", rec], check_exit=0)
    finally:
        stop_all(case, "byid")
    s = sim_state("byid")
    case.check(s["outcome"] == "success" and s["updates"] == 1, f"the simulator saw one good update ({s['outcome']})")
    case.check((s["reset_line"] or {}).get("speed") == 9600, f"reset at the device speed 9600 (got {s['reset_line']})")
    speeds = {b["speed"] for b in s["blocks"]}
    case.check(s["blocks_received"] == BLOCKS and speeds == {115200},
               f"every block at the bootloader speed 115200 (got {s['blocks_received']} at {sorted(speeds)})")


def latency_timer(case):
    tty = plug(case, "latency", "VARO0003")
    try:
        with open(f"/sys/class/tty/{os.path.basename(tty)}/device/latency_timer", "w") as f:
            f.write("16")
        case.require(sysfs_latency(tty) == 16, "the latency timer reads 16 once set in sysfs (an FTDI's default)")
        run(case, [VARO, "detect", "--port", tty], check_exit=0)
        after = sysfs_latency(tty)
        case.check(after == 1, f"after the program opened the port its low-latency mode set 1 ms (reads {after})")
        listed = json.loads(run(case, [VARO, "ports", "--json"], check_exit=0).stdout)
        shown = [p.get("latency_timer_ms") for p in listed if os.path.realpath(p["name"]) == tty]
        case.check(shown == [after], f"ports --json shows the timer the driver holds ({shown})")
    finally:
        stop_all(case, "latency")


def unplug_mid_transfer(case):
    first = plug(case, "pulled", "VARO0004", "--pace")
    second = plug(case, "next", "VARO0005", "--pace")
    rec = os.path.join(workdir(), "record.sqlite")
    proc = subprocess.Popen([VARO, "update", "--port", first, "--port", second, "--record", rec],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out, pulled_at = [], None
    try:
        for line in proc.stdout:
            out.append(line)
            if pulled_at is None and "Updating data" in line:
                ctl.ask("unplug", "pulled")
                pulled_at = time.monotonic()
        proc.wait(timeout=PATIENCE)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        ended = time.monotonic()
        stop_all(case, "pulled", "next")
    text = "".join(out)
    case.log(text)
    case.require(pulled_at is not None, "the transfer began before the adapter was pulled")
    case.log(f"the run ended {ended - pulled_at:.1f} s after the pull")
    case.check(proc.returncode == 1, f"varo update exits 1 (got {proc.returncode})")
    case.check(any(first in l and "rror" in l for l in out), f"an error message names the pulled port {first}")
    s1, s2 = sim_state("pulled"), sim_state("next")
    case.check(0 < s1["blocks_received"] < BLOCKS and s1["outcome"] != "success",
               f"the pulled device got part of the image ({s1['blocks_received']} blocks)")
    case.check(s2["outcome"] == "success" and s2["updates"] == 1, "the next port was updated")


class Station:
    """varo station --json in the guest; its events as they come."""

    def __init__(self, slots):
        d = workdir()
        self.proc = subprocess.Popen(
            [VARO, "station", "--slots", slots, "--serial", "next", "--log", os.path.join(d, "units.serial"),
             "--create-log", "--record", os.path.join(d, "record.sqlite"), "--json"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.events = []

    def await_state(self, state):
        for line in self.proc.stdout:
            e = json.loads(line)
            self.events.append(e)
            if e.get("event") == "state" and e.get("state") == state:
                return e
        raise Failed(f"the station ended before a slot was {state}")

    def stop(self, case):
        self.proc.send_signal(signal.SIGINT)
        try:
            rest, err = self.proc.communicate(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rest, err = self.proc.communicate()
        self.events += [json.loads(l) for l in rest.splitlines() if l.strip()]
        case.log("\n".join(json.dumps(e) for e in self.events) + "\n" + err)
        return [e for e in self.events if e.get("event") == "state"]


def station_hotplug(case):
    # Slots by the by-path glob: adapters plugged one after another, the first
    # pulled after its PASS, the second while it updates, then the first port
    # again with a fresh device.
    st = Station("/dev/serial/by-path/*usb*")
    try:
        ctl.ask("plug", "st1", "VARO0011", "--pace")
        case.log(f"st1: {st.await_state('pass')}")
        ms = int(ctl.ask("firstbyte", "st1"))
        case.log(f"device_add to the station's first byte: {ms} ms")
        with open(os.path.join(RESULTS, "hotplug_first_byte_ms"), "w") as f:
            f.write(f"{ms}\n")
        ctl.ask("plug", "st2", "VARO0012", "--pace")
        case.log(f"st2: {st.await_state('updating')}")
        ctl.ask("unplug", "st2")
        failed = st.await_state("fail")
        case.log(f"st2: {failed}")
        ctl.ask("stop", "st1")
        ctl.ask("plug", "st3", "VARO0011", "--pace")
        case.log(f"st3: {st.await_state('pass')}")
    finally:
        states = st.stop(case)
        stop_all(case, "st1", "st2", "st3")
    passes = [e for e in states if e["state"] == "pass"]
    fails = [e for e in states if e["state"] == "fail"]
    serials = [e.get("serial") for e in passes]
    case.check(len(passes) == 2, f"two devices passed (got {len(passes)})")
    case.check(len(set(serials)) == 2 and all(isinstance(s, int) for s in serials), f"each numbered, no number twice ({serials})")
    case.check(len(fails) == 1 and "/dev/serial/by-path/" in (fails[0].get("port") or ""),
               f"the pulled one is FAIL with its port named ({fails})")
    for name, event in zip(("st1", "st3"), passes):
        s = sim_state(name)
        case.check(s["updates"] == 1 and s["outcome"] == "success", f"{name}: updated once")
        taken = {w["value"] for w in s["writes"] if w["address"] == 2 and w["status"] == 0}
        case.check(taken == {event.get("serial")} and s["serial"] == event.get("serial"),
                   f"{name}: numbered once, with the number the station gave ({taken}, {s['serial']})")
    # Slots by the USB filter.
    st = Station("vid=0403,pid=6001")
    try:
        for name, serial in (("f1", "VARO0021"), ("f2", "VARO0022")):
            ctl.ask("plug", name, serial)
            case.log(f"{name}: {st.await_state('pass')}")
    finally:
        states = st.stop(case)
        stop_all(case, "f1", "f2")
    passes = [e for e in states if e["state"] == "pass"]
    case.check(len(passes) == 2 and passes[0].get("port") != passes[1].get("port"),
               "by vid=0403,pid=6001: both adapters passed, each at its own slot")
    for name in ("f1", "f2"):
        case.check(sim_state(name)["updates"] == 1, f"{name}: updated once")


def udev_rule_dialout(case):
    tty = plug(case, "rule", "VARO0006")
    try:
        st = os.stat(tty)
        case.check(grp.getgrgid(st.st_gid).gr_name == "dialout", f"{tty} belongs to dialout")
        case.check(st.st_mode & 0o777 == 0o660, f"{tty} has mode 0660 (got {oct(st.st_mode & 0o777)})")
        info = run(case, ["udevadm", "info", "--query=property", tty], check_exit=0).stdout
        case.check("ID_MM_DEVICE_IGNORE=1" in info.splitlines(), "udevadm info: ID_MM_DEVICE_IGNORE=1")
        d = workdir(TECH_UID)
        env = {"HOME": d, "XDG_DATA_HOME": d, "XDG_CONFIG_HOME": d}
        rec = os.path.join(d, "record.sqlite")
        run(case, ["id"], user=True)
        run(case, [VARO, "update", "--port", tty, "--record", rec], user=True, env=env, check_exit=0)
        case.check(sysfs_latency(tty) == 1, "the low-latency mode is taken from a user who is not root")
        run(case, [VARO, "serial", "--port", tty, "--next", "--log", os.path.join(d, "units.serial"),
                   "--create-log", "--record", rec], user=True, env=env, check_exit=0)
    finally:
        stop_all(case, "rule")
    s = sim_state("rule")
    case.check(s["updates"] == 1 and s["outcome"] == "success", "the technician's update reached the device")
    case.check(isinstance(s["serial"], int) and s["serial"] not in (0, 65535), f"the device got a number ({s['serial']})")


def loader_window(case):
    tty = plug(case, "loader", "VARO0007")
    try:
        d = workdir()
        env = {"QT_QPA_PLATFORM": "offscreen", "HOME": d, "XDG_DATA_HOME": d, "XDG_CONFIG_HOME": d}
        run(case, [LOADER, "/P", tty, "/SEARCH", "/START", "/CLOSE"], env=env, check_exit=0)
    finally:
        stop_all(case, "loader")
    s = sim_state("loader")
    case.check(s["updates"] == 1 and s["outcome"] == "success", f"the device was updated ({s['outcome']})")


CASES = [ports_json, update_by_id, latency_timer, unplug_mid_transfer, station_hotplug, udev_rule_dialout,
         loader_window]


def main():
    for fn in CASES:
        if ONLY and fn.__name__ not in ONLY:
            continue
        case = Case(fn.__name__)
        started = time.monotonic()
        try:
            fn(case)
        except Failed as e:
            if str(e) not in case.failures:
                case.failures.append(str(e))
        except Exception:
            case.failures.append(traceback.format_exc())
        took = time.monotonic() - started
        with open(os.path.join(RESULTS, case.name + ".result"), "w") as f:
            json.dump({"case": case.name, "passed": not case.failures, "failures": case.failures,
                       "seconds": round(took, 1), "log": "\n".join(case.lines)}, f, indent=1)
        print(f"{case.name}: {'PASS' if not case.failures else 'FAIL'} in {took:.1f} s", flush=True)


main()
