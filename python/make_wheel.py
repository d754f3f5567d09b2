#!/usr/bin/python3
"""Packs the Python package, as CMake installs it, into a wheel.

Usage: make_wheel.py STAGE OUTPUT-FOLDER
  STAGE: the prefix of `cmake --install BUILD --component python --prefix STAGE`,
         which holds zovwufzs/ (the Python files, the compiled module, the
         module it loads and the data library).
Prints the wheel's path. The wheel's tag comes from the compiled module's
file name (_zovwufzs.cpython-311-x86_64-linux-gnu.so: cp311-cp311-
linux_x86_64), its version from zovwufzs/_version.py.

Reproducible: the same files and SOURCE_DATE_EPOCH give the same bytes. The
entries are in name order with the dist-info last, each dated
SOURCE_DATE_EPOCH (UTC, at least 1980-01-01, as ZIP allows) with mode 644, or
755 for a file its owner may run, and compressed at one fixed level.
"""

import base64
import hashlib
import os
import re
import sys
import time
import zipfile

NAME = "zovwufzs"
SUMMARY = "US geography code functions (FIPS, postal codes, state names, ZIP codes) for Python, NumPy, pandas and Dask"
REQUIRES = ["numpy (>=1.21)", "pandas (>=1.3)"]
EXTRAS = {"dask": ["dask[dataframe] (>=2022.1)", "distributed (>=2022.1)"]}


def fail(text):
    print(f"make_wheel: {text}", file=sys.stderr)
    sys.exit(1)


def package_files(stage):
    """(name in the wheel, path) of every file under STAGE/zovwufzs, in name order."""
    root = os.path.join(stage, NAME)
    if not os.path.isdir(root):
        fail(f"{root} is not a folder: install the python component into {stage} first")
    files = []
    for folder, folders, names in os.walk(root):
        folders[:] = [f for f in folders if f != "__pycache__"]
        for name in names:
            path = os.path.join(folder, name)
            files.append((os.path.relpath(path, stage).replace(os.sep, "/"), path))
    return sorted(files)


def wheel_tag(files):
    for name, _ in files:
        match = re.fullmatch(rf"{NAME}/_zovwufzs\.cpython-(\d+)-(\w+)-linux-gnu\.so", name)
        if match:
            python = "cp" + match.group(1)
            return f"{python}-{python}-linux_{match.group(2)}"
    fail("no compiled module (zovwufzs/_zovwufzs.cpython-*-linux-gnu.so) in the stage")


def version(stage):
    with open(os.path.join(stage, NAME, "_version.py"), encoding="utf-8") as file:
        match = re.search(r'^version = "([^"]+)"$', file.read(), re.M)
    if not match:
        fail("no version in zovwufzs/_version.py")
    return match.group(1)


def metadata(version_text):
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {NAME}",
        f"Version: {version_text}",
        f"Summary: {SUMMARY}",
        "Requires-Python: >=3.11, <3.12",
    ]
    lines += [f"Requires-Dist: {r}" for r in REQUIRES]
    for extra, requirements in EXTRAS.items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f"Requires-Dist: {r} ; extra == '{extra}'" for r in requirements]
    return ("\n".join(lines) + "\n").encode()


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def main():
    if len(sys.argv) != 3:
        fail("usage: make_wheel.py STAGE OUTPUT-FOLDER")
    stage, output = sys.argv[1:]
    files = package_files(stage)
    tag = wheel_tag(files)
    version_text = version(stage)
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    date = time.gmtime(max(epoch, 315532800))[:6]  # ZIP dates start in 1980

    info = f"{NAME}-{version_text}.dist-info"
    entries = []
    for name, path in files:
        with open(path, "rb") as file:
            data = file.read()
        executable = os.stat(path).st_mode & 0o100
        entries.append((name, data, 0o755 if executable else 0o644))
    generated = [
        (f"{info}/METADATA", metadata(version_text)),
        (f"{info}/WHEEL", f"Wheel-Version: 1.0\nGenerator: {NAME} make_wheel.py\n"
                          f"Root-Is-Purelib: false\nTag: {tag}\n".encode()),
        (f"{info}/top_level.txt", f"{NAME}\n".encode()),
    ]
    entries += [(name, data, 0o644) for name, data in generated]
    record = "\n".join([record_line(name, data) for name, data, _ in entries] + [f"{info}/RECORD,,"]) + "\n"
    entries.append((f"{info}/RECORD", record.encode(), 0o644))

    os.makedirs(output, exist_ok=True)
    wheel = os.path.join(output, f"{NAME}-{version_text}-{tag}.whl")
    partial = wheel + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for name, data, mode in entries:
            entry = zipfile.ZipInfo(name, date_time=date)
            entry.create_system = 3  # Unix, so the mode below is read
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, data, compresslevel=9)
    os.replace(partial, wheel)
    print(wheel)


if __name__ == "__main__":
    main()
