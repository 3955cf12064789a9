"""The programs' rows: whole runs of ours against whole runs of the peer, in
pairs whose order alternates from round to round."""
import os
import shutil
import statistics
import subprocess

from decoder_rows import SAMPLES
from inputs import SPRITE, member_dir, repeated_fli, sprite_sheet
from terminal_run import tmux_run
from timing import median_ratio, peak_kib, run_timed


def fli2ozl_row(run, table):
    """fli2ozl on a long animation against ffmpeg decoding the same frames."""
    frames = 60 if run.smoke else 1200
    fli_dir = os.path.join(SAMPLES, "fli")
    anim_dir = os.path.join(run.work, "anim")
    os.makedirs(anim_dir)
    anim = os.path.join(anim_dir, "LONG.FLI")
    repeated_fli(os.path.join(fli_dir, "MERCURY.FLI"), anim, frames)
    ours_argv = [run.fli2ozl, "-o", "OUT.OZL", "LONG.FLI"]
    # Opened as FLI, not probed; its frames and not the ring frame after them.
    ff = ["ffmpeg", "-nostdin", "-v", "error", "-f", "flic", "-i", anim, "-frames:v", str(frames),
          "-f", "rawvideo", "-pix_fmt", "pal8", "-y", "/dev/null"]
    pairs = []
    for r in range(run.rounds):
        if not run.have_ffmpeg:
            pairs.append((run_timed(ours_argv, cwd=anim_dir)[0], None))
        elif r % 2 == 0:
            o, _ = run_timed(ours_argv, cwd=anim_dir)
            pairs.append((o, run_timed(ff)[0]))
        else:
            t, _ = run_timed(ff)
            pairs.append((run_timed(ours_argv, cwd=anim_dir)[0], t))
    rss = peak_kib(ours_argv, cwd=anim_dir)
    work = f"fli2ozl -o OUT.OZL LONG.FLI ({frames} frames, MERCURY repeated)"
    ours = f"{statistics.median(p[0] for p in pairs) * 1e3:.1f} ms, {rss / 1024:.1f} MiB"
    peer = " ".join(ff[:7] + ["LONG.FLI"] + ff[8:])
    if not run.have_ffmpeg:
        table.add(work, peer, ours, "", "<= 1.5", None, "ffmpeg not installed")
        return
    ratio = median_ratio(pairs)
    table.add(work, peer, ours, f"{statistics.median(p[1] for p in pairs) * 1e3:.1f} ms", "<= 1.5", ratio <= 1.5,
              f"ratio {ratio:.2f}")


def ozview_row(run, table):
    """ozview --png against the conversion that wrote the library: pairs of
    whole runs, the conversion and ozview in turn; ozview into an empty
    directory (emptied before each run, not timed) and over the files of its
    previous run."""
    view_dir = os.path.join(run.work, "view")
    os.makedirs(view_dir)
    shutil.copy(os.path.join(SAMPLES, "fli", "MERCURY.FLI"), view_dir)
    convert = [run.fli2ozl, "-o", "MERC.ozl", "MERCURY.FLI"]
    view = [run.ozview, "--png", "png", "MERC.ozl"]
    run_timed(convert, cwd=view_dir)
    pngs = os.path.join(view_dir, "png")
    pairs = {"empty": [], "replacing": []}
    each = 3 if run.smoke else 20
    for _ in range(run.rounds):
        for case in pairs:
            for _ in range(each):
                if case == "empty" or not os.path.isdir(pngs):
                    shutil.rmtree(pngs, ignore_errors=True)
                    os.makedirs(pngs)
                c, _ = run_timed(convert, cwd=view_dir)
                v, _ = run_timed(view, cwd=view_dir)
                pairs[case].append((v, c))
    rss = peak_kib(view, cwd=view_dir)
    ratios = {case: median_ratio(ps) for case, ps in pairs.items()}
    table.add("ozview --png DIR MERC.ozl (the 30 records fli2ozl wrote from MERCURY.FLI): into an empty DIR / over "
              "its earlier output", "fli2ozl -o MERC.ozl MERCURY.FLI (the conversion that wrote it)",
              f"{statistics.median(p[0] for p in pairs['empty']) * 1e3:.1f} ms / "
              f"{statistics.median(p[0] for p in pairs['replacing']) * 1e3:.1f} ms, {rss / 1024:.1f} MiB",
              f"{statistics.median(p[1] for p in pairs['empty'] + pairs['replacing']) * 1e3:.1f} ms",
              "< 1.0", max(ratios.values()) < 1.0, f"ratio {ratios['empty']:.2f} / {ratios['replacing']:.2f}")


# The peer of the pcx2ozs row: the files it writes, of the same sizes, made in
# an empty directory (open, write, close each), timed inside the interpreter.
CREATE_FILES = ("import sys,time\nsz=[int(x) for x in sys.argv[1:]]\nt=time.perf_counter()\n"
                "for i,s in enumerate(sz):\n with open(f'S{i}.OZS','wb') as f: f.write(b'x'*s)\n"
                "print(time.perf_counter()-t)\n")


