"""What the package's tests share: the built package, zovrun, the tests'
faulty modules (paths from ctest's environment, python/tests/CMakeLists.txt),
and a way to run Python code in a process of its own."""

import os
import shutil
import subprocess
import sys

import pytest

SITE = os.environ["ZOV_PYTHON_SITE"]          # the folder holding the built package
ZOVRUN = os.environ.get("ZOV_ZOVRUN", "")     # zovrun of the same build
PACKAGE = os.path.join(SITE, "zovwufzs")


def run_python(code, site=SITE, cwd=None, timeout=600):
    """Runs code in a new interpreter that imports the package from site;
    the completed process (text output)."""
    env = dict(os.environ, PYTHONPATH=site, PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd, capture_output=True,
                          text=True, timeout=timeout)


def run_zovrun(*arguments):
    """zovrun's standard output (it must succeed)."""
    done = subprocess.run([ZOVRUN, *arguments], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.fixture
def package_copy(tmp_path):
    """A copy of the built package in a folder of its own, returned as the
    folder to put on PYTHONPATH (a test may replace the module inside it)."""
    site = tmp_path / "site"
    shutil.copytree(PACKAGE, site / "zovwufzs")
    return site
