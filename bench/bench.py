"""The performance table: every row timed on the same inputs in one run, ours
and the peer alternating, the median of the per-round ratios. Run through
scripts/bench, which builds first.

  bench.py BUILD_DIR OUT_MD [--rounds N] [--smoke]

--smoke runs each row once on tiny inputs and checks only that everything runs.
"""
import argparse
import datetime
import os
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "tests", "data")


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
    `cpu` alone when one is given."""
    pin = None if cpu is None else (lambda: os.sched_setaffinity(0, {cpu}))
    r = subprocess.run(argv, capture_output=True, text=True, preexec_fn=pin)
    if r.returncode != 0:
        sys.exit(f"bench: {' '.join(argv)} failed: {r.stderr.strip()}")
    return float(r.stdout.split()[0])


# ---- inputs ----------------------------------------------------------------

def fli_frames(data):
    """The file header and the frame records (the ring frame last)."""
    frames = struct.unpack_from("<H", data, 6)[0]
    pos = 128
    records = []
    for _ in range(frames + 1):
        size = struct.unpack_from("<I", data, pos)[0]
        records.append(data[pos:pos + size])
        pos += size
    return data[:128], records


def repeated_fli(src, dst, total_frames):
    """The animation played over and over: its frames repeated up to
    total_frames, the ring frame between the repeats, and one ring frame last."""
    header, rec = fli_frames(open(src, "rb").read())
    n = len(rec) - 1
    assert total_frames % n == 0
    body = list(rec[:n])
    for _ in range(total_frames // n - 1):
        body.append(rec[n])        # back to frame 1
        body.extend(rec[1:n])
    body.append(rec[n])
    data = b"".join(body)
    header = bytearray(header)
    struct.pack_into("<IH", header, 0, 128 + len(data), 0xAF11)
    struct.pack_into("<H", header, 6, total_frames)
    open(dst, "wb").write(bytes(header) + data)


def encode_pcx(pixels, palette):
    """A 320x200 picture of 256 colours, version 5, run-length coded by rows."""
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, 8])
    struct.pack_into("<HHHHHH", header, 4, 0, 0, 319, 199, 72, 72)
    header[65] = 1
    struct.pack_into("<HH", header, 66, 320, 1)
    out = bytearray(header)
    for y in range(200):
        row = pixels[y * 320:(y + 1) * 320]
        x = 0
        while x < 320:
            c = row[x]
            n = 1
            while x + n < 320 and n < 63 and row[x + n] == c:
                n += 1
            if n > 1 or c >= 0xC0:
                out += bytes([0xC0 + n, c])
            else:
                out.append(c)
            x += n
    return bytes(out) + b"\x0c" + bytes(palette)


def sprite_sheet(path, count):
    """count framed sprites of 9x7 pixels, frames 11x9 on a 12x10 grid."""
    px = bytearray(64000)
    k = 0
    for gy in range(20):
        for gx in range(26):
            if k == count:
                break
            x0, y0 = gx * 12, gy * 10
            for x in range(11):
                px[y0 * 320 + x0 + x] = 255
                px[(y0 + 8) * 320 + x0 + x] = 255
            for y in range(9):
                px[(y0 + y) * 320 + x0] = 255
                px[(y0 + y) * 320 + x0 + 10] = 255
            for y in range(1, 8):
                for x in range(1, 10):
                    if (x * 7 + y * 3 + k) % 5:
                        px[(y0 + y) * 320 + x0 + x] = 1 + (x + y + k) % 200
            k += 1
    palette = [(i * 3 + j * 50) % 256 for i in range(256) for j in range(3)]
    open(path, "wb").write(encode_pcx(px, palette))


def member_dir(path, files, each_bytes):
    os.makedirs(path, exist_ok=True)
    block = os.urandom(min(each_bytes, 1 << 20)) if each_bytes else b""
    for i in range(files):
        with open(os.path.join(path, f"F{i:05d}.DAT"), "wb") as f:
            left = each_bytes
            while left > 0:
                f.write(block[:left])
                left -= len(block)
    # Written back before any timing: the files stay in the page cache, and the
    # writing back of what was just made does not fall into the runs timed.
    os.sync()
    return sorted(os.listdir(path))


def tmux_run(rows_bin, zarnpack, d, work, timeout=20.0, pause=0.03):
    """One interactive zarnpack run in DIR inside tmux (80x25): the wall time of
    the program alone in seconds, measured by its parent in the pane, less the
    pauses it spent waiting for keys; None when it did not finish. A control-mode
    client watches the pane's output; each key goes in `pause` seconds after its
    prompt is up (a message box clears the keys typed before it waits)."""
    tmux_run.calls = getattr(tmux_run, "calls", 0) + 1
    sock = "ozbench%d-%d" % (os.getpid(), tmux_run.calls)  # a server of its own each time
    go = os.path.join(work, "tmux.go")
    out = os.path.join(work, "tmux.time")
    for f in (go, out):
        if os.path.exists(f):
            os.unlink(f)
    tm = ["tmux", "-L", sock, "-f", "/dev/null"]
    client = None
    try:
        # When the program has ended, the pane's shell says so: the run is not
        # watched for meanwhile, so nothing here takes processor time from it.
        cmd = (f"stty raw -echo; while [ ! -e {go} ]; do sleep 0.001; done; "
               f"{rows_bin} time {out} {zarnpack}; tmux -L {sock} wait-for -S done")
        subprocess.run(tm + ["new-session", "-d", "-s", "run", "-x", "80", "-y", "25", "-c", d, cmd], check=True)
        client = subprocess.Popen(tm + ["-C", "attach", "-t", "run"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        open(go, "w").close()
        t0 = time.perf_counter()
        fd = client.stdout.fileno()
        pending = [b""]

        def next_line():
            # A line of the client's output, or None once the time is up: the
            # wait never outlasts the timeout, whether output comes or not.
            while b"\n" not in pending[0]:
                left = timeout - (time.perf_counter() - t0)
                if left <= 0 or not select.select([fd], [], [], left)[0]:
                    return None
                chunk = os.read(fd, 65536)
                if not chunk:
                    return None
                pending[0] += chunk
            line, pending[0] = pending[0].split(b"\n", 1)
            return line + b"\n"

        seen = b""
        for prompt, keys in [(b"Using WAD", b"' '"), (b"Enter WAD", b"BENCH Enter Enter")]:
            while prompt not in seen:
                line = next_line()
                if line is None:
                    return None
                if line.startswith(b"%output"):
                    seen = seen[-200:] + line
            seen = b""
            time.sleep(pause)
            client.stdin.write(b"send-keys -t run " + keys + b"\n")
            client.stdin.flush()
        # The client's output is read on, or tmux would hold the pane's output back.
        drain = threading.Thread(target=lambda: [None for _ in iter(lambda: os.read(fd, 65536), b"")], daemon=True)
        drain.start()
        left = timeout - (time.perf_counter() - t0)
        try:
            subprocess.run(tm + ["wait-for", "done"], timeout=max(left, 0.1), check=True)
        except subprocess.TimeoutExpired:
            return None
        if os.path.exists(out) and os.path.getsize(out) > 0:
            return float(open(out).read()) / 1e6 - 2 * pause
        return None
    except (subprocess.CalledProcessError, OSError, ValueError):
        return None
    finally:
        if client is not None:
            client.kill()
            client.wait()
        subprocess.run(tm + ["kill-server"], capture_output=True)


# ---- the table -------------------------------------------------------------

class Table:
    def __init__(self):
        self.rows = []

    def add(self, work, peer, ours, theirs, target, met, note=""):
        self.rows.append((work, peer, ours, theirs, target, "yes" if met else "NO", note))


def median_ratio(pairs):
    return statistics.median(a / b for a, b in pairs)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("out")
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--smoke", action="store_true")
    args = ap.parse_args()
    smoke = args.smoke
    rounds = 1 if smoke else max(5, args.rounds)
    b = os.path.abspath(args.build)
    rows_bin = os.path.join(b, "bench", "bench_rows")
    av_peer = os.path.join(b, "bench", "av_peer")
    zarnpack = os.path.join(b, "tools", "zarnpack", "zarnpack")
    pcx2ozs = os.path.join(b, "tools", "converters", "pcx2ozs")
    fli2ozl = os.path.join(b, "tools", "converters", "fli2ozl")
    have_av = os.path.exists(av_peer)
    python = "/usr/bin/python3"
    try:
        subprocess.run([python, "-c", "import PIL"], check=True, capture_output=True)
        have_pil = True
    except (OSError, subprocess.CalledProcessError):
        have_pil = False
    have_ffmpeg = shutil.which("ffmpeg") is not None
    table = Table()
    work = tempfile.mkdtemp(prefix="ozbench.")
    jobs = 3 if smoke else 200  # timed jobs per in-process measurement
    try:
        # -- the decoders, in process ---------------------------------------
        # Each pair runs on one processor, and the rounds go through all of them:
        # the processors of a shared machine do not all run at one speed.
        cpus = sorted(os.sched_getaffinity(0))
        pinned_rounds = rounds if smoke else max(rounds, len(cpus))
        fli_dir = os.path.join(SAMPLES, "fli")
        for name in ["ANN2.FLI", "BBALL.FLI", "a.fli", "MERCURY.FLI"]:
            n = jobs if name != "MERCURY.FLI" else max(1, jobs // 4)
            pairs = []
            for r in range(pinned_rounds):
                if not have_av:
                    break
                cpu = cpus[r % len(cpus)]
                if r % 2 == 0:
                    ours = run_value([rows_bin, "fli", fli_dir, name, str(n)], cpu)
                    theirs = run_value([av_peer, "fli", os.path.join(fli_dir, name), str(n)], cpu)
                else:
                    theirs = run_value([av_peer, "fli", os.path.join(fli_dir, name), str(n)], cpu)
                    ours = run_value([rows_bin, "fli", fli_dir, name, str(n)], cpu)
                pairs.append((ours, theirs))
            if not have_av:
                run_value([rows_bin, "fli", fli_dir, name, str(n)])
                table.add(f"FLI {name}: open, read, decode every frame", "libavcodec flic (not built)", "", "", "<= 0.2", False, "libavcodec-dev missing")
                continue
            ratio = median_ratio(pairs)
            table.add(f"FLI {name}: kt_openfli + kt_nextframe over every frame",
                      "libavformat open + libavcodec flic, every packet decoded (av_peer fli)",
                      f"{statistics.median(p[0] for p in pairs):.1f} us", f"{statistics.median(p[1] for p in pairs):.1f} us",
                      "<= 0.2", ratio <= 0.2, f"ratio {ratio:.3f}")

        pcx_dir = os.path.join(SAMPLES, "pcx")
        pcx = "mysha.pcx"
        pil_code = ("import sys,time\nfrom PIL import Image\nn=int(sys.argv[2])\nfor _ in range(max(1,n//10)):\n"
                    " Image.open(sys.argv[1]).load()\nts=[]\nfor _ in range(n):\n t=time.perf_counter()\n"
                    " Image.open(sys.argv[1]).load()\n ts.append(time.perf_counter()-t)\nts.sort()\n"
                    "print(ts[len(ts)//2]*1e6)\n")
        for peer, ok in [("pil", have_pil), ("av", have_av)]:
            if not ok:
                run_value([rows_bin, "pcx", pcx_dir, pcx, str(jobs)])
                table.add(f"PCX {pcx}: kt_loadpcx", peer + " (missing)", "", "", "<= 0.2", False, "peer missing")
                continue
            pairs = []
            for r in range(pinned_rounds):
                peer_argv = ([python, "-c", pil_code, os.path.join(pcx_dir, pcx), str(jobs)] if peer == "pil"
                             else [av_peer, "pcx", os.path.join(pcx_dir, pcx), str(jobs)])
                ours_argv = [rows_bin, "pcx", pcx_dir, pcx, str(jobs)]
                cpu = cpus[r % len(cpus)]
                if r % 2 == 0:
                    o = run_value(ours_argv, cpu); t = run_value(peer_argv, cpu)
                else:
                    t = run_value(peer_argv, cpu); o = run_value(ours_argv, cpu)
                pairs.append((o, t))
            ratio = median_ratio(pairs)
            table.add(f"PCX {pcx} (320x200): kt_loadpcx",
                      "Pillow Image.open(f).load()" if peer == "pil" else "libavformat image2 + libavcodec pcx (av_peer pcx)",
                      f"{statistics.median(p[0] for p in pairs):.1f} us", f"{statistics.median(p[1] for p in pairs):.1f} us",
                      "<= 0.2", ratio <= 0.2, f"ratio {ratio:.3f}")

        # -- fli2ozl, batch -------------------------------------------------
        frames = 60 if smoke else 1200
        anim_dir = os.path.join(work, "anim")
        os.makedirs(anim_dir)
        anim = os.path.join(anim_dir, "LONG.FLI")
        repeated_fli(os.path.join(fli_dir, "MERCURY.FLI"), anim, frames)
        pairs = []
        rss = 0
        ff = ["ffmpeg", "-nostdin", "-v", "error", "-i", anim, "-f", "rawvideo", "-pix_fmt", "pal8", "-y", "/dev/null"]
        for r in range(rounds):
            ours_argv = [fli2ozl, "-o", "OUT.OZL", "LONG.FLI"]
            if r % 2 == 0:
                o, m = run_timed(ours_argv, cwd=anim_dir); t, _ = run_timed(ff) if have_ffmpeg else (o, 0)
            else:
                t, _ = run_timed(ff) if have_ffmpeg else (1, 0); o, m = run_timed(ours_argv, cwd=anim_dir)
            rss = max(rss, m)
            pairs.append((o, t))
        rss = peak_kib([fli2ozl, "-o", "OUT.OZL", "LONG.FLI"], cwd=anim_dir)
        ratio = median_ratio(pairs)
        table.add(f"fli2ozl -o OUT.OZL LONG.FLI ({frames} frames, MERCURY repeated)",
                  "ffmpeg -i LONG.FLI -f rawvideo -pix_fmt pal8 -y /dev/null",
                  f"{statistics.median(p[0] for p in pairs) * 1e3:.1f} ms, {rss / 1024:.1f} MiB",
                  f"{statistics.median(p[1] for p in pairs) * 1e3:.1f} ms", "<= 1.5", have_ffmpeg and ratio <= 1.5,
                  f"ratio {ratio:.2f}")

        # -- ozview --png against the conversion that wrote the library ------
        # Pairs of whole runs, the conversion and ozview in turn: ozview into an
        # empty directory (emptied before each run, not timed) and over the files
        # of its previous run.
        ozview = os.path.join(b, "tools", "ozview", "ozview")
        view_dir = os.path.join(work, "view")
        os.makedirs(view_dir)
        shutil.copy(os.path.join(fli_dir, "MERCURY.FLI"), view_dir)
        convert = [fli2ozl, "-o", "MERC.ozl", "MERCURY.FLI"]
        run_timed(convert, cwd=view_dir)
        pngs = os.path.join(view_dir, "png")
        pairs = {"empty": [], "replacing": []}
        each = 3 if smoke else 20
        for r in range(rounds):
            for case in pairs:
                for _ in range(each):
                    if case == "empty" or not os.path.isdir(pngs):
                        shutil.rmtree(pngs, ignore_errors=True)
                        os.makedirs(pngs)
                    c, _ = run_timed(convert, cwd=view_dir)
                    v, _ = run_timed([ozview, "--png", "png", "MERC.ozl"], cwd=view_dir)
                    pairs[case].append((v, c))
        rss = peak_kib([ozview, "--png", "png", "MERC.ozl"], cwd=view_dir)
        ratios = {case: median_ratio(ps) for case, ps in pairs.items()}
        table.add("ozview --png DIR MERC.ozl (the 30 records fli2ozl wrote from MERCURY.FLI): into an empty DIR / over its earlier output",
                  "fli2ozl -o MERC.ozl MERCURY.FLI (the conversion that wrote it)",
                  f"{statistics.median(p[0] for p in pairs['empty']) * 1e3:.1f} ms / "
                  f"{statistics.median(p[0] for p in pairs['replacing']) * 1e3:.1f} ms, {rss / 1024:.1f} MiB",
                  f"{statistics.median(p[1] for p in pairs['empty'] + pairs['replacing']) * 1e3:.1f} ms",
                  "< 1.0", max(ratios.values()) < 1.0,
                  f"ratio {ratios['empty']:.2f} / {ratios['replacing']:.2f}")

        # -- pcx2ozs, batch: time per sprite at 1x and 4x ---------------------
        # Every round runs both sides in directories of their own, made before the
        # round (so that neither follows the deletions of the round before it):
        # ours beside a copy of the sheet, the file creation in an empty one.
        per = {}
        for count in ([5, 20] if smoke else [125, 500]):
            sheet = os.path.join(work, f"sheet{count}.pcx")
            sprite_sheet(sheet, count)
            sizes = None
            times = []
            create = []
            code = ("import os,sys,time\nsz=[int(x) for x in sys.argv[1:]]\nt=time.perf_counter()\n"
                    "for i,s in enumerate(sz):\n with open(f'S{i}.OZS','wb') as f: f.write(b'x'*s)\n"
                    "print(time.perf_counter()-t)\n")
            dirs = []
            for r in range(rounds + 1):
                d = os.path.join(work, f"cut{count}_{r}")
                cd = os.path.join(work, f"create{count}_{r}")
                os.makedirs(d)
                os.makedirs(cd)
                shutil.copyfile(sheet, os.path.join(d, "SHEET.PCX"))
                dirs.append((d, cd))
            time.sleep(0.1)  # the new directories are settled, as a build's are
            for r in range(rounds):
                d, cd = dirs[r]
                if sizes is None:
                    # The sizes of the files ours writes, for the file creation.
                    probe = dirs[rounds][0]
                    run_timed([pcx2ozs, "-o", "S", "SHEET.PCX"], cwd=probe)
                    sizes = [os.path.getsize(os.path.join(probe, f"S{i}.OZS")) for i in range(count)]
                    shutil.rmtree(probe)
                    shutil.rmtree(dirs[rounds][1])
                    time.sleep(0.05)
                sides = [0, 1] if r % 2 == 0 else [1, 0]
                for side in sides:
                    if side == 0:
                        o, m = run_timed([pcx2ozs, "-o", "S", "SHEET.PCX"], cwd=d)
                        times.append(o)
                        produced = len(os.listdir(d)) - 1
                        assert produced == count, (produced, count)
                    else:
                        c = subprocess.run([python, "-c", code] + [str(s) for s in sizes], cwd=cd, capture_output=True,
                                           text=True, check=True)
                        create.append(float(c.stdout))
            m = peak_kib([pcx2ozs, "-o", "S", "SHEET.PCX"], cwd=dirs[0][0])
            for d, cd in dirs[:rounds]:
                shutil.rmtree(d)
                shutil.rmtree(cd)
            os.unlink(sheet)
            per[count] = (statistics.median(times), statistics.median(create), m)
        (c1, (t1, cr1, m1)), (c4, (t4, cr4, m4)) = sorted(per.items())
        marginal = (t4 - t1) / (c4 - c1)
        creation = cr4 / c4
        beside = marginal - creation
        table.add(f"pcx2ozs -o S SHEET.PCX ({c4} sprites of 9x7; {c1} at 1x)", "none: file creation alone (open, write, close per file)",
                  f"{marginal * 1e6:.1f} us per sprite, {m4 / 1024:.1f} MiB", f"{creation * 1e6:.1f} us per file",
                  "< 20 us per sprite beside file creation", beside < 20e-6,
                  f"{beside * 1e6:.1f} us beside; whole run {t1 * 1e3:.1f} ms at 1x, {t4 * 1e3:.1f} ms at 4x, growth {t4 / t1:.2f}")

        # -- zarnpack against cat, 1x and 4x ---------------------------------
        # An archive holds at most 1000 members: 1 GiB as 1000 files of 1 MiB.
        scale = [(25, 1 << 16), (100, 1 << 16)] if smoke else [(250, 1 << 20), (1000, 1 << 20)]
        results = {}
        for files, each in scale:
            d = os.path.join(work, f"pack{files}")
            names = member_dir(d, files, each)
            out = os.path.join(work, "OUT.OZW")
            pairs = []
            rss = 0
            for r in range(rounds):
                for first in ([0, 1] if r % 2 == 0 else [1, 0]):
                    # Each run starts with nothing of the runs before it still
                    # to be written back (their outputs are gone, the journal not).
                    os.sync()
                    if first == 0:
                        o, m = run_timed([zarnpack, "-C", d, "-o", out])
                        os.unlink(out)
                        rss = max(rss, m)
                    else:
                        with open(out, "wb") as f:
                            t, _ = run_timed(["cat"] + names, cwd=d, stdout=f)
                        os.unlink(out)
                pairs.append((o, t))
            rss = peak_kib([zarnpack, "-C", d, "-o", out])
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

        # -- zarnpack against tar, 1000 empty files ---------------------------
        files = 50 if smoke else 1000
        d = os.path.join(work, "empty")
        names = member_dir(d, files, 0)
        out = os.path.join(work, "OUT.OZW")
        tar_out = os.path.join(work, "OUT.TAR")
        pairs = []
        for r in range(rounds):
            ours_argv = [zarnpack, "-C", d, "-o", out]
            tar_argv = ["tar", "cf", tar_out, "-C", d, "."]
            if r % 2 == 0:
                o, _ = run_timed(ours_argv); t, _ = run_timed(tar_argv)
            else:
                t, _ = run_timed(tar_argv); o, _ = run_timed(ours_argv)
            os.unlink(out)
            os.unlink(tar_out)
            pairs.append((o, t))
        ratio = median_ratio(pairs)
        table.add(f"zarnpack -C DIR -o OUT.OZW ({files} empty files)", "tar cf OUT.TAR -C DIR .",
                  f"{statistics.median(p[0] for p in pairs) * 1e3:.1f} ms", f"{statistics.median(p[1] for p in pairs) * 1e3:.1f} ms",
                  "<= 1.5", ratio <= 1.5, f"ratio {ratio:.2f}")
        shutil.rmtree(d)

        # -- a run in a terminal (tmux) against the same run headless ---------
        if shutil.which("tmux"):
            fixed = {}
            for label, files, each in ([("small", 1, 100), ("large", 4, 1 << 20)] if smoke else
                                       [("small", 1, 100), ("large", 256, 2 << 20)]):
                d = os.path.join(work, f"term-{label}")
                member_dir(d, files, each)
                pairs = []
                lost = 0
                for r in range(rounds):
                    archive = os.path.join(d, "BENCH.OZW")
                    for first in ([0, 1] if r % 2 == 0 else [1, 0]):
                        for f in os.listdir(d):
                            if f.upper() == "BENCH.OZW":
                                os.unlink(os.path.join(d, f))
                        os.sync()
                        if first == 0:
                            tt = tmux_run(rows_bin, zarnpack, d, work)
                        else:
                            hfile = os.path.join(work, "headless.time")
                            subprocess.run([rows_bin, "time", hfile, rows_bin, "zarnpack", d], check=True)
                            th = float(open(hfile).read()) / 1e6
                    if tt is None:
                        lost += 1
                    else:
                        pairs.append((tt, th))
                shutil.rmtree(d)
                fixed[label] = (pairs, lost)
            small, lost_s = fixed["small"]
            large, lost_l = fixed["large"]
            if small and large:
                extra = statistics.median(a - b for a, b in small)
                ratio = median_ratio(large)
                table.add("zarnpack interactive in tmux 80x25 (each key typed when its prompt is up, the pauses taken off) against the same run headless "
                          "(the keys scripted): 1 file, and 512 MiB in 256 files",
                          "the same run on the headless machine (bench_rows zarnpack DIR)",
                          f"{statistics.median(a for a, _ in small) * 1e3:.1f} ms / {statistics.median(a for a, _ in large) * 1e3:.0f} ms",
                          f"{statistics.median(b for _, b in small) * 1e3:.1f} ms / {statistics.median(b for _, b in large) * 1e3:.0f} ms",
                          "fixed cost < 10 ms; <= 1.05 on large work", extra < 0.010 and ratio <= 1.05,
                          f"fixed {extra * 1e3:.1f} ms; ratio {ratio:.3f} on 512 MiB" +
                          (f"; {lost_s + lost_l} runs lost their typed-ahead keys" if lost_s + lost_l else ""))
            else:
                table.add("zarnpack in tmux against headless", "", "", "", "fixed < 10 ms; <= 1.05", False,
                          "no run in tmux finished")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if smoke:
        print(f"bench --smoke: {len(table.rows)} rows ran")
        return 0
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    lines = [
        "# Benchmark results",
        "",
        f"One run of `bash scripts/bench` on {now}; {os.cpu_count()} cores; {rounds} rounds, ours and the peer",
        "alternating, the median of the per-round ratios (ours / peer). In-process rows: the median of "
        f"{jobs} jobs per round in each process, each round's pair on one processor and the rounds "
        f"through all {len(cpus)} ({pinned_rounds} rounds). Peak memory is the largest max RSS of our runs.",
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
    if os.path.exists(args.out):
        old = open(args.out).read()
        at = old.find("\n## ")
        if at >= 0:
            kept = "\n" + old[at + 1:]
    with open(args.out, "w") as f:
        f.write(text + kept)
    return 0


if __name__ == "__main__":
    sys.exit(main())
