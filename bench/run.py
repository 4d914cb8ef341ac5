#!/usr/bin/env python3
"""Runs every benchmark in bench/ and prints one table of the headline figures.

    bench/run.py [--smoke] [--build DIR] [--runs N] [--json FILE]

Each benchmark prints its rows as `ROW {json}` lines (bench_row.h); everything
else it prints goes to the log beside the JSON (FILE with .log). A row holds our
figures and the peer's (or a limit's), one of each per run, measured in turn
within that run, so the ratio is taken run by run and the table gives its
min/median/max. --smoke runs each benchmark once on a small input: it shows
that every benchmark still works and claims nothing about time. A benchmark
that fails, or that leaves out a row it owes, fails the run (exit 1); a goal
missed on a busy machine does not.
"""
import argparse
import datetime
import json
import os
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

def benchmarks(build, runs, smoke, windows_bin):
    """(name, argv, rows it owes, why it cannot run or None)."""
    b = os.path.join(build, "bin")
    s = ["--smoke"] if smoke else []
    r = [] if smoke else ["--runs", str(runs)]
    wine_missing = None if os.path.exists(os.path.join(windows_bin, "varo.exe")) else \
        "no Windows build (./dev windows)"
    return [
        ("bootloader_transfer", [f"{b}/bootloader_transfer"] + r + s, ["paced-limit", "paced-sx", "unpaced-sx"], None),
        ("device_roundtrip", [f"{b}/device_roundtrip"] + r + s, ["register-roundtrip"], None),
        ("gang_update", [f"{b}/gang_update", "ab", str(runs)] + s, ["gang", "detect-ours", "detect-foreign"], None),
        ("package_load_compare", ["bash", f"{HERE}/package_load_compare.sh", build,
                                  "1" if smoke else str(max(runs, 5)), "1" if smoke else "64"], ["package-load"], None),
        ("record", [f"{b}/bench_record"] + r + s, ["record-insert", "record-day", "record-serial", "record-port", "record-ident"], None),
        ("station_mode", [f"{b}/station_mode"] + r + s, ["station-first-byte", "station-idle-cpu", "station-at-once"],
         None),
        ("noisy_line", [f"{b}/noisy_line"] + r + s, ["noisy-failed", "noisy-sx", "noisy-added-time"], None),
        ("serial_roundtrip", [f"{b}/serial_roundtrip", "--count", "20" if smoke else "2000"], [], None),
        ("wine_paced_update", [f"{b}/wine_paced_update"] + (["--smoke"] if smoke else [str(runs)]), ["wine-paced"],
         wine_missing),
    ]


def ratio_stats(row):
    ratios = [o / p for o, p in zip(row["ours"], row["peer"]) if p]
    if not ratios:
        return None
    return {"min": min(ratios), "median": statistics.median(ratios), "max": max(ratios)}


