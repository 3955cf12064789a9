"""The performance table: every row timed on the same inputs in one run, ours
and the peer alternating, the median of the per-round ratios. Run through
scripts/bench, which builds first.

  bench.py BUILD_DIR OUT_MD [--rounds N] [--smoke]

--smoke runs each row once on tiny inputs and checks only that everything runs.
"""
import argparse
import datetime
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # the modules beside this one leave nothing in the source tree
from decoder_rows import decoder_rows
from program_rows import (fli2ozl_row, ozview_row, pcx2ozs_row, terminal_row, zarnpack_cat_row,
                          zarnpack_tar_row)
from timing import machine_load

HERE = os.path.dirname(os.path.abspath(__file__))


class Table:
    def __init__(self):
        self.rows = []

    def add(self, work, peer, ours, theirs, target, met, note=""):
        """met: True, False, or None where the row could not be measured."""
        shown = "-" if met is None else "yes" if met else "NO"
        self.rows.append((work, peer, ours, theirs, target, shown, note))


class Run:
    """What every row needs: the programs, the peers found, the rounds."""

    def __init__(self, build, rounds, smoke, work):
        b = os.path.abspath(build)
        self.smoke = smoke
        self.rounds = rounds
        self.work = work
        self.rows_bin = os.path.join(b, "bench", "bench_rows")
        self.av_peer = os.path.join(b, "bench", "av_peer")
        self.zarnpack = os.path.join(b, "tools", "zarnpack", "zarnpack")
        self.pcx2ozs = os.path.join(b, "tools", "converters", "pcx2ozs")
        self.fli2ozl = os.path.join(b, "tools", "converters", "fli2ozl")
        self.ozview = os.path.join(b, "tools", "ozview", "ozview")
        self.python = "/usr/bin/python3"
        self.have_av = os.path.exists(self.av_peer)
        try:
            subprocess.run([self.python, "-c", "import PIL"], check=True, capture_output=True)
            self.have_pil = True
        except (OSError, subprocess.CalledProcessError):
            self.have_pil = False
        self.have_ffmpeg = shutil.which("ffmpeg") is not None
        self.jobs = 3 if smoke else 200  # timed jobs per in-process measurement
        self.cpus = sorted(os.sched_getaffinity(0))
        self.pinned_rounds = rounds if smoke else max(rounds, len(self.cpus))


def code_measured():
    """The commit the run measured, and whether the tree had changes beside it."""
    def git(*args):
        return subprocess.run(["git", "-C", HERE] + list(args), capture_output=True, text=True).stdout.strip()
    commit = git("rev-parse", "--short", "HEAD") or "unknown"
    return commit + (" with uncommitted changes" if git("status", "--porcelain", "--untracked-files=no") else "")


def write_results(out, run, table, load_before, load_after):
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    lines = [
        "# Benchmark results",
        "",
        f"One run of `bash scripts/bench` on {now}, commit {code_measured()}; {os.cpu_count()} cores; "
        f"{run.rounds} rounds, ours and the peer alternating, the median of the per-round ratios (ours / peer). "
        f"In-process rows: the median of {run.jobs} jobs per round in each process (MERCURY {max(1, run.jobs // 4)}), "
        f"after a tenth as many untimed, each round's pair on one processor and the rounds through all "
        f"{len(run.cpus)} ({run.pinned_rounds} rounds); each side's set-up (library start, interpreter start and "
        "imports, decoder opened) before the timing, no format probed, the same frames on both sides. "
        "Peak memory is the max RSS of one run of ours. Our programs run with `OZ_NO_SYNC=1`: no peer forces its "
        "output to the disk, so the rows compare the same work (what the sync costs is below, under \"Outputs as "
        "one synced set\").",
        "",
        f"Load before: `{load_before}`; after: `{load_after}`. Other work on the machine moves the absolute times "
        "more than the ratios.",
        "",
        "| work | peer (exact command or API) | ours | peer | target | met | note |",
        "|---|---|---|---|---|---|---|",
    ]
    for row in table.rows:
        lines.append("| " + " | ".join(str(c) for c in row) + " |")
    text = "\n".join(lines) + "\n"
    print(text)
    # What was written below the table by hand (the notes on the rows) stays,
    # to be brought up to date with the new figures.
    kept = ""
    if os.path.exists(out):
        old = open(out).read()
        at = old.find("\n## ")
        if at >= 0:
            kept = "\n" + old[at + 1:]
    with open(out, "w") as f:
        f.write(text + kept)


def main():
    # The peers write without forcing their data to the disk; ours are run the
    # same way (the cost of the sync is measured on its own).
    os.environ["OZ_NO_SYNC"] = "1"
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("out")
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--smoke", action="store_true")
    args = ap.parse_args()
    rounds = 1 if args.smoke else max(5, args.rounds)
    load_before = machine_load()
    work = tempfile.mkdtemp(prefix="ozbench.")
    table = Table()
    try:
        run = Run(args.build, rounds, args.smoke, work)
        for row in (decoder_rows, fli2ozl_row, ozview_row, pcx2ozs_row, zarnpack_cat_row, zarnpack_tar_row,
                    terminal_row):
            row(run, table)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if args.smoke:
        for row in table.rows:
            print(" | ".join(str(c) for c in row))
        print(f"bench --smoke: {len(table.rows)} rows ran")
        return 0
    write_results(args.out, run, table, load_before, machine_load())
    return 0


if __name__ == "__main__":
    sys.exit(main())
