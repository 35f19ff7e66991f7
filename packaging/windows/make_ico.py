#!/usr/bin/env python3
"""Packs the emblem's PNG renderings into windows/quellbrand.ico.

Each image is stored as a 32-bit PNG entry, which Windows Vista and later read directly.
Run from packaging/: python3 windows/make_ico.py
"""

import struct
import sys
from pathlib import Path

SIZES = (16, 24, 32, 48, 64, 256)
HERE = Path(__file__).resolve().parent
ICONS = HERE.parent / "linux" / "icons"


def png_size(data: bytes) -> tuple[int, int, int, int]:
    """Width, height, bit depth and colour type from the PNG's IHDR chunk."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG file")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    return width, height, depth, colour


def main() -> int:
    images = []
    for size in SIZES:
        data = (ICONS / f"quellbrand-{size}.png").read_bytes()
        width, height, depth, colour = png_size(data)
        # Colour type 6 with 8 bits a channel is RGBA: 32 bits a pixel.
        if (width, height, depth, colour) != (size, size, 8, 6):
            raise ValueError(f"quellbrand-{size}.png is not a {size}x{size} RGBA image")
        images.append((size, data))

    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    directory = b""
    for size, data in images:
        # A width or height of 256 is written as 0.
        side = 0 if size == 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    (HERE / "quellbrand.ico").write_bytes(header + directory + b"".join(d for _, d in images))
    return 0


if __name__ == "__main__":
    sys.exit(main())
