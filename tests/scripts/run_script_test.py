#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The README's run command as a newcomer uses it, on a machine without a
screen: it starts the app (with a private Xvfb and session bus), and a TERM or
a Ctrl+C (INT) sent to it ends everything it started: the app, its host, the
host's helpers, the bus and the Xvfb. Every process it started carries the
test's private HOME, which is how the leftovers are found."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CLIENT = ROOT / "build" / "bin" / "quillfern"


def processes_with(marker):
    """PIDs of the processes whose environment holds `marker` (HOME=...)."""
    found = []
    needle = marker.encode() + b"\0"
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            if needle in (entry / "environ").read_bytes():
                found.append(int(entry.name))
        except OSError:
            continue
    return found


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.25)
    return condition()


class RunCommand(unittest.TestCase):
    def setUp(self):
        if not CLIENT.exists():
            self.fail(f"{CLIENT} is not built")
        self.home = tempfile.mkdtemp(prefix="qf-run-")
        self.marker = "HOME=" + self.home
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(HOME=self.home, XDG_DATA_HOME=self.home + "/data", XDG_CONFIG_HOME=self.home + "/config",
                   XDG_CACHE_HOME=self.home + "/cache", XDG_RUNTIME_DIR=self.home + "/run")
        os.makedirs(self.home + "/run", mode=0o700)
        self.env = env
        self.log = open(self.home + "/run.log", "w+")
        self.script = None

    def tearDown(self):
        if self.script and self.script.poll() is None:
            self.script.kill()
            self.script.wait()
        for pid in processes_with(self.marker):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.log.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self):
        self.script = subprocess.Popen(["bash", str(ROOT / "scripts" / "run.sh")], cwd=ROOT, env=self.env,
                                       stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)

        def serving():
            if self.script.poll() is not None:
                return True
            try:
                answer = subprocess.run([str(CLIENT), "count"], env=self.env, capture_output=True, timeout=60)
            except OSError:  # the run command may be linking it still
                return False
            return answer.returncode == 0

        # The first start may still build what the app needs.
        self.assertTrue(wait_for(serving, 900), self.output())
        self.assertIsNone(self.script.poll(), "the run command ended by itself:\n" + self.output())
        started = processes_with(self.marker)
        names = {Path(f"/proc/{pid}/exe").resolve().name for pid in started if Path(f"/proc/{pid}").exists()}
        for name in ("quillfern", "quillfern-host", "Xvfb"):
            self.assertIn(name, names, self.output())

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()[-4000:]

    def ends_everything_on(self, sig):
        self.start()
        self.script.send_signal(sig)
        self.script.wait(timeout=60)
        self.assertTrue(wait_for(lambda: not processes_with(self.marker), 30),
                        "left running: " + ", ".join(Path(f"/proc/{p}/exe").resolve().name
                                                     for p in processes_with(self.marker) if Path(f"/proc/{p}").exists()))

    def test_term_ends_the_app_its_host_and_the_private_xvfb(self):
        self.ends_everything_on(signal.SIGTERM)

    def test_ctrl_c_ends_the_app_its_host_and_the_private_xvfb(self):
        self.ends_everything_on(signal.SIGINT)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
