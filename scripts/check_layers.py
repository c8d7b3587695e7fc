#!/usr/bin/env python3
"""Holds every #include of the project to the libraries its target links.

Reads <build>/layer_map.tsv (written by CMake, see cmake/LayerMap.cmake) and
scans the sources and headers of every library and program under src/ and
tools/, and the project headers that tests and benchmarks include.

Rules:
  * A folder is a library: every library and program has a folder of its
    own under src/ or tools/ (a program may share its library's folder),
    and compiles only files of that folder. A project file belongs to the
    target that compiles it; any other file (a header, or the Windows twin
    name_win.cc of a name_linux.cc) to its folder's library, or to the
    program that compiles its twin.
  * A file may include headers of its own library and of the libraries its
    target links, directly or through their public links. Anything else runs
    up (or across) the layers and fails the check. Headers of a folder with
    no library yet (a component still to come, only its topics declared) are
    not held to a library.
  * Third-party headers need a direct link in the project's own libraries and
    programs: Boost only where Boost::headers is linked (src/net and the
    reference service's server), and likewise for JSON, OpenSSL, zstd,
    SQLite, c-ares and Qt. Tests and benchmarks may use what their libraries
    bring along, except Boost.

The README's layer diagram is the output of --diagram; the check fails when
the two differ.

Usage: check_layers.py <source-root> <build-dir> [--diagram]
"""
import collections
import os
import re
import sys

THIRD_PARTY = [
    # (include prefix, link names any one of which allows it)
    ("boost/", ("Boost::headers",)),
    ("nlohmann/", ("nlohmann_json::nlohmann_json",)),
    ("openssl/", ("OpenSSL::SSL", "OpenSSL::Crypto")),
    ("zstd.h", ("PkgConfig::ZSTD",)),
    ("sqlite3.h", ("SQLite::SQLite3",)),
    ("bzlib.h", ("BZip2::BZip2",)),
    ("ares", ("PkgConfig::CARES",)),
    ("divsufsort.h", ("PkgConfig::DIVSUFSORT",)),
    ("gtest/", ("GTest::gtest", "GTest::gmock", "GTest::gtest_main")),
    ("gmock/", ("GTest::gmock",)),
    ("benchmark/", ("benchmark::benchmark", "benchmark::benchmark_main")),
    ("Q", ("Qt6::Core", "Qt6::Gui", "Qt6::Widgets", "Qt6::Network")),
]
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
PROJECT_FOLDERS = ("src", "tools")


class Target:
    def __init__(self, name, kind, src_dir, sources, links):
        self.name = name
        self.kind = kind
        self.src_dir = src_dir
        self.sources = [os.path.normpath(os.path.join(src_dir, s)) for s in sources if s]
        self.links = [l for l in links if l]


