#!/usr/bin/env python3
"""Reads back what Windows itself takes from a built program's PE file.

  pe_check.py manifest <exe>        prints the application manifest (resource 24/1)
  pe_check.py check <exe> [--large-address-aware]
      fails unless the manifest asks for asInvoker, names the supported
      systems, per-monitor DPI awareness, long paths and common controls 6,
      and (with the flag) the file header marks the program large-address-aware

Only the standard library: the file is parsed here, not by a tool that would
have to be installed.
"""
import struct
import sys
import xml.etree.ElementTree as ET

RT_MANIFEST = 24
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020

SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


class PeError(Exception):
    pass


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PeError("not an MZ file")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        (self.machine, sections, _, _, _, opt_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        magic = struct.unpack_from("<H", data, opt)[0]
        dirs = opt + (96 if magic == 0x10B else 112)
        count = struct.unpack_from("<I", data, dirs - 4)[0]
        self.dirs = [struct.unpack_from("<II", data, dirs + 8 * i) for i in range(count)]
        self.sections = []
        table = opt + opt_size
        for i in range(sections):
            name, vsize, va, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((va, max(vsize, rsize), raw, rsize))

    def offset(self, rva):
        for va, size, raw, rsize in self.sections:
            if va <= rva < va + size:
                if rva - va >= rsize:
                    raise PeError("address %#x outside the file" % rva)
                return raw + rva - va
        raise PeError("address %#x in no section" % rva)

    def resource(self, type_id, name_id):
        """The bytes of the first language of resource type_id/name_id."""
        if len(self.dirs) < 3 or self.dirs[2][0] == 0:
            raise PeError("no resources")
        base = self.offset(self.dirs[2][0])

        def entries(table):
            named, ids = struct.unpack_from("<HH", self.data, table + 12)
            for i in range(named + ids):
                yield struct.unpack_from("<II", self.data, table + 16 + 8 * i)

        def find(table, wanted):
            for ident, target in entries(table):
                if wanted is None or (not ident & 0x80000000 and ident == wanted):
                    return target
            raise PeError("resource %s/%s missing" % (type_id, name_id))

        level = find(base, type_id)
        level = find(base + (level & 0x7FFFFFFF), name_id)
        leaf = find(base + (level & 0x7FFFFFFF), None)
        if leaf & 0x80000000:
            raise PeError("malformed resource directory")
        rva, size = struct.unpack_from("<II", self.data, base + leaf)
        start = self.offset(rva)
        return self.data[start:start + size]


def local(tag):
    return tag.rsplit("}", 1)[-1]


def check_manifest(text):
    """The faults of a manifest, as lines; empty when it says what it must."""
    faults = []
    root = ET.fromstring(text)
    by_tag = {}
    for el in root.iter():
        by_tag.setdefault(local(el.tag), []).append(el)
    levels = [el.get("level") for el in by_tag.get("requestedExecutionLevel", [])]
    if levels != ["asInvoker"]:
        faults.append("execution level %s, not asInvoker" % levels)
    ids = {el.get("Id", "").lower() for el in by_tag.get("supportedOS", [])}
    for guid, name in SUPPORTED_OS.items():
        if guid not in ids:
            faults.append("%s not among the supported systems" % name)
    awareness = [(el.text or "").replace(" ", "").split(",") for el in by_tag.get("dpiAwareness", [])]
    if not awareness or awareness[0][0] != "PerMonitorV2":
        faults.append("no per-monitor DPI awareness (dpiAwareness %s)" % awareness)
    aware = [(el.text or "").strip().lower() for el in by_tag.get("dpiAware", [])]
    if aware != ["true/pm"]:
        faults.append("dpiAware %s, not true/pm" % aware)
    if [(el.text or "").strip() for el in by_tag.get("longPathAware", [])] != ["true"]:
        faults.append("not long-path aware")
    controls = [el for el in by_tag.get("assemblyIdentity", [])
                if el.get("name") == "Microsoft.Windows.Common-Controls"]
    if not controls or not controls[0].get("version", "").startswith("6."):
        faults.append("no dependency on common controls 6")
    return faults


def main(argv):
    if len(argv) < 3 or argv[1] not in ("manifest", "check"):
        print(__doc__, file=sys.stderr)
        return 2
    path = argv[2]
    try:
        with open(path, "rb") as f:
            pe = PeFile(f.read())
        manifest = pe.resource(RT_MANIFEST, 1).decode("utf-8")
    except (PeError, OSError, struct.error, UnicodeDecodeError) as e:
        print("%s: %s" % (path, e), file=sys.stderr)
        return 1
    if argv[1] == "manifest":
        sys.stdout.write(manifest)
        return 0
    faults = check_manifest(manifest)
    if "--large-address-aware" in argv[3:] and not pe.characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE:
        faults.append("not large-address-aware")
    for fault in faults:
        print("%s: %s" % (path, fault), file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
