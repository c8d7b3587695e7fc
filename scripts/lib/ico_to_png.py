"""Writes each image of an icon file (32-bit BMP or PNG entries) as
<out>/<size>x<size>.png, for the hicolor theme of the Debian package.
Usage: ico_to_png.py <file.ico> <out folder>"""
import os
import struct
import sys
import zlib


def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(ico, out):
    data = open(ico, "rb").read()
    _, kind, count = struct.unpack("<HHH", data[:6])
    if kind != 1:
        raise SystemExit("%s: not an icon file" % ico)
    os.makedirs(out, exist_ok=True)
    for i in range(count):
        w, h, _, _, _, bpp, size, off = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        w, h = w or 256, h or 256
        image = data[off:off + size]
        if image.startswith(b"\x89PNG"):
            encoded = image
        else:
            hdr_size, bw, bh2, _, bits = struct.unpack("<IiiHH", image[:16])
            if bits != 32:
                raise SystemExit("%s: image %d has %d bits per pixel, only 32 are read" % (ico, i, bits))
            stride = bw * 4
            pixels = image[hdr_size:hdr_size + stride * bw]
            rows = []
            # Bottom-up BGRA rows become top-down RGBA.
            for y in range(bw - 1, -1, -1):
                row = bytearray(pixels[y * stride:(y + 1) * stride])
                row[0::4], row[2::4] = row[2::4], row[0::4]
                rows.append(bytes(row))
            encoded = png(bw, bw, rows)
        with open(os.path.join(out, "%dx%d.png" % (w, h)), "wb") as f:
            f.write(encoded)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
