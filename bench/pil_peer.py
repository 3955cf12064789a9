"""The Pillow peer of bench_rows' picture jobs, in process.

  pil_peer.py pcx FILE JOBS          the picture opened as PCX (its plugin named,
                                     not found by trying the formats) and loaded
  pil_peer.py pcx-decode FILE JOBS   Pillow's PCX decoder alone over the image data,
                                     read into memory before the timing, into an
                                     image made before it (a decoder decodes one
                                     image: each job makes its own, as load() does)

The interpreter's start and the imports come before the timing. Prints the
median of JOBS timed jobs in microseconds, after a tenth of JOBS untimed ones,
as bench_rows does.
"""
import sys
import time

from PIL import Image, PcxImagePlugin


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("pcx", "pcx-decode"):
        sys.exit("usage: pil_peer.py pcx|pcx-decode FILE JOBS")
    what, path, jobs = sys.argv[1], sys.argv[2], max(1, int(sys.argv[3]))
    if what == "pcx":
        def job():
            PcxImagePlugin.PcxImageFile(path).load()
    else:
        im = PcxImagePlugin.PcxImageFile(path)
        (codec, extents, offset, args), = im.tile
        with open(path, "rb") as f:
            data = f.read()[offset:]
        target = Image.core.new(im.mode, im.size)

        def job():
            decoder = Image._getdecoder(im.mode, codec, args, im.decoderconfig)
            decoder.setimage(target, extents)
            consumed, error = decoder.decode(data)
            if consumed >= 0 or error < 0:  # it wants more data, or it failed
                sys.exit(f"pil_peer: {path} did not decode")
    for _ in range(max(1, jobs // 10)):
        job()
    times = []
    for _ in range(jobs):
        t0 = time.perf_counter()
        job()
        times.append(time.perf_counter() - t0)
    times.sort()
    print(f"{times[len(times) // 2] * 1e6:.3f}")


if __name__ == "__main__":
    main()
