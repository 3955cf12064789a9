"""One interactive zarnpack run in a real terminal (tmux), timed from inside its
pane, for the row that sets the terminal's cost against the headless machine."""
import os
import select
import subprocess
import threading
import time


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
