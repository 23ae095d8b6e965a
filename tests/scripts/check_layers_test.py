#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The layer check run on a small tree of its own: a clean tree passes, and
each kind of arrow it exists to catch (an include or import that runs upward,
between two folders of one layer, across pages, or a desktop header outside
the Linux folders) makes it fail and name the arrow."""
import contextlib
import io
import os
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import check_layers  # noqa: E402

CLEAN = {
    "shell/common/utf8.h": "",
    "shell/platform/clock.h": '#include "common/utf8.h"\n',
    "shell/app/app.cpp": '#include "platform/clock.h"\n#include "common/utf8.h"\n',
    "shell/platform/linux/gtk/view.cpp": "#include <gtk/gtk.h>\n#include \"platform/clock.h\"\n",
    "host/base/files.h": "",
    "host/clips/clips.cpp": '#include "base/files.h"\n#include "common/utf8.h"\n',
    "ui/src/kit/dom.ts": "export const x = 1;\n",
    "ui/src/notes/base/state.ts": 'import { x } from "../../kit/dom";\n',
    "ui/src/notes/editor/editor.ts": 'import { x } from "../../kit/dom";\nimport "../base/state";\n',
    "ui/src/notes/notes.ts": 'import "./editor/editor";\nexport * from "./base/state";\n',
}


class LayerCheck(unittest.TestCase):
    def run_check(self, files):
        """Runs the three checks on a tree of `files`; answers (exit code, printed lines)."""
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                path = Path(root, rel)
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text)
            saved = (check_layers.ROOT, check_layers.HOST_ROOT, check_layers.PAGES_ROOT)
            check_layers.ROOT = os.path.join(root, "shell")
            check_layers.HOST_ROOT = os.path.join(root, "host")
            check_layers.PAGES_ROOT = os.path.join(root, "ui", "src")
            out = io.StringIO()
            try:
                with contextlib.redirect_stdout(out):
                    code = max(check_layers.main(), check_layers.check_host())
            finally:
                check_layers.ROOT, check_layers.HOST_ROOT, check_layers.PAGES_ROOT = saved
            return code, out.getvalue().splitlines()

    def test_a_tree_whose_arrows_run_down_passes(self):
        self.assertEqual(self.run_check(CLEAN)[0], 0)

    def test_each_planted_arrow_fails_the_check_and_is_named(self):
        cases = [
            ("shell include upward", "shell/common/utf8.h", '#include "app/app.h"\n', "common may not include app"),
            ("host include upward", "host/base/files.h", '#include "clips/clips.h"\n', "base may not include clips"),
            ("page import upward", "ui/src/kit/dom.ts", 'import "../notes/notes";\n', "kit/dom.ts -> notes/notes.ts"),
            ("a feature folder imports its neighbour", "ui/src/notes/editor/editor.ts", 'import "../graph/graph";\n',
             "notes/editor may not import notes/graph"),
            ("a page imports another page", "ui/src/notes/notes.ts", 'import "../drawer/main";\n',
             "the notes page may not import the drawer page"),
            ("a desktop header outside the Linux folders", "shell/app/app.cpp", "#include <gtk/gtk.h>\n",
             "only the Linux folders may"),
            ("a folder on no layer", "shell/nowhere/x.cpp", "", "its folder is on no layer"),
        ]
        extra = {"ui/src/notes/graph/graph.ts": "", "ui/src/drawer/main.ts": "", "shell/app/app.h": "",
                 "host/clips/clips.h": ""}
        for name, rel, text, expected in cases:
            with self.subTest(name):
                files = dict(CLEAN, **extra)
                files[rel] = files.get(rel, "") + text
                code, lines = self.run_check(files)
                self.assertEqual(code, 1, lines)
                self.assertTrue(any(expected in line for line in lines), lines)


if __name__ == "__main__":
    unittest.main()
