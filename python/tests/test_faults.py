"""Bad input and faulty modules never take the interpreter down: each gives a
Python exception (with the host's text for a module's fault) and the next
call works."""

import os
import shutil
import textwrap

import numpy as np
import pytest

import zovwufzs as zov
from conftest import run_python

NO_ANSWER = 0x1D804

# (label, function, value, answer, status): odd values the module must see as they are.
ODD_VALUES = [
    ("NUL after a ZIP", "zip_state", b"12345\0", None, NO_ANSWER),
    ("NUL inside a ZIP", "zip_state", "123\x0045", None, NO_ANSWER),
    ("only NULs", "zip_state", b"\0\0\0\0\0", None, NO_ANSWER),
    ("NUL after a postal code", "state_fips", b"TX\0", None, NO_ANSWER),
    ("100 MB ZIP", "zip_state", "1" * 100_000_000, None, NO_ANSWER),
    ("100 MB of blanks after a number", "fips_name", "6" + " " * 100_000_000, "California", 0),
    ("100 MB of blanks after a postal code", "state_fips", "TX" + " " * 100_000_000, 48, 0),
    ("100 MB bytes", "state_name", b"T" * 100_000_000, None, NO_ANSWER),
]


@pytest.mark.parametrize("label, function, value, answer, status", ODD_VALUES, ids=[v[0] for v in ODD_VALUES])
def test_odd_values(label, function, value, answer, status):
    assert getattr(zov, function)(value, status=True) == (answer, status)
    assert getattr(zov, function)([value, "12345"], status=True)[1][0] == status
    assert zov.zip_state("96577") == "AP"


def test_odd_arrays():
    assert zov.zip_state(np.array([b"123\x0045", b"12345"], dtype="S5")).tolist() == [None, "NY"]
    # Code points no str can hold: a surrogate and one beyond Unicode.
    odd = np.frombuffer(np.array([0xD800, 0x110000, 0x31, 0x32, 0x33, 0x31, 0x32, 0x33, 0x34, 0x35],
                                 dtype=np.uint32).tobytes(), dtype="U5")
    assert zov.zip_state(odd).tolist() == [None, "NY"]


MIXED = [
    ("dict", np.array(["12345", 96577, {"a": 1}], dtype=object), 2),
    ("list", np.array(["12345", ["12345"], None], dtype=object), 1),
    ("object", np.array([object(), "12345"], dtype=object), 0),
    ("set in a list", [None, "12345", 96577.0, {"12345"}], 3),
    ("bytearray", np.array([b"12345", bytearray(b"12345")], dtype=object), 1),
]


@pytest.mark.parametrize("label, values, bad", MIXED, ids=[m[0] for m in MIXED])
def test_mixed_objects_raise_at_the_bad_element(label, values, bad):
    with pytest.raises(TypeError, match=f"element {bad} is a"):
        zov.zip_state(values)
    assert zov.zip_state("96577") == "AP"


def test_a_value_whose_conversion_raises():
    class Unconvertible:
        def __float__(self):
            raise ArithmeticError("no number here")

    with pytest.raises(ArithmeticError, match="no number here"):
        zov.zip_state([Unconvertible()])
    assert zov.zip_state(["12345"]) == ["NY"]


FAULTY = os.environ.get("ZOV_FAULTY_MODULE")
FAILING = os.environ.get("ZOV_FAILING_MODULE")


def with_module(site, module_file, body):
    """Runs body with the package's module replaced by module_file; its output."""
    shutil.copyfile(module_file, site / "zovwufzs" / "libzovwufzs.so")
    code = "import numpy as np, zovwufzs as zov\n" + textwrap.dedent(body)
    done = run_python(code, site=str(site))
    assert done.returncode == 0, f"the interpreter ended with {done.returncode}: {done.stderr}"
    return done.stdout.splitlines()


# (function, what the error says): every way the failing module breaks a call.
FAILURES = [
    ("zip_state", "gives up"),          # logs a text and calls the host's abort service
    ("zip_name", "had a problem"),      # logs a text as a failed set-up does
    ("fips_name", "outside"),           # writes past its result
    ("state_name", "length"),           # gives a length beyond its result
]


@pytest.mark.skipif(not FAILING, reason="the failing module is built with the SQLite extension's tests")
@pytest.mark.parametrize("function, text", FAILURES)
def test_a_failing_module_raises_and_the_next_call_works(package_copy, function, text):
    lines = with_module(package_copy, FAILING, f"""
        for value in ["12345", ["12345", "96577"], np.array([1, 2]), np.array(["12345"], dtype="U5")]:
            try:
                print("answered", zov.{function}(value))
            except zov.ZovError as error:
                print("raised", error)
            print("next", zov.zip_fips("12345", status=True), zov.fips_state(48))
    """)
    assert len(lines) == 8, lines
    for raised, following in zip(lines[::2], lines[1::2]):
        assert raised.startswith("raised ") and text in raised and function in raised, raised
        # The failing module answers zip_fips as a correct module would.
        assert following == f"next (None, {NO_ANSWER}) None", following


@pytest.mark.skipif(not FAULTY, reason="the runner's faulty module is built with its tests")
def test_a_faulty_module_in_a_numpy_loop(package_copy):
    lines = with_module(package_copy, FAULTY, """
        for function in ["fips_name", "state_name"]:
            try:
                getattr(zov, function)(np.arange(100000))
                print("answered")
            except zov.ZovError as error:
                print("raised", error)
            print(zov.state_fips(np.array(["TX"] * 1000), status=True)[1][0])
    """)
    assert lines[0].startswith("raised fips_name") and lines[2].startswith("raised state_name"), lines
    assert lines[1] == lines[3] == str(NO_ANSWER)


def test_a_module_that_cannot_be_loaded(package_copy):
    (package_copy / "zovwufzs" / "libzovwufzs.so").write_bytes(b"not a shared object")
    code = """
        import zovwufzs as zov
        for attempt in range(2):
            try:
                zov.zip_state("12345")
            except zov.ZovError as error:
                print("raised", error)
    """
    done = run_python(textwrap.dedent(code), site=str(package_copy))
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 2 and all("cannot be loaded" in line and "libzovwufzs.so" in line for line in lines), lines
