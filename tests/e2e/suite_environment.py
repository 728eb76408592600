"""What every end-to-end test runs in: the project's own fonts, a folder of the run's own, deadlines that
grow with the machine's load, and external commands that each have a deadline and are ended with the run."""
import atexit
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FONTS_CONF = os.path.join(HERE, "fonts", "fonts.conf")
# How long a quick external command (xdotool, import, xwininfo, convert) may take on an idle machine;
# one that takes longer hangs (a screenshot of a window that closed meanwhile, say).
COMMAND_SECONDS = 30

# The run's own folder: the fonts' cache, and the pictures of failed comparisons, which stay.
RUN_DIR = tempfile.mkdtemp(prefix="tarvel-e2e-run-")
os.chmod(RUN_DIR, 0o755)
FONT_CACHE = os.path.join(RUN_DIR, "cache")

# Both programs and every tool the tests run see the project's fonts alone, drawn with the project's
# rendering settings: another default sans on the machine, its hinting or a user's fontconfig file
# changes no picture and no line height.
os.environ["FONTCONFIG_FILE"] = FONTS_CONF
os.environ.pop("FONTCONFIG_PATH", None)
os.environ.pop("FONTCONFIG_SYSROOT", None)
os.environ["XDG_CACHE_HOME"] = FONT_CACHE
# Made once, readable by all: a program run as another user needs no writable cache.
subprocess.run(["fc-cache"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, check=False)
for folder, _, names in os.walk(FONT_CACHE):
    os.chmod(folder, 0o755)
    for name in names:
        os.chmod(os.path.join(folder, name), 0o644)


def _sanitizer_build(program):
    try:
        with open(shutil.which(program) or program, "rb") as f:
            return b"__asan_init" in f.read()
    except OSError:
        return False


# A sanitizer build runs two to three times slower than the normal one.
_BUILD_FACTOR = 2.0 if _sanitizer_build(os.environ.get("TARVEL_MODELER", "tarvel-modeler")) else 1.0


def time_factor():
    """How many times longer than on an idle machine a step may take now: TARVEL_TEST_TIME_FACTOR (for
    a slow CI machine), times the load per processor over the last minute when above one, times two
    for a sanitizer build. Read anew for every deadline, as the load changes."""
    factor = float(os.environ.get("TARVEL_TEST_TIME_FACTOR") or 1)
    load = os.getloadavg()[0] / (os.cpu_count() or 1)
    return max(factor, 1.0) * max(load, 1.0) * _BUILD_FACTOR


def scaled(seconds):
    """A deadline of `seconds` on an idle machine, for this machine now."""
    return seconds * time_factor()


def wait_for(condition, timeout=10.0, interval=0.05, what="condition"):
    """Polls until condition() is truthy and returns its value; `timeout` is scaled to the machine's load."""
    allowed = scaled(timeout)
    deadline = time.monotonic() + allowed
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for %s (%.0f s)" % (what, allowed))
        time.sleep(interval)


def run_command(command, timeout=COMMAND_SECONDS, check=True, **options):
    """subprocess.run with a deadline (scaled): a command still running then is killed and fails the test."""
    allowed = scaled(timeout)
    try:
        result = subprocess.run(list(map(str, command)), timeout=allowed, capture_output=True, **options)
    except subprocess.TimeoutExpired:
        raise AssertionError("%s did not end within %.0f s" % (" ".join(map(str, command)), allowed)) from None
    if check and result.returncode != 0:
        errors = result.stderr if isinstance(result.stderr, str) else result.stderr.decode(errors="replace")
        raise AssertionError("%s failed with status %d: %s" % (" ".join(map(str, command)), result.returncode,
                                                                errors.strip()))
    return result


# The process groups that the harness started and has not ended yet: ended, whatever ends the test process.
_OWNED = set()
_LIBC = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_the_tests():
    # Even a test process killed outright (SIGKILL, where no cleanup runs) takes its programs along.
    _LIBC.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def start_owned(command, **options):
    """Starts `command` as the leader of a process group of its own, which the harness ends at the latest
    when the test process ends (normally, by an exception, or by SIGTERM, SIGINT or SIGHUP), and which
    the kernel kills should the test process be killed."""
    process = subprocess.Popen(command, start_new_session=True, preexec_fn=_die_with_the_tests, **options)
    _OWNED.add(process)
    return process


def end_owned(process, grace=5.0):
    """Asks the process group to end, then kills it; waits for its leader."""
    _OWNED.discard(process)
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, None)):
        try:
            os.killpg(process.pid, sig)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            process.wait(timeout=wait)
            break
        except subprocess.TimeoutExpired:
            continue
    # Members of the group that outlive its leader (a traced program under its tracer) go too.
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def _end_everything():
    for process in list(_OWNED):
        end_owned(process, grace=1.0)
    shutil.rmtree(FONT_CACHE, ignore_errors=True)
    try:
        os.rmdir(RUN_DIR)   # kept when it holds a failed picture
    except OSError:
        pass


atexit.register(_end_everything)


def _exit_on_signal(number, _frame):
    sys.exit(128 + number)   # runs the cleanups and atexit


for _signal in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(_signal, _exit_on_signal)


def failure_path(name):
    """Where a picture that failed its comparison is kept: the run's own folder, printed in the failure."""
    folder = os.path.join(RUN_DIR, "actual")
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)
