#!/usr/bin/env python3
"""Writes a generated game for the install and check benchmarks.

   make_game.py ROOT [TOTAL_MIB]
   make_game.py ROOT --small FILES

A few thousand small files in nested folders plus some large ones; or, with
--small, FILES files of 1 to 4 KiB, a hundred to a folder. Every other file
is compressible (16-symbol text, about half its size under Zstandard), the
rest is noise. The same arguments give the same game.
"""
import os
import random
import sys

root = sys.argv[1]
small = len(sys.argv) > 3 and sys.argv[2] == "--small"
total = 0 if small else int(sys.argv[2] if len(sys.argv) > 2 else 1024) << 20
rnd = random.Random(20261215)
# Maps every byte value onto 16 symbols: 4 bits of entropy per byte.
TEXT = bytes(b"etaoinshrdlucmfw"[i % 16] for i in range(256))


def blob(n, compressible):
    data = os.urandom(n)
    return data.translate(TEXT) if compressible else data


def put(rel, n, compressible):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = n
        while left:
            step = min(left, 8 << 20)
            f.write(blob(step, compressible))
            left -= step


if small:
    for i in range(int(sys.argv[3])):
        put("data/%03d/%02d/f%06d.bin" % (i // 1000, i // 100 % 10, i), rnd.randint(1 << 10, 4 << 10), i % 2 == 0)
    put("readme.txt", 0, True)
    sys.exit(0)

small_total = 0
for i in range(3000):
    n = rnd.randint(1, 64 << 10)
    put("assets/%02d/%02d/file%04d.dat" % (i % 23, i % 7, i), n, i % 2 == 0)
    small_total += n
large = 8
each = max(1, (total - small_total) // large)
for i in range(large):
    put("packs/pack%02d.pak" % i, each + rnd.randint(0, 1 << 20), i % 2 == 0)
put("readme.txt", 0, True)
