#!/usr/bin/env python3
"""Writes OLD and NEW, a pair of files of SIZE MiB shaped like two builds of
a game data file: stretches of incompressible and of repetitive data, where
the newer one has scattered byte edits, a few inserted and deleted stretches
and some regions rewritten."""
import random
import sys

old_path, new_path, mib = sys.argv[1], sys.argv[2], int(sys.argv[3])
rnd = random.Random(20261215)
size = mib << 20
parts = []
total = 0
while total < size:
    n = rnd.randint(16 << 10, 512 << 10)
    if rnd.random() < 0.6:
        block = rnd.randbytes(n)
    else:
        word = b"mesh %d vertex %d;" % (rnd.randint(0, 999), rnd.randint(0, 99999))
        block = (word * (n // len(word) + 1))[:n]
    parts.append(block)
    total += n
old = b"".join(parts)[:size]
with open(old_path, "wb") as f:
    f.write(old)

new = bytearray(old)
for _ in range(size // 4096):  # scattered edits, as a recompiled file has
    i = rnd.randrange(len(new))
    new[i] = (new[i] + rnd.randint(1, 255)) & 0xFF
for _ in range(40):  # rewritten regions
    i = rnd.randrange(len(new) - (64 << 10))
    n = rnd.randint(4 << 10, 64 << 10)
    new[i:i + n] = rnd.randbytes(n)
out = bytes(new)
for _ in range(20):  # inserted and deleted stretches
    i = rnd.randrange(len(out))
    if rnd.random() < 0.5:
        out = out[:i] + rnd.randbytes(rnd.randint(1 << 10, 128 << 10)) + out[i:]
    else:
        out = out[:i] + out[i + rnd.randint(1 << 10, 128 << 10):]
with open(new_path, "wb") as f:
    f.write(out)
