#!/usr/bin/env python3
"""Fails on an #include that runs up a layer of src/.

Each top folder of src/ is one layer; its subfolders (gui/controls, a
folder's platform/) count as the folder. An include is found the way the
compiler finds it: a quoted one beside the including file first, then under
src/ (the build's one include root). An include that leads to no file of the
tree (a generated header, a system one) is none of this check's business.

Usage: check_layers.py [SRC_DIR]   (default: the src/ beside this script)
Prints one line per include that breaks the table (file:line: ...), exits 1.
"""

import os
import re
import sys

# What each folder may include besides itself. An entry is a folder, or one
# header of a folder ("serial/frame_codec.h") when only that one is shared.
ALLOWED = {
    "gui": ["station", "app", "record", "serialno", "bootloader", "device", "package", "serial", "platform"],
    # The varo tool: app and below, and the simulator it runs as `varo sim`.
    "cli": ["station", "app", "record", "serialno", "bootloader", "device", "package", "serial", "platform", "sim"],
    # Station mode: slots on the run engine.
    "station": ["app", "record", "serialno", "bootloader", "device", "package", "serial", "platform"],
    "app": ["record", "serialno", "bootloader", "device", "package", "serial", "platform"],
    "record": ["package", "serial", "platform"],
    "serialno": ["package", "serial", "platform"],
    "bootloader": ["package", "serial", "platform"],
    "device": ["package", "serial", "platform"],
    "package": ["platform"],
    "serial": ["platform"],
    "platform": [],
    # The simulator stays a peer of the program: it shares the frame codec
    # and the CRCs, so a fault in the program's protocol code is not copied
    # into the device it is tested against.
    "sim": ["serial/frame_codec.h", "package/CRCUnit.h"],
}

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def folder_of(rel_path):
    """The layer a path under src/ belongs to ('' for a file at the top)."""
    parts = rel_path.split("/")
    return parts[0] if len(parts) > 1 else ""


def resolve(src_dir, including_file, quote, name):
    """The included file's path under src/, or None when it is not in the tree."""
    candidates = []
    if quote == '"':
        candidates.append(os.path.join(os.path.dirname(including_file), name))
    candidates.append(os.path.join(src_dir, name))
    for candidate in candidates:
        if os.path.isfile(candidate):
            rel = os.path.relpath(os.path.realpath(candidate), os.path.realpath(src_dir))
            if not rel.startswith(".."):
                return rel.replace(os.sep, "/")
    return None


def allows(folder, target_rel):
    target_folder = folder_of(target_rel)
    if target_folder == folder:
        return True
    return any(entry == target_folder or entry == target_rel for entry in ALLOWED[folder])


def check_file(src_dir, path):
    rel = os.path.relpath(path, src_dir).replace(os.sep, "/")
    folder = folder_of(rel)
    problems = []
    if folder not in ALLOWED:
        where = f"folder '{folder}'" if folder else "the top of src/"
        return [f"{rel}:1: {where} has no row in the layer table of {os.path.basename(__file__)}"]
    with open(path, encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            quote, name = match.groups()
            target = resolve(src_dir, path, quote, name)
            if target is None or allows(folder, target):
                continue
            problems.append(f"{rel}:{number}: {folder} may not include {target} "
                            f"(layer {folder_of(target) or 'top'})")
    return problems


def check_tree(src_dir):
    problems = []
    for top, dirs, files in os.walk(src_dir):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                problems += check_file(src_dir, os.path.join(top, name))
    return problems


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    src_dir = argv[1] if len(argv) > 1 else os.path.join(here, "..", "src")
    if not os.path.isdir(src_dir):
        print(f"{src_dir}: no such folder", file=sys.stderr)
        return 2
    problems = check_tree(src_dir)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) run up a layer", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
