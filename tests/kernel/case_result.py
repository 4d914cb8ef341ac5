#!/usr/bin/env python3
"""One kernel-tier case as a CTest test: its verdict from the guest's run.

  case_result.py RESULTS CASE

Exit 0 passed, 1 failed or never ran, 77 when the tier was skipped (QEMU
cannot start here); the case's log is printed either way.
"""
import json
import os
import sys

results, case = sys.argv[1], sys.argv[2]
skipped = os.path.join(results, "SKIPPED")
if os.path.exists(skipped):
    with open(skipped) as f:
        print("kernel tier skipped:", f.read().strip())
    sys.exit(77)
try:
    with open(os.path.join(results, case + ".result")) as f:
        verdict = json.load(f)
except FileNotFoundError:
    log = os.path.join(results, "cases.log")
    print(f"{case}: no verdict from the guest; its run:")
    if os.path.exists(log):
        print(open(log).read())
    sys.exit(1)
print(verdict["log"])
for failure in verdict["failures"]:
    print("FAILED:", failure)
print(f"{case}: {'passed' if verdict['passed'] else 'failed'} in {verdict['seconds']} s in the guest")
sys.exit(0 if verdict["passed"] else 1)
