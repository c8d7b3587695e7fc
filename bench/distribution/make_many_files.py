#!/usr/bin/env python3
"""Writes a generated game of many small files for the WAN benchmark.

   make_many_files.py ROOT [FILES]

FILES files (default 100000) of 64 bytes to 4 KiB in 20 x 50 folders;
every other file is compressible text, the rest noise, as in make_game.py.
The same arguments give the same game.
"""
import os
import random
import sys

root = sys.argv[1]
files = int(sys.argv[2] if len(sys.argv) > 2 else 100000)
rnd = random.Random(20270104)
TEXT = bytes(b"etaoinshrdlucmfw"[i % 16] for i in range(256))
made = set()
for i in range(files):
    folder = os.path.join(root, "data", "%02d" % (i % 20), "%02d" % (i // 20 % 50))
    if folder not in made:
        os.makedirs(folder, exist_ok=True)
        made.add(folder)
    data = rnd.randbytes(rnd.randint(64, 4096))
    if i % 2 == 0:
        data = data.translate(TEXT)
    with open(os.path.join(folder, "f%06d.dat" % i), "wb") as f:
        f.write(data)