def read_map(build_dir):
    targets = {}
    with open(os.path.join(build_dir, "layer_map.tsv"), encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 5 or parts[0].startswith("nubrix_pch_"):
                continue  # precompiled-header carriers compile no project file
            name, kind, src_dir, sources, links = parts
            targets[name] = Target(name, kind, src_dir, sources.split(","), links.split(","))
    return targets


def closure(targets, name, seen=None):
    """The target and every project library it links, directly or not."""
    seen = set() if seen is None else seen
    if name in seen or name not in targets:
        return seen
    seen.add(name)
    for dep in targets[name].links:
        closure(targets, dep, seen)
    return seen


def own_files(targets, root):
    """Maps each project file to its library or program, and lists the
    folders that break the one-library-per-folder rule."""
    owner = {}
    problems = []
    project = tuple(os.path.join(root, top) + os.sep for top in PROJECT_FOLDERS)
    folder_lib = {}
    for t in sorted(targets.values(), key=lambda t: t.name):
        if not t.src_dir.startswith(project):
            continue
        if t.kind.endswith("LIBRARY"):
            if t.src_dir in folder_lib:
                problems.append(f"{os.path.relpath(t.src_dir, root)}: holds two libraries, "
                                f"{folder_lib[t.src_dir]} and {t.name}; give each a folder")
            folder_lib.setdefault(t.src_dir, t.name)
        for s in t.sources:
            if not s.startswith(project):
                continue
            if os.path.dirname(s) != t.src_dir:
                problems.append(f"{os.path.relpath(s, root)}: compiled by {t.name}, "
                                f"whose folder is {os.path.relpath(t.src_dir, root)}")
            owner[s] = t.name

    def owner_of(path):
        if path in owner:
            return owner[path]
        # The twin of a file compiled on this system goes where it goes.
        for suffix in ("_win.cc", "_linux.cc"):
            if path.endswith(suffix):
                for other in ("_linux.cc", "_win.cc"):
                    twin = path[: -len(suffix)] + other
                    if twin != path and twin in owner:
                        return owner[twin]
        # None: a folder with no library yet, its component is still to come.
        return folder_lib.get(os.path.dirname(path))

    for top in PROJECT_FOLDERS:
        for dirpath, _, names in os.walk(os.path.join(root, top)):
            for n in sorted(names):
                path = os.path.join(dirpath, n)
                if n.endswith((".h", ".cc", ".inc")) and path not in owner:
                    t = owner_of(path)
                    if t is not None:
                        owner[path] = t
    return owner, owner_of, problems


def resolve(root, build_dir, including, name, extra_dirs):
    """The project file an include names, or None for a system header."""
    candidates = [os.path.join(os.path.dirname(including), name)]
    candidates += [os.path.join(root, top, name) for top in PROJECT_FOLDERS]
    candidates += [os.path.join(d, name) for d in extra_dirs]
    for c in candidates:
        if os.path.isfile(c):
            return os.path.normpath(c)
    generated = os.path.join(build_dir, "generated", name)
    if os.path.isfile(generated):
        # Generated headers belong to the folder they are generated for.
        return os.path.normpath(os.path.join(root, "src", name))
    return None


def third_party_links(name):
    for prefix, links in THIRD_PARTY:
        if name.startswith(prefix):
            return links
    return None


def check(root, build_dir):
    targets = read_map(build_dir)
    owner, owner_of, problems = own_files(targets, root)
    rel = lambda p: os.path.relpath(p, root)

    def check_file(path, target, allowed, direct_links):
        try:
            text = open(path, encoding="utf-8", errors="replace").read()
        except OSError:
            return
        for m in INCLUDE_RE.finditer(text):
            quote, name = m.group(1), m.group(2)
            line = text.count("\n", 0, m.start()) + 1
            if quote == '"':
                hit = resolve(root, build_dir, path, name, [])
                if hit is None:
                    if os.path.commonpath([path, os.path.join(root, "tests")]) != os.path.join(root, "tests"):
                        problems.append(f"{rel(path)}:{line}: \"{name}\" is not a project header")
                    continue
                if not hit.startswith(tuple(os.path.join(root, t) + os.sep for t in PROJECT_FOLDERS)):
                    continue  # test helpers
                want = owner_of(hit)
                if want is None:
                    continue  # a component still to come: nothing to link yet

                if want not in allowed:
                    problems.append(f"{rel(path)}:{line}: {target} includes \"{name}\" of {want}, "
                                    f"which it does not link")
            else:
                links = third_party_links(name)
                if links and not any(l in direct_links for l in links):
                    problems.append(f"{rel(path)}:{line}: {target} includes <{name}> "
                                    f"without linking {links[0]}")

    # Project files: each against its own target.
    for path, t in sorted(owner.items()):
        target = targets[t]
        check_file(path, t, closure(targets, t), set(target.links))
    # Tests and benchmarks: only their sources, against what they link.
    for t in targets.values():
        allowed = closure(targets, t.name)
        brought = {l for n in allowed for l in targets[n].links} - {"Boost::headers"}
        for s in t.sources:
            if owner.get(s) == t.name or not os.path.isfile(s):
                continue
            check_file(s, t.name, allowed, brought | set(t.links))
    return problems


def layers(root, build_dir):
    """The project libraries by layer, each by its folder: each sits one
    above the highest library it links."""
    targets = read_map(build_dir)
    project = tuple(os.path.join(root, top) for top in PROJECT_FOLDERS)
    # Libraries with project files (not generated ones such as Qt's resources).
    libs = {n: t for n, t in targets.items()
            if t.kind.endswith("LIBRARY") and any(s.startswith(project) for s in t.sources)}
    level = {}

    def lvl(n, stack=()):
        if n in level:
            return level[n]
        deps = [d for d in libs[n].links if d in libs and d not in stack]
        level[n] = 1 + max((lvl(d, stack + (n,)) for d in deps), default=-1)
        return level[n]

    for n in libs:
        lvl(n)
    rows = collections.defaultdict(list)
    for n, l in level.items():
        # Named by folder, which is the library's name too.
        folder = os.path.relpath(libs[n].src_dir, root)
        rows[l].append(folder.removeprefix("src" + os.sep))
    return [sorted(rows[l]) for l in sorted(rows)]


def diagram(root, build_dir):
    rows = layers(root, build_dir)
    return "".join(f"{i:2d}  " + "  ".join(row) + "\n" for i, row in reversed(list(enumerate(rows))))


README_MARK = "<!-- layers: scripts/check-layers.sh --diagram -->"


def readme_problems(root, build_dir):
    """The README's diagram is the fenced block after README_MARK."""
    text = open(os.path.join(root, "README.md"), encoding="utf-8").read()
    at = text.find(README_MARK)
    if at < 0:
        return [f"README.md: no layer diagram (a fenced block after {README_MARK})"]
    block = re.search(r"```[a-z]*\n(.*?)```", text[at:], re.S)
    if not block or block.group(1) != diagram(root, build_dir):
        return ["README.md: the layer diagram differs from the libraries' links; "
                "paste the output of scripts/check-layers.sh --diagram"]
    return []


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    root, build_dir = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    if "--diagram" in argv:
        print(diagram(root, build_dir), end="")
        return 0
    problems = check(root, build_dir)
    problems += readme_problems(root, build_dir)
    for p in problems:
        print(p)
    if problems:
        print(f"check-layers: {len(problems)} problem(s): an include outside the declared layers "
              "or a stale diagram", file=sys.stderr)
        return 1
    print("check-layers: every include stays within its target's declared libraries")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