def fmt(v, unit):
    if v is None:
        return "-"
    if unit == "s":
        return f"{v:.3f} s"
    if unit == "%":
        return f"{v:.2f} %"
    return f"{v:.3f} ms" if v < 10 else f"{v:.1f} ms"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--smoke", action="store_true", help="each benchmark once, small input, no timing claims")
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--json", default=None, help="default: BUILD/bench.json (BUILD/bench-smoke.json with --smoke)")
    ap.add_argument("--windows-bin", default=os.environ.get("VARO_WINDOWS_BIN_DIR",
                                                            os.path.join(ROOT, "build-windows", "bin")))
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    out = a.json or os.path.join(build, "bench-smoke.json" if a.smoke else "bench.json")
    log_path = os.path.splitext(out)[0] + ".log"
    env = dict(os.environ, VARO_BIN_DIR=os.path.join(build, "bin"), VARO_WINDOWS_BIN_DIR=a.windows_bin)
    env.pop("VARO_PACKAGE_KEY", None)  # the build's own key, as the tests use it

    load = os.getloadavg()[0]
    rows, failures = [], []
    with open(log_path, "w") as log:
        for name, argv, owed, missing in benchmarks(build, a.runs, a.smoke, a.windows_bin):
            if missing:
                for rid in owed:
                    rows.append({"id": rid, "what": "wine: paced block phase", "status": "not run: " + missing})
                print(f"== {name}: not run: {missing}", file=sys.stderr)
                continue
            print(f"== {name}", file=sys.stderr, flush=True)
            log.write(f"== {name}: {' '.join(argv)}\n")
            log.flush()
            start = time.monotonic()
            try:
                p = subprocess.run(argv, env=env, cwd=ROOT, stdout=subprocess.PIPE, stderr=log, text=True,
                                   timeout=600 if a.smoke else 3600)
                code, text = p.returncode, p.stdout
            except subprocess.TimeoutExpired as e:
                code, text = "time-out", (e.stdout or b"").decode() if isinstance(e.stdout, bytes) else (e.stdout or "")
            except OSError as e:
                code, text = str(e), ""
            took = time.monotonic() - start
            got = {}
            for line in text.splitlines():
                if line.startswith("ROW "):
                    row = json.loads(line[4:])
                    got[row["id"]] = row
                else:
                    log.write(line + "\n")
            log.write(f"-- {name}: exit {code}, {took:.1f} s\n")
            lacking = [rid for rid in owed if rid not in got]
            if code != 0 or lacking:
                failures.append(f"{name}: exit {code}" + (f", rows missing: {', '.join(lacking)}" if lacking else ""))
            for rid in owed:
                if rid in got:
                    row = got[rid]
                    row["status"] = "ok"
                    row["ratio"] = ratio_stats(row)
                    rows.append(row)
                else:
                    rows.append({"id": rid, "what": rid, "status": "FAILED"})
    print_table(rows, a.smoke, a.runs, load)
    result = {"date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
              "host": socket.gethostname(), "cores": os.cpu_count(), "load_at_start": load, "smoke": a.smoke,
              "runs": 1 if a.smoke else a.runs, "rows": rows, "failures": failures}
    with open(out, "w") as f:
        json.dump(result, f, indent=1)
    print(f"\nwritten: {out} (benchmarks' own output: {log_path})")
    if failures:
        print("FAILED: " + "; ".join(failures), file=sys.stderr)
        return 1
    return 0


def print_table(rows, smoke, runs, load):
    if smoke:
        print(f"Smoke run: each benchmark once on a small input; the figures claim nothing.")
    else:
        print(f"Each comparison runs its two sides in turn within each run (who goes first alternates where it "
              f"can);\nratio = ours / peer run by run, min/median/max over {runs} runs. "
              f"Load average at start: {load:.2f} on {os.cpu_count()} cores.")
    head = ["row", "ours (median)", "peer or limit", "(median)", "ratio min / median / max", "goal", ""]
    table = [head]
    for r in rows:
        if r.get("status") != "ok":
            table.append([r["what"], r["status"]])
            continue
        st = r["ratio"]
        med_o = statistics.median(r["ours"]) if r["ours"] else None
        med_p = statistics.median(r["peer"]) if r["peer"] else None
        ratio = f"{st['min']:.2f} / {st['median']:.2f} / {st['max']:.2f}" if st else "-"
        goal = f"<= {r['goal']:.2f}" if r.get("goal") else ""
        verdict = "" if smoke or not st or not r.get("goal") else ("met" if st["median"] <= r["goal"] else "MISSED")
        table.append([r["what"], fmt(med_o, r["unit"]), r["peer_name"], fmt(med_p, r["unit"]), ratio, goal, verdict])
    widths = [max(len(row[i]) for row in table if len(row) == len(head)) for i in range(len(head))]
    for i, row in enumerate(table):
        print("  ".join(c.ljust(w) for c, w in zip(row, widths)).rstrip())
        if i == 0:
            print("  ".join("-" * w for w in widths))
    notes = [f"{r['what']}: {r['note']}" for r in rows if r.get("status") == "ok" and r.get("note")]
    if notes:
        print("\n" + "\n".join(notes))


if __name__ == "__main__":
    sys.exit(main())
