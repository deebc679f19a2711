"""The load the program benchmarks measure under, as busy_load.h gives it to the benchmark programs: one busy
process per core this process may run on. A bench pinned to fewer cores than the machine has (taskset, a cgroup's
cpuset) loads those cores only; the busy processes inherit its affinity."""
import os
import subprocess
import sys
import time


def affinity_cores():
    """The cores this process may run on; the machine's count only when the kernel will not say."""
    try:
        return len(os.sched_getaffinity(0))
    except OSError:
        return os.cpu_count() or 1


# One busy process's program. It asks the kernel to kill it when the process that started it ends, however that
# ends (a time-out's kill, a signal, Ctrl+C), so that no busy loop outlives its bench and slows whatever runs next;
# a parent already gone before that request took hold ends it at once.
SPIN = ("import ctypes, os, signal, sys\n"
        "ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG\n"
        "if os.getppid() != int(sys.argv[1]):\n"
        "    os._exit(0)\n"
        "while True:\n"
        "    pass\n")


def spin(prefix=()):
    """A busy process, started through `prefix` (a command that runs the rest, such as taskset) when given."""
    return subprocess.Popen(list(prefix) + [sys.executable, "-c", SPIN, str(os.getpid())])


class BusyCores:
    """One busy process per core of this process's affinity while the block runs; `count` of them."""

    def __init__(self):
        self.count = affinity_cores()
        self.procs = []

    def __enter__(self):
        self.procs = [spin() for _ in range(self.count)]
        time.sleep(0.5)  # all of them spinning before the first figure is taken
        return self

    def __exit__(self, *exc):
        for proc in self.procs:
            proc.kill()
        for proc in self.procs:
            proc.wait()
