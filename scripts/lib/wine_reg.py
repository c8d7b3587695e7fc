"""Text values of the registry of the wine prefix in WINEPREFIX, read from
`reg export`, which writes UTF-16: `reg query` prints in the OEM code page,
where a path named outside it turns into question marks.

As a program: wine_reg.py <wine64> <key> <value name> prints the data of
the value ("" names the default value) and ends with 1 when the key or the
value is absent or not text."""
import os
import re
import subprocess
import sys
import tempfile

QUOTED = r'"((?:[^"\\]|\\.)*)"'


def unescape(text):
    return re.sub(r"\\(.)", r"\1", text)


def reg_value(wine64, key, name):
    """The data of one text value (name "" for the default), or None."""
    fd, export = tempfile.mkstemp(prefix="nubrix-reg-", suffix=".reg")
    os.close(fd)
    try:
        out = subprocess.run([wine64, "reg", "export", key, "Z:" + export.replace("/", "\\"), "/y"],
                             capture_output=True, timeout=60)
        if out.returncode != 0:
            return None
        with open(export, encoding="utf-16") as f:
            text = f.read()
    except (OSError, UnicodeError):
        return None
    finally:
        os.remove(export)
    header = "[%s]" % key.replace("HKCU", "HKEY_CURRENT_USER", 1)
    inside = False
    for line in text.splitlines():
        if line.startswith("["):
            inside = line.lower() == header.lower()
            continue
        m = re.match(r"^(@|%s)=%s$" % (QUOTED, QUOTED), line) if inside else None
        if m and (name == "" if m.group(1) == "@" else unescape(m.group(2)) == name):
            return unescape(m.group(3))
    return None


if __name__ == "__main__":
    value = reg_value(sys.argv[1], sys.argv[2], sys.argv[3])
    if value is None:
        sys.exit(1)
    print(value)
