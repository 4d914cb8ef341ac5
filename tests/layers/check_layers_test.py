#!/usr/bin/env python3
"""The layer check run over small trees: each case a tree and the includes it
must report (file:line), none for a tree that keeps to the table."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = None  # the script under test, from the command line

CASES = [
    # name, {path under src/: text}, the reports expected ("file:line")
    ("includes that point down pass",
     {"gui/window.cpp": '#include "app/run.h"\n#include "platform/utf8_path.h"\n',
      "app/run.h": '#pragma once\n#include "serial/byte_link.h"\n#include "record/rows.h"\n',
      "record/rows.h": '#include "serial/visible_text.h"\n',
      "serial/byte_link.h": "#pragma once\n",
      "serial/visible_text.h": "#pragma once\n",
      "platform/utf8_path.h": "#pragma once\n",
      "cli/cmd_sim.cpp": '#include "sim/sim_pty.h"\n#include "app/run.h"\n',
      "sim/sim_pty.h": '#include "serial/frame_codec.h"\n#include "package/CRCUnit.h"\n',
      "serial/frame_codec.h": "#pragma once\n",
      "package/CRCUnit.h": '#include "platform/utf8_path.h"\n'},
     []),
    ("one upward include is named by file and line",
     {"serial/port.cpp": '#include <vector>\n\n#include "app/run.h"\n',
      "app/run.h": "#pragma once\n"},
     ["serial/port.cpp:3"]),
    ("a folder's platform/ counts as the folder",
     {"serial/platform/port_linux.cpp": '#include "serial/port.h"\n#include "device/terminal.h"\n',
      "serial/port.h": "#pragma once\n",
      "device/terminal.h": "#pragma once\n"},
     ["serial/platform/port_linux.cpp:2"]),
    ("a quoted include is looked for beside the file first",
     # device/line.h is serial's own header here, not the device layer's.
     {"serial/port.cpp": '#include "device/line.h"\n#include "../app/run.h"\n',
      "serial/device/line.h": "#pragma once\n",
      "device/line.h": "#pragma once\n",
      "app/run.h": "#pragma once\n"},
     ["serial/port.cpp:2"]),
    ("the bottom layer includes nothing of the others",
     {"package/pack.cpp": '#include "platform/line.h"\n',
      "platform/line.h": '#include "serial/port.h"\n',
      "serial/port.h": "#pragma once\n"},
     ["platform/line.h:1"]),
    ("the middle layers do not include each other",
     {"record/store.cpp": '#include "device/event.h"\n',
      "device/event.h": '#include "bootloader/flash.h"\n',
      "bootloader/flash.h": "#pragma once\n"},
     ["device/event.h:1", "record/store.cpp:1"]),
    ("the tool never includes the window",
     {"cli/main.cpp": '  #  include "gui/controls/button.h"\n',
      "gui/controls/button.h": "#pragma once\n"},
     ["cli/main.cpp:1"]),
    ("an angle include of the tree is checked too",
     {"package/pack.h": "#include <gui/window.h>\n",
      "gui/window.h": "#pragma once\n"},
     ["package/pack.h:1"]),
    ("the simulator shares only the codec and the CRCs",
     {"sim/sim_device.cpp": '#include "serial/frame_codec.h"\n#include "serial/ComPort31.h"\n'
                            '#include "app/run.h"\n',
      "serial/frame_codec.h": "#pragma once\n",
      "serial/ComPort31.h": "#pragma once\n",
      "app/run.h": "#pragma once\n"},
     ["sim/sim_device.cpp:2", "sim/sim_device.cpp:3"]),
    ("nothing of the tree includes the simulator but the tool",
     {"app/station.cpp": '#include "sim/sim_pty.h"\n',
      "sim/sim_pty.h": "#pragma once\n"},
     ["app/station.cpp:1"]),
    ("a generated or missing header is not the check's business",
     {"app/station.cpp": '#include "varo_version.h"\n#include "gui/gone.h"\n'},
     []),
    ("a folder without a row in the table fails",
     {"extra/thing.cpp": '#include "serial/port.h"\n',
      "serial/port.h": "#pragma once\n"},
     ["extra/thing.cpp:1"]),
]


def run_checker(files):
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, "src")
        for path, text in files.items():
            full = os.path.join(src, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        return subprocess.run([sys.executable, CHECKER, src], capture_output=True, text=True, timeout=30)


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name):
                result = run_checker(files)
                reported = sorted(line.split(": ", 1)[0] for line in result.stdout.splitlines())
                self.assertEqual(reported, sorted(expected), result.stdout + result.stderr)
                self.assertEqual(result.returncode, 1 if expected else 0, result.stdout + result.stderr)

    def test_report_names_both_ends(self):
        result = run_checker({"serial/port.cpp": '#include "app/run.h"\n', "app/run.h": ""})
        self.assertEqual(result.stdout.strip(), "serial/port.cpp:1: serial may not include app/run.h (layer app)")

    def test_missing_tree_is_an_error(self):
        result = subprocess.run([sys.executable, CHECKER, "/nonexistent/src"],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 2)
        self.assertIn("no such folder", result.stderr)


if __name__ == "__main__":
    CHECKER = os.path.abspath(sys.argv.pop(1))
    unittest.main()
