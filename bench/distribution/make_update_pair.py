#!/usr/bin/env python3
"""Writes the next build of a generated game for the update benchmark.

   make_update_pair.py GAME NEXT KIND

KIND is "rename" (a fifth of the files get new names, nothing else),
"inplace" (one file in twenty, the largest among them, has 4 KiB in
its middle changed) or "move"
(the largest folder moves under another name). NEXT is made of hard links
to GAME wherever a file keeps its bytes. Prints the bytes whose content
changed. The same arguments give the same build.
"""
import os
import random
import shutil
import sys

game, nxt, kind = sys.argv[1], sys.argv[2], sys.argv[3]
rnd = random.Random(20270104)
shutil.rmtree(nxt, ignore_errors=True)
shutil.copytree(game, nxt, copy_function=os.link)
files = sorted(os.path.relpath(os.path.join(d, f), nxt) for d, _, fs in os.walk(nxt) for f in fs)
changed = 0
if kind == "rename":
    for rel in rnd.sample(files, len(files) // 5):
        base, ext = os.path.splitext(rel)
        os.rename(os.path.join(nxt, rel), os.path.join(nxt, base + "-renamed" + ext))
elif kind == "inplace":
    big = [f for f in files if os.path.getsize(os.path.join(nxt, f)) > 8192]
    largest = max(big, key=lambda f: os.path.getsize(os.path.join(nxt, f)))
    picked = rnd.sample([f for f in big if f != largest], len(files) // 20 - 1) + [largest]
    for rel in picked:
        path = os.path.join(nxt, rel)
        with open(path, "rb") as f:
            data = bytearray(f.read())
        os.unlink(path)  # the hard link keeps the old build's bytes
        mid = len(data) // 2
        data[mid:mid + 4096] = os.urandom(4096)
        with open(path, "wb") as f:
            f.write(data)
        changed += 4096
elif kind == "move":
    sizes = {}
    for rel in files:
        top = rel.split(os.sep)[0]
        if os.sep in rel:
            sizes[top] = sizes.get(top, 0) + os.path.getsize(os.path.join(nxt, rel))
    top = max(sizes, key=sizes.get)
    os.makedirs(os.path.join(nxt, "moved"))
    os.rename(os.path.join(nxt, top), os.path.join(nxt, "moved", top))
else:
    sys.exit("unknown kind " + kind)
print(changed)