def pcx2ozs_times(run, count):
    """Medians of the whole run on a sheet of count sprites and of the file
    creation alone, and the run's peak memory. Every run is in a directory of
    its own, made just before it: ours with the sheet copied in a moment before
    (as when a script has just written the sheet), the file creation in an
    empty one. The directories stay until the rounds are over, so that no run
    follows the deletions of the round before it."""
    sheet = os.path.join(run.work, f"sheet{count}.pcx")
    sprite_sheet(sheet, count)
    made = []

    def fresh(kind, r, with_sheet):
        d = os.path.join(run.work, f"{kind}{count}_{r}")
        os.makedirs(d)
        made.append(d)
        if with_sheet:
            shutil.copyfile(sheet, os.path.join(d, "SHEET.PCX"))
        return d

    ours_argv = [run.pcx2ozs, "-o", "S", "SHEET.PCX"]
    # The sizes of the files ours writes, for the file creation, from a run of
    # its own before the timed ones.
    probe = fresh("probe", 0, True)
    run_timed(ours_argv, cwd=probe)
    sizes = [str(os.path.getsize(os.path.join(probe, f"S{i}.OZS"))) for i in range(count)]
    times, create = [], []
    for r in range(run.rounds):
        for side in ([0, 1] if r % 2 == 0 else [1, 0]):
            if side == 0:
                d = fresh("cut", r, True)
                times.append(run_timed(ours_argv, cwd=d)[0])
                produced = len(os.listdir(d)) - 1
                assert produced == count, (produced, count)
            else:
                c = subprocess.run([run.python, "-c", CREATE_FILES] + sizes, cwd=fresh("create", r, False),
                                   capture_output=True, text=True, check=True)
                create.append(float(c.stdout))
    peak = peak_kib(ours_argv, cwd=fresh("peak", 0, True))
    for d in made:
        shutil.rmtree(d)
    os.unlink(sheet)
    return statistics.median(times), statistics.median(create), peak


def pcx2ozs_row(run, table):
    """pcx2ozs on one sheet each of three sizes, four times the sprites each
    step: the whole run, the cost of a sprite between two sizes, and how the
    run grows (4.00 a step if linear)."""
    counts = [5, 20, 80] if run.smoke else [200, 800, 3200]
    measured = [pcx2ozs_times(run, c) for c in counts]
    runs = [m[0] for m in measured]
    per_file = [m[1] / c for m, c in zip(measured, counts)]
    steps = range(len(counts) - 1)
    per_sprite = [(runs[i + 1] - runs[i]) / (counts[i + 1] - counts[i]) for i in steps]
    beside = [per_sprite[i] - per_file[i + 1] for i in steps]
    sizes = " / ".join(str(c) for c in counts)
    step_names = " / ".join(f"{counts[i]}-{counts[i + 1]}" for i in steps)
    us = lambda xs: " / ".join(f"{x * 1e6:.1f}" for x in xs)  # noqa: E731
    table.add(f"pcx2ozs -o S SHEET.PCX (one sheet each of {sizes} framed sprites of {SPRITE[0]}x{SPRITE[1]}; "
              "each run in a new directory, the sheet copied in just before)",
              "none: file creation alone (open, write, close per file, the same sizes)",
              f"{' / '.join(f'{t * 1e3:.1f}' for t in runs)} ms; {us(per_sprite)} us per sprite ({step_names}), "
              f"{measured[-1][2] / 1024:.1f} MiB",
              f"{us(per_file)} us per file", "< 20 us per sprite beside file creation", beside[-1] < 20e-6,
              f"{us(beside)} us beside file creation; growth "
              f"{' / '.join(f'{runs[i + 1] / runs[i]:.2f}' for i in steps)} a step of 4x")


def zarnpack_cat_row(run, table):
    """zarnpack against cat, 1x and 4x. An archive holds at most 1000 members:
    1 GiB as 1000 files of 1 MiB."""
    scale = [(25, 1 << 16), (100, 1 << 16)] if run.smoke else [(250, 1 << 20), (1000, 1 << 20)]
    results = {}
    out = os.path.join(run.work, "OUT.OZW")
    for files, each in scale:
        d = os.path.join(run.work, f"pack{files}")
        names = member_dir(d, files, each)
        pairs = []
        for r in range(run.rounds):
            for first in ([0, 1] if r % 2 == 0 else [1, 0]):
                # Each run starts with nothing of the runs before it still
                # to be written back (their outputs are gone, the journal not).
                os.sync()
                if first == 0:
                    o, _ = run_timed([run.zarnpack, "-C", d, "-o", out])
                else:
                    with open(out, "wb") as f:
                        t, _ = run_timed(["cat"] + names, cwd=d, stdout=f)
                os.unlink(out)
            pairs.append((o, t))
        rss = peak_kib([run.zarnpack, "-C", d, "-o", out])
        os.unlink(out)
        results[files] = (median_ratio(pairs), statistics.median(p[0] for p in pairs),
                          statistics.median(p[1] for p in pairs), rss)
        shutil.rmtree(d)
    (f1, r1), (f4, r4) = sorted(results.items())
    total_mib = f4 * scale[1][1] // (1 << 20)
    table.add(f"zarnpack -C DIR -o OUT.OZW ({f4} files, {total_mib} MiB, page cache warm; {f1} files at 1x)",
              "cat FILES... > OUT",
              f"{r4[1] * 1e3:.0f} ms, {r4[3] / 1024:.1f} MiB (1x: {r1[3] / 1024:.1f} MiB)", f"{r4[2] * 1e3:.0f} ms",
              "<= 1.0, peak < 8 MiB flat", r4[0] <= 1.0 and r4[3] < 8192 and r4[3] - r1[3] < 1024,
              f"ratio {r4[0]:.2f} (1x {r1[0]:.2f}); time growth {r4[1] / r1[1]:.2f}")


