"""How the benchmark times a run: whole processes by wall time and peak memory,
in-process jobs by the figure the program prints, pairs of ours and the peer's."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

# The exit code of a bench program whose job this build does not have.
UNAVAILABLE = 69


def run_timed(argv, cwd=None, stdout=None):
    """Wall seconds and peak RSS (KiB) of one whole process."""
    out = subprocess.DEVNULL if stdout is None else stdout
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, cwd=cwd, stdout=out, stderr=subprocess.PIPE)
    _, status, ru = os.wait4(p.pid, 0)
    t1 = time.perf_counter()
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit(f"bench: {' '.join(argv)} failed ({p.returncode}): {err.strip()}")
    return t1 - t0, ru.ru_maxrss


def peak_kib(argv, cwd=None):
    """Peak RSS of one run, measured by /usr/bin/time (a process forked from this
    script would count the script's own memory before its exec)."""
    if not os.path.exists("/usr/bin/time"):
        return 0
    fd, path = tempfile.mkstemp()
    os.close(fd)
    try:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", path] + argv, cwd=cwd, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return int(open(path).read().split()[-1])
    finally:
        os.unlink(path)


def run_value(argv, cpu=None):
    """A program that prints one number (microseconds per job); on processor
    `cpu` alone when one is given. None when the program says that this build
    has no such job."""
    pin = None if cpu is None else (lambda: os.sched_setaffinity(0, {cpu}))
    r = subprocess.run(argv, capture_output=True, text=True, preexec_fn=pin)
    if r.returncode == UNAVAILABLE:
        return None
    if r.returncode != 0:
        sys.exit(f"bench: {' '.join(argv)} failed: {r.stderr.strip()}")
    return float(r.stdout.split()[0])


def pinned_pairs(ours_argv, peer_argv, rounds, cpus):
    """Pairs (ours, peer) of in-process figures: each round's pair on one
    processor, the rounds through all of them (the processors of a shared
    machine do not all run at one speed), the order within a pair alternating.
    Ours is None in every pair when this build has no such job; the peer is
    then still timed alone."""
    pairs = []
    for r in range(rounds):
        cpu = cpus[r % len(cpus)]
        if r % 2 == 0:
            ours = run_value(ours_argv, cpu)
            theirs = run_value(peer_argv, cpu)
        else:
            theirs = run_value(peer_argv, cpu)
            ours = run_value(ours_argv, cpu)
        pairs.append((ours, theirs))
    return pairs


def median_ratio(pairs):
    return statistics.median(a / b for a, b in pairs)


def machine_load():
    """The machine's load as `uptime` gives it (other work on a shared machine
    moves the absolute times more than the ratios)."""
    try:
        return subprocess.run(["uptime"], capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "load average: " + ", ".join(f"{x:.2f}" for x in os.getloadavg())
