"""Every ZIP 0..99999, as text and as a number, through the package and
through zovrun on the same values: the same answers and statuses."""

import csv
import io

import numpy as np
import pandas as pd
import pytest

import zovwufzs as zov
from conftest import run_zovrun

ZIP_FUNCTIONS = ["zip_fips", "zip_name_upper", "zip_name", "zip_state"]
ZIPS = range(100000)


def zovrun_answers(tmp_path, values, *options):
    """{function: ([field], [status])} as zovrun writes them for values."""
    source = tmp_path / "zips.csv"
    source.write_text("zip\n" + "\n".join(values) + "\n")
    out = run_zovrun(",".join(ZIP_FUNCTIONS), "--status", "--quiet", "--csv", str(source), "--column", "zip",
                     *options)
    rows = list(csv.DictReader(io.StringIO(out)))
    assert len(rows) == len(values)
    return {f: ([r[f] for r in rows], [int(r[f + "_status"], 16) for r in rows]) for f in ZIP_FUNCTIONS}


def as_fields(answers):
    """Answers as zovrun's fields: empty for none, a whole number without a fraction."""
    fields = []
    for a in answers:
        if a is None or a is pd.NA or (isinstance(a, float) and np.isnan(a)):
            fields.append("")
        elif isinstance(a, (float, np.floating, int, np.integer)):
            fields.append(str(int(a)))
        else:
            fields.append(a)
    return fields


@pytest.fixture(scope="module")
def texts_expected(tmp_path_factory):
    return zovrun_answers(tmp_path_factory.mktemp("text"), [f"{z:05d}" for z in ZIPS])


@pytest.fixture(scope="module")
def numbers_expected(tmp_path_factory):
    return zovrun_answers(tmp_path_factory.mktemp("number"), [str(z) for z in ZIPS], "--numeric")


TEXT_SHAPES = {
    "str Series": lambda: pd.Series([f"{z:05d}" for z in ZIPS]),
    "U5 array": lambda: np.array([f"{z:05d}" for z in ZIPS], dtype="U5"),
    "S5 array": lambda: np.array([f"{z:05d}".encode() for z in ZIPS], dtype="S5"),
    "str list": lambda: [f"{z:05d}" for z in ZIPS],
}
NUMBER_SHAPES = {
    "int64 array": lambda: np.arange(100000, dtype=np.int64),
    "float64 array": lambda: np.arange(100000, dtype=np.float64),
    "int list": lambda: list(ZIPS),
    "Int64 Series": lambda: pd.Series(np.arange(100000), dtype="Int64"),
}


def check(values, expected):
    for function in ZIP_FUNCTIONS:
        answers, statuses = getattr(zov, function)(values, status=True)
        fields, codes = expected[function]
        assert as_fields(list(answers)) == fields, function
        assert [int(s) for s in statuses] == codes, function


@pytest.mark.parametrize("shape", TEXT_SHAPES)
def test_every_zip_as_text(shape, texts_expected):
    check(TEXT_SHAPES[shape](), texts_expected)


@pytest.mark.parametrize("shape", NUMBER_SHAPES)
def test_every_zip_as_number(shape, numbers_expected):
    check(NUMBER_SHAPES[shape](), numbers_expected)


def test_the_sweep_sees_every_kind_of_answer(texts_expected):
    states, statuses = texts_expected["zip_state"]
    assert states[501] == "NY" and states[96577] == "AP" and states[0] == ""
    assert {0, 0x1D804} == set(statuses)
