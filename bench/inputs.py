"""The benchmark's inputs that are made, not sampled: a long animation, sprite
sheets of a given number of sprites, directories of member files."""
import os
import struct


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


# The sheets' grid: 3200 cells of 4x5 pixels (80 across, 40 down), each a frame
# of 3x4 around a sprite of 1x2, the frames one pixel apart (frames must not
# touch). Every sheet uses the same cells from the top left, so that its
# sprites cost the same whatever their number.
SHEET_CELLS = (80, 40)
CELL = (4, 5)
SPRITE = (CELL[0] - 3, CELL[1] - 3)


def sprite_sheet(path, count):
    """count framed sprites in reading order on one 320x200 sheet."""
    across, down = SHEET_CELLS
    assert count <= across * down
    cw, ch = CELL
    px = bytearray(64000)
    for k in range(count):
        x0, y0 = (k % across) * cw, (k // across) * ch
        for x in range(cw - 1):
            px[y0 * 320 + x0 + x] = 255
            px[(y0 + ch - 2) * 320 + x0 + x] = 255
        for y in range(ch - 1):
            px[(y0 + y) * 320 + x0] = 255
            px[(y0 + y) * 320 + x0 + cw - 2] = 255
        for y in range(1, ch - 2):
            for x in range(1, cw - 2):
                px[(y0 + y) * 320 + x0 + x] = 1 + (x + y + k) % 200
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
