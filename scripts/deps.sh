#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs every Debian and npm package Quillfern builds, tests or runs with.
# Idempotent: a package already present is not asked for again, and apt's
# index is refreshed only when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# One package a line: name, then why the project needs it.
debian_packages=(
  "build-essential        compiler, make and the C++ standard library"
  "cmake                  the one build for shell, host and tests"
  "pkg-config             finds the GTK, WebKit and X11 libraries for the build"
  "libgtest-dev           GoogleTest for the C++ unit and integration tests"
  "libgmock-dev           GoogleMock matchers used by the C++ tests"
  "libxml2-dev            the host tests read its SVG pictures with a real XML parser"
  "libbenchmark-dev       Google Benchmark for the host benchmarks in bench/"
  "nlohmann-json3-dev     JSON on the host link, the control connection and commands"
  "libpng-dev             decodes pictures copied to the clipboard (PNG)"
  "libsqlite3-dev         the host's store (SQLite with FTS5)"
  "libcurl4-openssl-dev   the host's daily update check and the share links' uploads"
  "libpcre2-dev           the capture rules' patterns: a matcher whose work on a copy is bounded (match, depth and heap limits)"
  "libssl-dev             libcrypto: the host's hash transforms and the Vault's sealing (X25519, AES-256-GCM, scrypt, HMAC)"
  "libzip-dev             the host's backups are zip files (libzip)"
  "libgraphviz-dev        the host lays diagrams out with Graphviz's dot (libgvc, libcgraph), in-process"
  "libgtk-3-dev           the shell's windows and main loop"
  "libwebkit2gtk-4.1-dev  the web views that show the pages"
  "libgl1-mesa-dri        software GL that WebKit needs to start without a GPU"
  "libx11-dev             X11 connection for clipboard, keys and windows"
  "libxfixes-dev          clipboard owner-change notifications"
  "libxtst-dev            synthesized key presses (paste, typing out)"
  "libxcb-xinput-dev      raw key events (XInput 2) for keyword expansion, on a connection of the listener's own"
  "libxcb-xtest0-dev      the keyword listener's hold: the paste's keys and the held keys sent on its own connection"
  "libxcb-xkb-dev         keymap and modifier-state changes for the keyword listener's key translation"
  "libxrandr-dev          the monitors (RandR 1.5), user-defined ones included, for placing windows"
  "libxcb1-dev            global shortcut grabs on a connection of their own, each refusal reported to its caller"
  "libxkbcommon-dev       reads the keyboard layout for the AltGr clash test of the shortcuts"
  "libxkbcommon-x11-dev   takes that layout from the X server's keymap"
  "libatspi2.0-dev        AT-SPI's names, for asking whether the focused field has one line (keyword expansion at Enter)"
  "at-spi2-core           the accessibility bus the keyword expansion asks, and that its Enter test starts"
  "libayatana-appindicator3-dev  the tray icon and menu"
  "libzxing-dev           reads barcodes and QR codes in stored pictures (zxing-cpp)"
  "xvfb                   a private X server for the integration tests and headless runs"
  "xauth                  needed by Xvfb sessions"
  "openbox                a window manager so focus works in integration tests"
  "xdotool                drives keys and windows in integration tests"
  "xclip                  a real clipboard client in integration tests"
  "xcompmgr               a compositor, so the glass backdrop's see-through drawer can be tested"
  "x11-utils              xprop/xwininfo for inspecting windows in tests"
  "x11-xserver-utils      xrandr/xset for monitors and key repeat in tests"
  "x11-xkb-utils          setxkbmap switches the keyboard layout in the keyword listener's tests"
  "dbus                   dbus-run-session keeps test daemons inside the test"
  "dbus-x11               a session bus for the app when none is running"
  "imagemagick            screenshots of test windows"
  "nodejs                 runs the web UI build and tests"
  "npm                    installs the web UI toolchain"
  "chromium               headless browser for the web UI page tests (driven by playwright-core)"
  "nginx-light            a local WebDAV server (its DAV module) the share link tests upload to"
  "fonts-inter-variable   the Inter variable font the pages ship (assets/fonts)"
  "fonts-noto-color-emoji the colour emoji font the Emoji view draws its catalogue with"
  "fonts-noto-cjk         Chinese, Japanese and Korean letters: the language menu's own names (日本語, 中文, 한국어) and those pages"
  "unicode-data           DerivedAge.txt, read by ui/tools/gen-emoji-data.mjs when the emoji tables are made again"
  "woff2                  woff2_compress turns the Inter TrueType font into the pages' WOFF2"
  "fonttools              cuts the Inter variable font into one face per weight the pages draw"
  "gsettings-desktop-schemas  the desktop's contrast and animation settings the system look reads (GSettings)"
  "dconf-gsettings-backend    GSettings reads the user's real desktop settings, not built-in defaults"
  "dconf-service          lets the system look tests write desktop settings in their private session"
  "libglib2.0-bin         the gsettings tool the system look tests set desktop settings with"
  "xcompmgr               a compositing manager, to check the drawer on a composited desktop under Xvfb"
  "sqlite3                the drawer's page tests put labels into the host's store, which has no label methods yet"
  "libenchant-2-dev       spell checking for fix_spelling (enchant-2 over the installed hunspell dictionaries)"
  "hunspell-en-us         the English (United States) dictionary, the spell checker's fallback language"
  "libicu-dev             Unicode letter, case and number properties for splitting a text into words to check"
  "libtesseract-dev       reads the text in stored pictures (tesseract), for scan_picture and the picture-text worker"
  "tesseract-ocr-eng      English for the text recogniser, the language it falls back to"
  "libopencv-objdetect-dev  finds faces in stored pictures (OpenCV's cascade classifier; pulls core and imgproc)"
  "opencv-data            OpenCV's frontal-face cascade file the face finder loads"
)

# Only for the test command (scripts/test.sh): scripts/deps.sh --test
if [[ "${1:-}" == "--test" ]]; then
  debian_packages+=(
    "gnome-shell            a real, headless GNOME Shell the extension's tests run it in"
    "xwayland               the X server inside that GNOME session, which the app joins"
  )
fi

# Only for the libFuzzer build of the host (docs/fuzzing.md): scripts/deps.sh --fuzz
if [[ "${1:-}" == "--fuzz" ]]; then
  debian_packages+=(
    "clang                  compiles the host's fuzz target with libFuzzer's coverage"
    "libclang-rt-dev        clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer runtimes"
  )
fi

missing=()
for row in "${debian_packages[@]}"; do
  pkg=${row%% *}
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    # A node/npm that did not come from Debian (a machine image's own) serves as well.
    # Any libcurl development flavour (OpenSSL, GnuTLS, NSS) builds the update check.
    if [[ "$pkg" == libcurl4-openssl-dev ]] && pkg-config --exists libcurl 2>/dev/null; then
      continue
    fi
    if [[ "$pkg" == nodejs && -n "$(command -v node)" ]] || [[ "$pkg" == npm && -n "$(command -v npm)" ]]; then
      continue
    fi
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages (esbuild, typescript, tsx, playwright-core) are pinned in ui/package-lock.json;
# playwright-core downloads no browser: the page tests drive Debian's chromium.
if [[ -f ui/package.json ]]; then
  if [[ ! -d ui/node_modules || ui/package-lock.json -nt ui/node_modules/.package-lock.json ]]; then
    echo "deps: installing the web UI toolchain"
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