def zarnpack_tar_row(run, table):
    """zarnpack against tar on 1000 empty files."""
    files = 50 if run.smoke else 1000
    d = os.path.join(run.work, "empty")
    member_dir(d, files, 0)
    out = os.path.join(run.work, "OUT.OZW")
    tar_out = os.path.join(run.work, "OUT.TAR")
    ours_argv = [run.zarnpack, "-C", d, "-o", out]
    tar_argv = ["tar", "cf", tar_out, "-C", d, "."]
    pairs = []
    for r in range(run.rounds):
        if r % 2 == 0:
            o, _ = run_timed(ours_argv)
            t, _ = run_timed(tar_argv)
        else:
            t, _ = run_timed(tar_argv)
            o, _ = run_timed(ours_argv)
        os.unlink(out)
        os.unlink(tar_out)
        pairs.append((o, t))
    ratio = median_ratio(pairs)
    table.add(f"zarnpack -C DIR -o OUT.OZW ({files} empty files)", "tar cf OUT.TAR -C DIR .",
              f"{statistics.median(p[0] for p in pairs) * 1e3:.1f} ms",
              f"{statistics.median(p[1] for p in pairs) * 1e3:.1f} ms", "<= 1.5", ratio <= 1.5, f"ratio {ratio:.2f}")
    shutil.rmtree(d)


def terminal_row(run, table):
    """A run in a terminal (tmux) against the same run headless."""
    if not shutil.which("tmux"):
        table.add("zarnpack in tmux against headless", "", "", "", "fixed < 10 ms; <= 1.05", None,
                  "tmux not installed")
        return
    fixed = {}
    sizes = [("small", 1, 100), ("large", 4, 1 << 20)] if run.smoke else [("small", 1, 100), ("large", 256, 2 << 20)]
    for label, files, each in sizes:
        d = os.path.join(run.work, f"term-{label}")
        member_dir(d, files, each)
        pairs = []
        lost = 0
        for r in range(run.rounds):
            for first in ([0, 1] if r % 2 == 0 else [1, 0]):
                for f in os.listdir(d):
                    if f.upper() == "BENCH.OZW":
                        os.unlink(os.path.join(d, f))
                os.sync()
                if first == 0:
                    tt = tmux_run(run.rows_bin, run.zarnpack, d, run.work)
                else:
                    hfile = os.path.join(run.work, "headless.time")
                    subprocess.run([run.rows_bin, "time", hfile, run.rows_bin, "zarnpack", d], check=True)
                    th = float(open(hfile).read()) / 1e6
            if tt is None:
                lost += 1
            else:
                pairs.append((tt, th))
        shutil.rmtree(d)
        fixed[label] = (pairs, lost)
    small, lost_s = fixed["small"]
    large, lost_l = fixed["large"]
    if not (small and large):
        table.add("zarnpack in tmux against headless", "", "", "", "fixed < 10 ms; <= 1.05", False,
                  "no run in tmux finished")
        return
    extra = statistics.median(a - b for a, b in small)
    ratio = median_ratio(large)
    table.add("zarnpack interactive in tmux 80x25 (each key typed when its prompt is up, the pauses taken off) "
              "against the same run headless (the keys scripted): 1 file, and 512 MiB in 256 files",
              "the same run on the headless machine (bench_rows zarnpack DIR)",
              f"{statistics.median(a for a, _ in small) * 1e3:.1f} ms / {statistics.median(a for a, _ in large) * 1e3:.0f} ms",
              f"{statistics.median(b for _, b in small) * 1e3:.1f} ms / {statistics.median(b for _, b in large) * 1e3:.0f} ms",
              "fixed cost < 10 ms; <= 1.05 on large work", extra < 0.010 and ratio <= 1.05,
              f"fixed {extra * 1e3:.1f} ms; ratio {ratio:.3f} on 512 MiB" +
              (f"; {lost_s + lost_l} runs lost their typed-ahead keys" if lost_s + lost_l else ""))
