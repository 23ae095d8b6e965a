#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the include graphs of the shell and of the host against their layers.

Each folder of shell/ sits on one layer; a file may include files of its own
folder and of folders on lower layers, never of a folder above. Files outside
the Linux folders (platform/linux/, app/linux/) include no desktop or socket
headers. The host's folders (host/) are layered the same way (HOST_LAYERS).
Prints every arrow that breaks a rule and exits 1; exits 0 when there is none.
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
    ["platform/linux/x11"],
    ["platform/linux/gtk", "platform/linux/ocr"],
    ["config"],
    ["core"],
    ["cli/client", "services"],
    ["pictures"],
    ["cli/gnome"],
    ["windows"],
    ["clipboard"],
    ["keys"],
    ["tray"],
    ["cli/deep_links"],
    ["cli/control"],
    ["app"],
    ["app/linux"],
]

# The files that implement a platform interface for Linux, and the
# composition root, are the only ones that may include system headers of
# the desktop, the display server or sockets.
SYSTEM_HEADERS = re.compile(
    r"#\s*include\s*<(X11/|xcb/|xkbcommon/|gtk/|gdk/|glib|gio/|atspi/|webkit|JavaScriptCore|libayatana|enchant|"
    r"tesseract/|leptonica/|opencv|ZXing/|sys/socket\.h|netinet/|arpa/|dlfcn\.h)")
SYSTEM_FOLDERS = ("platform/linux/", "app/linux/")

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
            if not rel.startswith(SYSTEM_FOLDERS):
                for m in SYSTEM_HEADERS.finditer(text):
                    problems.append(f"{rel}: includes a system header ({m.group(0).strip()}) outside the Linux folders")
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


# ---- The host ----

HOST_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host")

# The host's folders, bottom to top, as LAYERS for the shell. "." is host/
# itself: the program's entry and the registry, which gather every domain.
HOST_LAYERS = [
    ["base"],
    ["net", "text"],
    ["store"],
    ["protocol"],
    ["settings"],
    ["hotkeys", "transforms", "vault"],
    ["rules"],
    ["notes", "snippets"],
    ["clips", "cli", "drawer", "updates"],
    ["backup", "pictures"],
    ["."],
]

# What the host may take from the shell: its floor, whose sources the host's
# library builds in (host/CMakeLists.txt).
HOST_SHELL_FOLDERS = ("common/",)


def host_folder_of(rel):
    """The layer folder of a path inside host/: its first folder, or "."."""
    rel = rel.replace(os.sep, "/")
    return rel.split("/", 1)[0] if "/" in rel else "."


def check_host():
    rank = {folder: i for i, layer in enumerate(HOST_LAYERS) for folder in layer}
    shell = os.path.join(HOST_ROOT, "..", "shell")
    problems = []
    for directory, _, names in os.walk(HOST_ROOT):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(directory, name)
            rel = os.path.relpath(path, HOST_ROOT).replace(os.sep, "/")
            source = host_folder_of(rel)
            if source not in rank:
                problems.append(f"host/{rel}: its folder is on no layer (add it to HOST_LAYERS in scripts/check_layers.py)")
                continue
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                target = m.group(1)
                if os.path.exists(os.path.join(HOST_ROOT, target)):
                    dest = host_folder_of(target)
                elif os.path.exists(os.path.join(directory, target)):
                    dest = source
                elif os.path.exists(os.path.join(shell, target)):
                    if not target.startswith(HOST_SHELL_FOLDERS):
                        problems.append(f"host/{rel} -> {target}: the host takes only common/ of the shell")
                    continue
                else:
                    continue  # generated, or a system header written with quotes
                if dest == source or dest not in rank:
                    continue  # a folder on no layer is named by its own files
                if rank[dest] >= rank[source]:
                    problems.append(f"host/{rel} -> {target}: {source} may not include {dest}")
    for p in problems:
        print(p)
    if problems:
        print(f"host layer check: {len(problems)} problem(s)")
        return 1
    print("host layer check: no include runs upward")
    return 0


if __name__ == "__main__":
    sys.exit(max(main(), check_host()))
