"""The ten functions through the package: literal answers, every shape and
dtype, the missing-value rules, statuses, the accessors and the data
library."""

import decimal
import math
import textwrap

import numpy as np
import pandas as pd
import pytest

import zovwufzs as zov
from conftest import run_python

NO_ANSWER = 0x1D804
MISSING_NUMBER = 0x1D801

# (function, argument, answer, status): answers as the module's documents give them.
ANSWERS = [
    ("fips_name_upper", 6, "CALIFORNIA", 0),
    ("fips_name_upper", 11, "DISTRICT OF COLUMBIA", 0),
    ("fips_name", 11, "District of Columbia", 0),
    ("fips_name", 3, "Invalid Code", 0),
    ("fips_name", 81, "Baker Island", 0),
    ("fips_name", 96, None, NO_ANSWER),
    ("fips_name", "6", "California", 0),            # a text that reads as a number
    ("fips_name", " 6.0 ", "California", 0),
    ("fips_name", "abc", None, MISSING_NUMBER),      # any other text: the missing number
    ("fips_name", "", None, MISSING_NUMBER),
    ("fips_state", 48, "TX", 0),
    ("fips_state", 81, "--", 0),
    ("fips_state", 72.0, "PR", 0),
    ("state_fips", "tx", 48, 0),
    ("state_fips", "TX ", 48, 0),
    ("state_fips", " TX", None, NO_ANSWER),
    ("state_fips", b"GQ", 66, 0),
    ("state_fips", 48, None, NO_ANSWER),            # a number is its text "48"
    ("state_name_upper", "gu", "GUAM", 0),
    ("state_name", "DC", "District of Columbia", 0),
    ("state_name", "XX", None, NO_ANSWER),
    ("zip_fips", "02138", 25, 0),
    ("zip_fips", 96577, 99, 0),
    ("zip_name_upper", "99501", "ALASKA", 0),
    ("zip_name_upper", 99501, "ALASKA", 0),
    ("zip_name", "12345-6789", "New York", 0),
    ("zip_name", "123456789", "New York", 0),
    ("zip_name", "96577", "Armed Forces Pacific", 0),
    ("zip_state", "96598", "AP", 0),
    ("zip_state", "09001", "NY", 0),
    ("zip_state", 501, "NY", 0),
    ("zip_state", 501.0, "NY", 0),
    ("zip_state", np.int32(501), "NY", 0),
    ("zip_state", np.float32(501), "NY", 0),
    ("zip_state", np.str_("00501"), "NY", 0),
    ("zip_state", decimal.Decimal("501"), "NY", 0),
    ("zip_state", b"00501", "NY", 0),
    ("zip_state", "501", None, NO_ANSWER),          # 501 as a number is a ZIP, as text it is not
    ("zip_state", "ABCDE", None, NO_ANSWER),
    ("zip_state", "", None, NO_ANSWER),
    ("zip_state", 10**400, None, NO_ANSWER),         # beyond a double
    ("zip_state", -(10**400), None, NO_ANSWER),
    ("zip_state", "1234\u00e9", None, NO_ANSWER),
    ("zip_state", "\ud800abcd", None, NO_ANSWER),   # a lone surrogate
]


@pytest.mark.parametrize("function, argument, answer, status", ANSWERS)
def test_scalar_answers(function, argument, answer, status):
    call = getattr(zov, function)
    assert call(argument) == answer
    assert call(argument, status=True) == (answer, status)
    assert type(call(argument)) is type(answer)


MISSING = [None, float("nan"), np.nan, pd.NA, np.float64("nan")]


@pytest.mark.parametrize("missing", MISSING, ids=repr)
def test_missing_values_are_null(missing):
    for function, _, _ in zov.FUNCTIONS:
        assert getattr(zov, function)(missing, status=True) == (None, None)


ZIPS = ["12345", None, "96577", "1234", "02138-0001"]
STATES = ["NY", None, "AP", None, "MA"]
STATUSES = [0, None, 0, NO_ANSWER, 0]


def numpy_statuses(statuses):
    return np.array([-1 if s is None else s for s in statuses], dtype=np.int32)


