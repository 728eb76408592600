"""scripts/setup against another package manager that holds apt's or dpkg's lock.

The real apt-get runs on a private package root of its own (APT_CONFIG: its lists, cache and status
file, a copy of this system's), so the system's package database and its locks are never touched.
Stubs on the PATH report one package missing and the user as root, so the script goes on to install."""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import unittest

SETUP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "setup"))
MISSING = "cmake"   # the build needs it, so this system has it, and so has the copy of its status file

HOLD_LOCK = textwrap.dedent("""\
    import fcntl, sys, time
    lock = open(sys.argv[1], "a")
    fcntl.lockf(lock, fcntl.LOCK_EX)  # as apt and dpkg lock: an fcntl lock, which flock would not meet
    print("held", flush=True)
    time.sleep(600)
    """)


def make_package_root(root):
    for folder in ("lists/partial", "cache/archives/partial", "state", "admin/updates", "log",
                   "etc/sources.list.d", "etc/preferences.d", "etc/apt.conf.d"):
        os.makedirs(os.path.join(root, folder))
    shutil.copy("/var/lib/dpkg/status", os.path.join(root, "admin", "status"))
    open(os.path.join(root, "etc", "sources.list"), "w").close()
    settings = {
        "Dir::State": "state", "Dir::State::Lists": "lists", "Dir::State::status": "admin/status",
        "Dir::Cache": "cache", "Dir::Log": "log", "Dir::Etc::SourceList": "etc/sources.list",
        "Dir::Etc::SourceParts": "etc/sources.list.d", "Dir::Etc::Parts": "etc/apt.conf.d",
        "Dir::Etc::PreferencesParts": "etc/preferences.d",
    }
    config = os.path.join(root, "apt.conf")
    with open(config, "w") as f:
        f.writelines('%s "%s";\n' % (key, os.path.join(root, path)) for key, path in settings.items())
    return config


def wait_for(condition, timeout, what):
    """Polls until condition() is true."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def make_stubs(folder, apt_log):
    stubs = {
        # The real apt-get, each call noted, so that a test can wait for the script's retries.
        "apt-get": 'echo "$*" >>%s\nexec %s "$@"\n' % (shlex.quote(apt_log), shlex.quote(shutil.which("apt-get"))),
        "id": '[ "$1" = -u ] && { echo 0; exit 0; }\nexec /usr/bin/id "$@"\n',
        "dpkg-query": 'for package; do :; done\n'
                      '[ "$package" = %s ] && { printf "unknown ok not-installed"; exit 0; }\n'
                      # As while another dpkg run has yet to process a trigger: installed all the same.
                      'printf "install ok triggers-pending"\n' % MISSING,
    }
    for name, body in stubs.items():
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)


class SetupLockTest(unittest.TestCase):
    def setUp(self):
        if shutil.which("apt-get") is None:
            self.skipTest("apt-get is not installed")
        self.root = tempfile.mkdtemp(prefix="tarvel-apt-root-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        stubs = os.path.join(self.root, "stubs")
        os.makedirs(stubs)
        self.apt_log = os.path.join(self.root, "apt-get.log")
        make_stubs(stubs, self.apt_log)
        self.env = dict(os.environ, APT_CONFIG=make_package_root(self.root),
                        PATH=stubs + os.pathsep + os.environ["PATH"])

    def hold(self, lock):
        """Holds LOCK, in the package root, until the holder is killed."""
        holder = subprocess.Popen([sys.executable, "-c", HOLD_LOCK, os.path.join(self.root, lock)],
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), "held\n")
        return holder

    def apt_get_calls(self):
        if not os.path.exists(self.apt_log):
            return 0
        with open(self.apt_log) as f:
            return len(f.readlines())

    def start_setup(self, **env):
        setup = subprocess.Popen([SETUP], env=dict(self.env, **env), text=True,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        watchdog = threading.Timer(120, setup.kill)
        watchdog.start()
        self.addCleanup(watchdog.cancel)
        return setup

    def test_installs_once_the_other_package_manager_lets_go_of_its_lock(self):
        setup = self.start_setup()
        output, errors = setup.communicate()
        self.assertEqual(setup.returncode, 0, errors)
        self.assertEqual(output, "setup: installing %s\n" % MISSING)
        self.assertNotIn("waiting", errors)
        # The lists lock is an update's, the dpkg front end's an install's.
        for lock in ("lists/lock", "admin/lock-frontend"):
            with self.subTest(lock=lock):
                holder = self.hold(lock)
                setup = self.start_setup()
                said = setup.stderr.readline()
                # Two more tries while the lock is held, which the script does not tell again.
                tried = self.apt_get_calls()
                wait_for(lambda: self.apt_get_calls() >= tried + 2 or setup.poll() is not None, 60,
                         "apt-get to be tried again")
                still_waiting = setup.poll() is None
                holder.kill()
                holder.wait()
                output, errors = setup.communicate()
                self.assertEqual(said, "setup: waiting, at most 600 s, for another package manager to finish: "
                                 "Could not get lock %s. It is held by process %d (python3)\n"
                                 % (os.path.join(self.root, lock), holder.pid))
                self.assertTrue(still_waiting, "setup ended while the lock was still held")
                self.assertEqual(setup.returncode, 0, said + errors)
                self.assertNotIn("waiting", errors, "the waiting message once, not at every try")

    def test_gives_up_with_a_message_when_the_lock_stays_held(self):
        holder = self.hold("admin/lock-frontend")
        setup = self.start_setup(TARVEL_SETUP_LOCK_WAIT="2")
        _, errors = setup.communicate()
        self.assertEqual(setup.returncode, 1)
        self.assertIsNone(holder.poll())
        self.assertIn("setup: another package manager still holds its lock after 2 s", errors)
        self.assertIn("setup: apt-get could not install: " + MISSING, errors)


if __name__ == "__main__":
    unittest.main()
