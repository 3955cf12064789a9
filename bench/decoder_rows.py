"""The decoders' rows, timed in process: the FLI player and the PCX loader
against the multimedia libraries' decoders and Pillow's, each row as open and
decode, and beside it the decoder alone over bytes already in memory.

On both sides the set-up a program does once comes before the timing (the
library's start, the interpreter's start and its imports, the decoder found and
opened); no file's format is found by probing (each is opened as what it is);
the same frames are decoded (the animation's frames up to the last one its
header counts: its ring frame is a way back to the start, not a frame of it)."""
import os
import statistics
import sys

from timing import pinned_pairs, median_ratio, run_value

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "tests", "data")
FLI_SAMPLES = ["ANN2.FLI", "BBALL.FLI", "a.fli", "MERCURY.FLI"]
PCX_SAMPLES = ["mysha.pcx", "allegro.pcx"]
RATIO = 0.2  # ours / the peer's time, each row's target


def add_pinned_row(run, table, work, peer, ours_argv, peer_argv):
    """A row of pinned pairs; marked as such where the peer is not installed
    or this build has no such job of ours."""
    target = f"<= {RATIO}"
    if peer_argv is None:
        ours = run_value(ours_argv)
        table.add(work, peer, "not measured" if ours is None else f"{ours:.1f} us", "", target, None,
                  "peer not installed")
        return
    pairs = pinned_pairs(ours_argv, peer_argv, run.pinned_rounds, run.cpus)
    theirs = statistics.median(p[1] for p in pairs)
    if pairs[0][0] is None:
        table.add(work, peer, "not in this build", f"{theirs:.1f} us", target, None,
                  "the engine has no decoder over bytes in memory")
        return
    ratio = median_ratio(pairs)
    table.add(work, peer, f"{statistics.median(p[0] for p in pairs):.1f} us", f"{theirs:.1f} us", target,
              ratio <= RATIO, f"ratio {ratio:.3f}")


def fli_rows(run, table):
    fli_dir = os.path.join(SAMPLES, "fli")
    for name in FLI_SAMPLES:
        jobs = run.jobs if name != "MERCURY.FLI" else max(1, run.jobs // 4)
        path = os.path.join(fli_dir, name)
        modes = [
            ("fli", f"FLI {name}: open and decode every frame (kt_openfli, kt_nextframe until kt_fliend)",
             "libavformat flic (named, not probed) + libavcodec flic over the same frames, the decoder "
             "opened before the timing (av_peer fli)"),
            ("fli-decode", f"FLI {name}: decode only (the player's chunk decoder over the frames in memory)",
             "libavcodec flic over the same frames' packets in memory (av_peer fli-decode)"),
        ]
        for mode, work, peer in modes:
            peer_argv = [run.av_peer, mode, path, str(jobs)] if run.have_av else None
            add_pinned_row(run, table, work, peer, [run.rows_bin, mode, fli_dir, name, str(jobs)], peer_argv)


def pcx_rows(run, table):
    pcx_dir = os.path.join(SAMPLES, "pcx")
    pil_peer = os.path.join(HERE, "pil_peer.py")
    for name in PCX_SAMPLES:
        path = os.path.join(pcx_dir, name)
        peers = [
            ("pcx", "Pillow PcxImageFile(f).load() (the plugin named, not probed; pil_peer.py pcx)",
             [run.python, pil_peer, "pcx", path, str(run.jobs)] if run.have_pil else None),
            ("pcx-decode", "Pillow's PCX decoder over the image data in memory (pil_peer.py pcx-decode)",
             [run.python, pil_peer, "pcx-decode", path, str(run.jobs)] if run.have_pil else None),
            ("pcx", "libavformat image2 (named, one file) + libavcodec pcx, the decoder opened before the "
             "timing (av_peer pcx)", [run.av_peer, "pcx", path, str(run.jobs)] if run.have_av else None),
            ("pcx-decode", "libavcodec pcx over the file's one packet in memory (av_peer pcx-decode)",
             [run.av_peer, "pcx-decode", path, str(run.jobs)] if run.have_av else None),
        ]
        for mode, peer, peer_argv in peers:
            work = (f"PCX {name} (320x200): open and decode (kt_loadpcx)" if mode == "pcx" else
                    f"PCX {name}: decode only (the loader's decoder over the file in memory, and its palette)")
            add_pinned_row(run, table, work, peer, [run.rows_bin, mode, pcx_dir, name, str(run.jobs)], peer_argv)


def decoder_rows(run, table):
    fli_rows(run, table)
    pcx_rows(run, table)


if __name__ == "__main__":
    sys.exit("decoder_rows.py is run through bench.py")