# (label, value in, answers expected, statuses expected) for zip_state.
SHAPES = [
    ("list", ZIPS, STATES, STATUSES),
    ("tuple", tuple(ZIPS), tuple(STATES), tuple(STATUSES)),
    ("empty list", [], [], []),
    ("int64", np.array([12345, 96577, 100000, 501]), np.array(["NY", "AP", None, "NY"], dtype=object),
     np.array([0, 0, NO_ANSWER, 0], dtype=np.int32)),
    ("int32", np.array([12345, 501], dtype=np.int32), np.array(["NY", "NY"], dtype=object), None),
    ("uint16", np.array([12345, 501], dtype=np.uint16), np.array(["NY", "NY"], dtype=object), None),
    ("float64 NaN", np.array([12345.0, np.nan, 96577.0, 1e300]), np.array(["NY", None, "AP", None], dtype=object),
     np.array([0, -1, 0, NO_ANSWER], dtype=np.int32)),
    ("float32", np.array([12345.0, np.nan], dtype=np.float32), np.array(["NY", None], dtype=object), None),
    ("big-endian", np.array([12345, 96577], dtype=">i8"), np.array(["NY", "AP"], dtype=object), None),
    ("S10", np.array([b"12345", b"", b"96577", b"12345-6789"], dtype="S10"),
     np.array(["NY", None, "AP", "NY"], dtype=object), np.array([0, NO_ANSWER, 0, 0], dtype=np.int32)),
    ("U10", np.array(["12345", "", "96577", "12345-6789", "9657\u00e97"], dtype="U10"),
     np.array(["NY", None, "AP", "NY", None], dtype=object), None),
    ("object", np.array(["12345", None, 96577, b"96598", np.nan, pd.NA], dtype=object),
     np.array(["NY", None, "AP", "AP", None, None], dtype=object), np.array([0, -1, 0, 0, -1, -1], dtype=np.int32)),
    ("strided", np.array([12345, 0, 96577, 0])[::2], np.array(["NY", "AP"], dtype=object), None),
    ("masked", np.ma.masked_array([12345, 0, 96577], mask=[False, True, False]),
     np.array(["NY", None, "AP"], dtype=object), np.array([0, -1, 0], dtype=np.int32)),
    ("empty int64", np.array([], dtype=np.int64), np.array([], dtype=object), np.array([], dtype=np.int32)),
    ("0-d", np.array("96577"), np.array("AP", dtype=object), np.array(0, dtype=np.int32)),
]


@pytest.mark.parametrize("label, value, answers, statuses", SHAPES, ids=[s[0] for s in SHAPES])
def test_shapes(label, value, answers, statuses):
    result, codes = zov.zip_state(value, status=True)
    assert type(result) is type(answers)
    if isinstance(answers, np.ndarray):
        assert result.shape == answers.shape and result.dtype == object
        assert result.tolist() == answers.tolist()
        if statuses is not None:
            assert codes.dtype == np.int32 and codes.tolist() == statuses.tolist()
    else:
        assert result == answers and codes == statuses
    assert type(zov.zip_state(value)) is type(answers)


def test_numbers_in_numpy_and_lists():
    assert zov.zip_fips([501, "96577", None, "x"]) == [36, 99, None, None]
    result = zov.zip_fips(np.array([501, 96577, 3]))
    assert result.dtype == np.float64
    assert result[:2].tolist() == [36.0, 99.0] and math.isnan(result[2])
    assert zov.state_fips(np.array(["tx", "GU"], dtype="U2")).tolist() == [48.0, 66.0]


SERIES = [
    ("object", pd.Series(["12345", None, "96577", "1"], index=[7, 3, 9, 1], dtype=object)),
    ("string", pd.Series(["12345", None, "96577", "1"], index=[7, 3, 9, 1], dtype="string")),
    ("category", pd.Series(["12345", None, "96577", "1"], index=[7, 3, 9, 1], dtype="category")),
    ("Int64", pd.Series([12345, None, 96577, 1], index=[7, 3, 9, 1], dtype="Int64")),
    ("float64", pd.Series([12345.0, np.nan, 96577.0, 1.0], index=[7, 3, 9, 1])),
    ("int64 in a string index", pd.Series([12345, 0, 96577, 1], index=list("dcba")).replace(0, np.nan)),
]


