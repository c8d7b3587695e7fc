#!/usr/bin/env python3
"""The foreground program of scripts/bench-io.sh: small random reads that
miss the page cache, each followed by a small write and an fsync, as a game
loading its data and saving its state would do, for SECONDS seconds.

   io_probe.py FILE SECONDS

Prints "ops N p50_ms X p99_ms Y max_ms Z". FILE is made (64 MiB) if missing.
"""
import mmap
import os
import random
import sys
import time

path, seconds = sys.argv[1], float(sys.argv[2])
size = 64 << 20
block = 4096
if not os.path.exists(path) or os.path.getsize(path) != size:
    with open(path, "wb") as f:
        for _ in range(size // (1 << 20)):
            f.write(os.urandom(1 << 20))
        f.flush()
        os.fsync(f.fileno())
fd = os.open(path, os.O_RDWR | os.O_DIRECT)
buf = mmap.mmap(-1, block)  # page-aligned, as O_DIRECT needs
rnd = random.Random(1)
lat = []
end = time.monotonic() + seconds
while time.monotonic() < end:
    t0 = time.perf_counter()
    os.preadv(fd, [buf], rnd.randrange(size // block) * block)
    os.pwritev(fd, [buf], rnd.randrange(size // block) * block)
    os.fsync(fd)
    lat.append(time.perf_counter() - t0)
    time.sleep(0.002)
os.close(fd)
lat.sort()
pick = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))] * 1000
print("ops %d p50_ms %.3f p99_ms %.3f max_ms %.3f" % (len(lat), pick(0.5), pick(0.99), lat[-1] * 1000))
