#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the shell's include graph against its layers.

Each folder of shell/ sits on one layer; a file may include files of its own
folder and of folders on lower layers, never of a folder above. Files outside
the Linux folders (platform/linux/, app/linux/) include no desktop or socket
headers, and each Linux folder only those of the libraries it is named for.
Prints every arrow that breaks a rule and exits 1; exits 0 when there is
none.
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell")

# Bottom to top. Folders on one line share a layer and may not include each
# other; a folder not listed is an error, so a new folder is placed on purpose.
LAYERS = [
    ["common"],
    ["platform"],
    ["platform/linux/posix"],
    ["platform/linux/xdg", "platform/linux/gio", "platform/linux/atspi", "platform/linux/unavailable"],
    ["platform/linux/x11"],
    ["platform/linux/gtk", "platform/linux/ocr"],
    ["config"],
    ["core"],
    ["cli/client", "services"],
    ["pictures"],
    ["gnome"],
    ["windows"],
    ["clipboard"],
    ["keys"],
    ["tray"],
    ["cli/deep_links"],
    ["cli/control"],
    ["app"],
    ["app/linux"],
]

# The system headers of the desktop, the display server, sockets and the
# loader, by the library they belong to. The files that implement a platform
# interface for Linux, and the composition root, are the only ones that may
# include them, each folder only those of the libraries it is named for and
# built with: a GIO call in xdg/ or an Xlib one in gio/ is an error.
SYSTEM_HEADER_FAMILIES = {
    "x11": r"X11/|xcb/|xkbcommon/",
    "gio": r"glib|gio/|gdk-pixbuf/",
    "atspi": r"atspi/",
    "gtk": r"gtk/|gdk/|webkit|JavaScriptCore|libayatana",
    "enchant": r"enchant",
    "zxing": r"ZXing/",
    "ocr": r"tesseract/|leptonica/|opencv",
    "sockets": r"sys/socket\.h|netinet/|arpa/",
    "loader": r"dlfcn\.h",
}
SYSTEM_HEADERS = {
    family: re.compile(r"#\s*include\s*<(?:" + pattern + r")[^>]*>")
    for family, pattern in SYSTEM_HEADER_FAMILIES.items()
}
SYSTEM_FOLDERS = {
    "platform/linux/posix/": ("sockets", "loader"),
    "platform/linux/xdg/": (),
    "platform/linux/unavailable/": (),
    "platform/linux/gio/": ("gio",),
    "platform/linux/atspi/": ("atspi", "gio"),
    "platform/linux/x11/": ("x11",),
    "platform/linux/gtk/": ("gtk", "gio", "x11", "enchant", "zxing"),
    "platform/linux/ocr/": ("ocr",),
    "app/linux/": ("x11", "gio"),
}


def system_headers_allowed(rel):
    """The header families a file of shell/ may include; none outside the Linux folders."""
    for folder, families in SYSTEM_FOLDERS.items():
        if rel.startswith(folder):
            return families
    return ()


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def folder_of(rel):
    """The layer folder a path of shell/ belongs to."""
    rel = rel.replace(os.sep, "/")
    best = None
    for layer in LAYERS:
        for folder in layer:
            if rel.startswith(folder + "/") or rel == folder or rel.startswith(folder + "."):
                if best is None or len(folder) > len(best):
                    best = folder
    return best


def main():
    rank = {folder: i for i, layer in enumerate(LAYERS) for folder in layer}
    problems = []
    for directory, _, names in os.walk(ROOT):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(directory, name)
            rel = os.path.relpath(path, ROOT).replace(os.sep, "/")
            source = folder_of(rel)
            if source is None:
                problems.append(f"{rel}: its folder is on no layer (add it to LAYERS in scripts/check_layers.py)")
                continue
            with open(path, encoding="utf-8") as f:
                text = f.read()
            allowed = system_headers_allowed(rel)
            for family, pattern in SYSTEM_HEADERS.items():
                if family in allowed:
                    continue
                for m in pattern.finditer(text):
                    where = "its folder holds none of them" if "linux/" in rel else "only the Linux folders may"
                    problems.append(f"{rel}: {m.group(0).strip()} is a header of {family}: {where}")
            for m in INCLUDE.finditer(text):
                target = m.group(1)
                if not os.path.exists(os.path.join(ROOT, target)):
                    continue  # a header beside the file, or generated
                dest = folder_of(target)
                if dest is None or dest == source:
                    continue
                if rank[dest] >= rank[source]:
                    problems.append(f"{rel} -> {target}: {source} may not include {dest}")
    for p in problems:
        print(p)
    if problems:
        print(f"layer check: {len(problems)} problem(s)")
        return 1
    print("layer check: no include runs upward")
    return 0


if __name__ == "__main__":
    sys.exit(main())
