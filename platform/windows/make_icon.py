#!/usr/bin/env python3
"""Packs PNG images into a Windows icon file, each image as it stands (the
PNG form of icon entries that Windows reads since Vista).

    make_icon.py OUT.ico IMAGE.png...
"""

import struct
import sys


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise SystemExit("not a PNG image")
    return struct.unpack(">II", data[16:24])


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    images = []
    for path in argv[2:]:
        with open(path, "rb") as f:
            images.append(f.read())
    out = [struct.pack("<HHH", 0, 1, len(images))]
    offset = 6 + 16 * len(images)
    for data in images:
        width, height = png_size(data)
        # 0 stands for 256 in the one-byte fields.
        out.append(struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32,
                               len(data), offset))
        offset += len(data)
    with open(argv[1], "wb") as f:
        f.write(b"".join(out + images))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
