#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the include graphs of the shell and the host, and the pages' import graph, against their layers.

Each folder of shell/ sits on one layer; a file may include files of its own
folder and of folders on lower layers, never of a folder above. Files outside
the Linux folders (platform/linux/, app/linux/) include no desktop or socket
headers, and each Linux folder only those of the libraries it is named for.
The host's folders (host/) are layered the same way (HOST_LAYERS). The pages'
modules (ui/src) follow the same rule with their own table, and a page
imports only the kit and its own folders. Prints every arrow that breaks a
rule and exits 1; exits 0 when there is none.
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
    ["platform/linux/gtk", "platform/linux/ocr", "platform/linux/codes"],
    ["config"],
    ["core"],
    ["client", "services"],
    ["pictures"],
    ["gnome"],
    ["windows"],
    ["clipboard"],
    ["keys"],
    ["tray"],
    ["deep_links"],
    ["control"],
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
    "platform/linux/gtk/": ("gtk", "gio", "x11", "enchant"),
    "platform/linux/ocr/": ("ocr",),
    "platform/linux/codes/": ("zxing",),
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


# --- The pages (ui/src) ---

PAGES_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui", "src")

# Bottom to top, as for the shell: folders on one line share a layer and may
# not import each other, and a folder not listed is an error. Besides, a
# page (the first folder of a path) imports only the kit and its own folders.
PAGES_LAYERS = [
    ["kit"],
    ["drawer/base", "notes/base"],
    ["drawer/actions", "drawer/emoji", "drawer/filters", "drawer/slots", "drawer/snippets", "drawer/vault"],
    ["notes/diagram", "notes/editor", "notes/graph", "notes/share"],
    ["drawer/grid", "drawer/settings"],
    ["drawer"],
    ["notes", "palette"],
]
PAGES_SHARED = "kit"

# `import ... from "./x"`, `export ... from "./x"`, `import "./x"` and `import("./x")`.
PAGES_IMPORT = re.compile(r"""(?:\bfrom|\bimport)\s*\(?\s*["'](\.{1,2}/[^"']*)["']""")


def pages_folder_of(rel):
    """The layer folder of a module of ui/src: its own folder, when PAGES_LAYERS lists it."""
    folder = os.path.dirname(rel)
    return folder if any(folder in layer for layer in PAGES_LAYERS) else None


def pages_module(rel, spec):
    """The module of ui/src that an import of `rel` names, or None when it names none there."""
    base = os.path.normpath(os.path.join(os.path.dirname(rel), spec)).replace(os.sep, "/")
    for candidate in (base, base + ".ts", base + "/index.ts"):
        if candidate.endswith(".ts") and os.path.isfile(os.path.join(PAGES_ROOT, candidate)):
            return candidate
    return None


def pages_problems(rel, text):
    """What breaks the pages' rules in one module's imports."""
    rank = {folder: i for i, layer in enumerate(PAGES_LAYERS) for folder in layer}
    source = pages_folder_of(rel)
    if source is None:
        return [f"ui/src/{rel}: its folder is on no layer (add it to PAGES_LAYERS in scripts/check_layers.py)"]
    problems = []
    for m in PAGES_IMPORT.finditer(text):
        spec = m.group(1)
        target = pages_module(rel, spec)
        if target is None:
            problems.append(f"ui/src/{rel} -> {spec}: names no module of ui/src")
            continue
        dest = pages_folder_of(target)
        if dest is None or dest == source:
            continue
        page, dest_page = source.split("/")[0], dest.split("/")[0]
        if dest_page not in (page, PAGES_SHARED):
            problems.append(f"ui/src/{rel} -> {target}: the {page} page may not import the {dest_page} page")
        elif rank[dest] >= rank[source]:
            problems.append(f"ui/src/{rel} -> {target}: {source} may not import {dest}")
    return problems


def check_pages():
    """Every module of ui/src against PAGES_LAYERS."""
    problems = []
    for directory, _, names in os.walk(PAGES_ROOT):
        for name in sorted(names):
            if not name.endswith(".ts") or name.endswith(".d.ts"):
                continue
            path = os.path.join(directory, name)
            rel = os.path.relpath(path, PAGES_ROOT).replace(os.sep, "/")
            with open(path, encoding="utf-8") as f:
                problems += pages_problems(rel, f.read())
    return problems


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
    problems += check_pages()
    for p in problems:
        print(p)
    if problems:
        print(f"layer check: {len(problems)} problem(s)")
        return 1
    print("layer check: no include or import runs upward")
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