@pytest.mark.parametrize("label, series", SERIES, ids=[s[0] for s in SERIES])
def test_series(label, series):
    states, statuses = zov.zip_state(series, status=True)
    assert states.index.equals(series.index)
    assert states.name == "zip_state" and states.dtype == "string"
    assert states.tolist() == ["NY", pd.NA, "AP", pd.NA]
    assert statuses.name == "zip_state_status" and statuses.dtype == "Int64"
    assert statuses.tolist() == [0, pd.NA, 0, NO_ANSWER]
    codes = zov.zip_fips(series)
    assert codes.dtype == "Int64" and codes.name == "zip_fips" and codes.index.equals(series.index)
    assert codes.tolist() == [36, pd.NA, 99, pd.NA]


def test_empty_series():
    result = zov.zip_state(pd.Series([], dtype=object))
    assert len(result) == 0 and result.dtype == "string" and result.name == "zip_state"
    assert zov.zip_fips(pd.Series([], dtype="string")).dtype == "Int64"


REFUSED = [
    ("2-d array", np.array([["12345"], ["96577"]]), ValueError, "2 dimensions"),
    ("bool array", np.array([True]), TypeError, "bool"),
    ("complex array", np.array([1j]), TypeError, "complex"),
    ("datetime array", np.array(["2024-01-01"], dtype="datetime64[D]"), TypeError, "datetime64"),
    ("dict in a list", ["12345", {"zip": 1}], TypeError, "element 1 is a dict"),
    ("list in an object array", np.array(["12345", [1, 2]], dtype=object), TypeError, "element 1 is a list"),
    ("bool", True, TypeError, "bool"),
    ("bool in a list", [np.bool_(True)], TypeError, "bool"),
    ("dict", {"zip": "12345"}, TypeError, "cannot take a dict"),
    ("set", {"12345"}, TypeError, "cannot take a set"),
    ("DataFrame", pd.DataFrame({"zip": ["12345"]}), TypeError, "one column"),
]


@pytest.mark.parametrize("label, value, error, text", REFUSED, ids=[r[0] for r in REFUSED])
def test_refused_values_raise_and_the_next_call_works(label, value, error, text):
    with pytest.raises(error, match=text):
        zov.zip_state(value)
    assert zov.zip_state("96577") == "AP"


def test_result_texts_are_shared():
    first = zov.zip_state(np.array([12345, 12346, 96577]))
    second = zov.zip_state(["12345"])
    assert first[0] is first[1] is second[0]


def test_series_accessor():
    frame = pd.DataFrame({"zip": ["12345", "96577", None]}, index=["a", "b", "c"])
    for function, _, _ in zov.FUNCTIONS:
        expected = getattr(zov, function)(frame["zip"])
        assert getattr(frame["zip"].zov, function)().equals(expected)
    states, statuses = frame["zip"].zov.zip_state(status=True)
    assert states.tolist() == ["NY", "AP", pd.NA] and statuses.tolist() == [0, 0, pd.NA]


def test_dataframe_helper_appends_columns():
    frame = pd.DataFrame({"id": [1, 2, 3], "zip": ["12345", "96577", "x"]}, index=[10, 20, 30])
    result = frame.zov.append("zip", ["zip_state", "zip_fips"], status=True, prefix="z_")
    assert list(result.columns) == ["id", "zip", "z_zip_state", "z_zip_state_status", "z_zip_fips",
                                    "z_zip_fips_status"]
    assert result["z_zip_state"].tolist() == ["NY", "AP", pd.NA]
    assert result["z_zip_fips"].dtype == "Int64" and result["z_zip_fips"].tolist() == [36, 99, pd.NA]
    assert result["z_zip_state_status"].tolist() == [0, 0, NO_ANSWER]
    assert result.index.equals(frame.index) and list(frame.columns) == ["id", "zip"]  # frame unchanged
    assert zov.append_columns(frame, "zip", "zip_name")["zip_name"].tolist() == ["New York",
                                                                               "Armed Forces Pacific", pd.NA]
    with pytest.raises(ValueError, match="already has a column 'zip_state'"):
        zov.append_columns(frame.rename(columns={"id": "zip_state"}), "zip", "zip_state")
    with pytest.raises(ValueError, match="no function 'zip_city'"):
        zov.append_columns(frame, "zip", ["zip_city"])


