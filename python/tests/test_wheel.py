"""The wheel: packed from the build's python install component by
make_wheel.py, reproducible, and installed offline by pip into a fresh
virtual environment, where it answers from an unrelated folder with the
module and the data library inside it."""

import base64
import csv
import hashlib
import io
import os
import subprocess
import sys
import zipfile

import pytest

WHEEL_NAME = "zovwufzs-1.0.0-cp311-cp311-linux_x86_64.whl"


def run(arguments, **options):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "ZOV_PYTHON_SITE")}
    env.update(options.pop("env", {}))
    done = subprocess.run(arguments, capture_output=True, text=True, env=env, timeout=600, **options)
    assert done.returncode == 0, f"{arguments[0]}: {done.stdout}{done.stderr}"
    return done.stdout


@pytest.fixture(scope="module")
def wheels(tmp_path_factory):
    """The wheel packed twice from one install, into two folders."""
    work = tmp_path_factory.mktemp("wheel")
    stage = work / "stage"
    run([os.environ["ZOV_CMAKE"], "--install", os.environ["ZOV_BUILD"], "--component", "python",
         "--prefix", str(stage)])
    paths = []
    for folder in ("first", "second"):
        out = run([sys.executable, os.environ["ZOV_MAKE_WHEEL"], str(stage), str(work / folder)],
                  env={"SOURCE_DATE_EPOCH": "1700000000"})
        paths.append(out.strip())
    return paths


def test_wheel_is_named_and_reproducible(wheels):
    first, second = wheels
    assert os.path.basename(first) == WHEEL_NAME
    assert open(first, "rb").read() == open(second, "rb").read()


def test_wheel_contents_and_record(wheels):
    with zipfile.ZipFile(wheels[0]) as archive:
        names = archive.namelist()
        for name in ["zovwufzs/__init__.py", "zovwufzs/_accessor.py", "zovwufzs/_version.py",
                     "zovwufzs/_zovwufzs.cpython-311-x86_64-linux-gnu.so", "zovwufzs/libzovwufzs.so",
                     "zovwufzs/data/ZOVHELP/ZIPMIL.csv", "zovwufzs/data/ZOVHELP/ZIPMIL.index",
                     "zovwufzs-1.0.0.dist-info/METADATA", "zovwufzs-1.0.0.dist-info/WHEEL"]:
            assert name in names
        assert names[-1] == "zovwufzs-1.0.0.dist-info/RECORD"
        wheel = archive.read("zovwufzs-1.0.0.dist-info/WHEEL").decode()
        assert "Tag: cp311-cp311-linux_x86_64\n" in wheel and "Root-Is-Purelib: false\n" in wheel
        record = list(csv.reader(io.StringIO(archive.read(names[-1]).decode())))
        assert sorted(row[0] for row in record) == sorted(names)
        for name, digest, size in record:
            if name == names[-1]:
                continue
            data = archive.read(name)
            expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            assert digest == f"sha256={expected}" and int(size) == len(data), name
        assert all(info.date_time == (2023, 11, 14, 22, 13, 20) for info in archive.infolist())
        assert not any("build" in info.filename or "__pycache__" in info.filename for info in archive.infolist())


def test_pip_installs_the_wheel_offline_into_a_fresh_venv(wheels, tmp_path):
    venv = tmp_path / "venv"
    # Debian's numpy and pandas come from the system's site-packages: there is
    # no package index to fetch them from.
    run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)])
    python = str(venv / "bin" / "python")
    run([python, "-m", "pip", "install", "--no-index", "--disable-pip-version-check", "--quiet", wheels[0]])
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    out = run([python, "-c", "import zovwufzs as zov; print(zov.zip_state('96577')); print(zov.__file__); "
                             "print(zov.library()); import pandas as pd; "
                             "print(pd.Series(['96598']).zov.zip_name().tolist())"],
              cwd=str(elsewhere))
    answer, file, library, series = out.splitlines()
    assert answer == "AP"
    assert file.startswith(str(venv)) and library.startswith(str(venv))
    assert series == "['Armed Forces Pacific']"