def test_dask_meta():
    assert zov.meta("zip_state") == ("zip_state", "string")
    assert zov.meta("zip_fips") == ("zip_fips", "Int64")
    with pytest.raises(ValueError):
        zov.meta("nothing")


def library_case(body):
    """Runs body in a fresh process (the library is chosen once per process)."""
    code = "import os, numpy as np, zovwufzs as zov\n" + textwrap.dedent(body)
    done = run_python(code)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_the_bundled_library_by_default():
    out = library_case("""
        print(zov.library())
        print(zov.zip_state("96577"))
    """)
    library, answer = out.split("\n")[:2]
    assert library.endswith("/zovwufzs/data") and answer == "AP"


def test_set_library(tmp_path):
    # Another library whose ZIPMIL places 96577 elsewhere.
    own = tmp_path / "own" / "ZOVHELP"
    own.mkdir(parents=True)
    bundled = zov.library() + "/ZOVHELP"
    (own / "ZIPMIL.index").write_bytes(open(bundled + "/ZIPMIL.index", "rb").read())
    (own / "ZIPMIL.csv").write_text("ZIP:N,STATE:N,STATENAME:C20,STATECODE:C2\n96577,98,Armed Forces Europe,AE\n")
    out = library_case(f"""
        print(zov.set_library({str(tmp_path / 'own')!r}))
        print(zov.zip_state("96577"), zov.zip_name("96577"), zov.zip_state("12345"))
        print(zov.set_library({str(tmp_path / 'own')!r}))   # the same again
        try:
            zov.set_library(os.path.dirname(zov.__file__) + "/data")
        except zov.ZovError as error:
            print("refused:", error)
        print(zov.zip_state("96577"))
    """)
    lines = out.splitlines()
    assert lines[0] == str(tmp_path / "own")
    assert lines[1] == "AE Armed Forces Europe NY"
    assert lines[2] == str(tmp_path / "own")
    assert lines[3].startswith("refused:") and "already uses the data library" in lines[3]
    assert lines[4] == "AE"


def test_set_library_refuses_a_folder_without_zovhelp(tmp_path):
    out = library_case(f"""
        for path in [{str(tmp_path)!r}, {str(tmp_path / 'missing')!r}]:
            try:
                zov.set_library(path)
                print("accepted", path)
            except zov.ZovError as error:
                print("refused:", error)
        print(zov.zip_state("96577"))
    """)
    lines = out.splitlines()
    assert lines[0].startswith("refused:") and str(tmp_path) in lines[0]
    assert lines[1].startswith("refused:") and "missing" in lines[1]
    assert lines[2] == "AP"  # the bundled library is still in use


def test_an_unreadable_data_set_raises_and_a_repaired_one_answers(tmp_path):
    broken = tmp_path / "broken" / "ZOVHELP"
    broken.mkdir(parents=True)
    bundled = zov.library() + "/ZOVHELP"
    (broken / "ZIPMIL.index").write_bytes(open(bundled + "/ZIPMIL.index", "rb").read())
    (broken / "ZIPMIL.csv").write_text("ZIP:N,STATE\n96577,98,x\n")  # a malformed header
    out = library_case(f"""
        zov.set_library({str(tmp_path / 'broken')!r})
        for attempt in range(2):
            try:
                print(zov.zip_state("96577"))
            except zov.ZovError as error:
                print("raised", error)
            print(zov.zip_state("12345"), zov.zip_state(np.array([12345, 99501])).tolist())
        with open({str(broken / 'ZIPMIL.csv')!r}, "w") as repaired:
            repaired.write(open({bundled + '/ZIPMIL.csv'!r}).read())
        print(zov.zip_state("96577"))
    """)
    lines = out.splitlines()
    assert lines[0].startswith("raised zip_state:") and "ZIPMIL" in lines[0], lines
    assert lines[1] == "NY ['NY', 'AK']"
    assert lines[2] == lines[0] and lines[3] == lines[1]
    assert lines[4] == "AP"
