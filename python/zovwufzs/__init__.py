"""The ten functions of the zovwufzs module for Python, NumPy and pandas.

Each function takes one value or a column of values and answers in the same
shape::

    >>> import zovwufzs as zov
    >>> zov.zip_state("96577")
    'AP'
    >>> zov.zip_fips([501, "02138", None])
    [36, 25, None]
    >>> zov.zip_state(df["zip"])          # a Series named zip_state, dtype string
    >>> df["zip"].zov.zip_name()           # the same through the accessor
    >>> zov.append_columns(df, "zip", ["zip_state", "zip_name"], status=True)

Shapes:
  - a scalar (str, bytes, int, float, None, NaN, pandas.NA, a NumPy scalar):
    a str or an int, or None where there is no answer;
  - a list or a tuple: a list (a tuple) of those;
  - a 1-d NumPy array: for a name or code an object array of str with None
    where there is no answer; for a FIPS code a float64 array with NaN there
    (a masked array's masked values are NULL; the answer is a plain array).
    A 0-d array gives a 0-d array; more dimensions are refused (ValueError);
  - a pandas Series: a Series with the same index, named after the function,
    of dtype "string" for names and codes and "Int64" for FIPS codes, with
    <NA> where there is no answer.

Arguments, as the host passes them (the same rule as zovrun and the SQL
functions): fips_* take a number (a text that reads as a number is that
number; any other text gives no answer); state_* take a text (a number is
passed as its shortest text); zip_* take a text of 5 characters, 9 digits or
ZIP+4 with a hyphen, or a number 0..99999 (501 and "00501" are the same ZIP;
"501" is not one). None, NaN and pandas.NA are SQL's NULL: no call is made,
and the answer is missing. A bool, or an object that is neither a number nor
a text, is refused (TypeError).

status=True answers (results, statuses) in the same shape: the module's
status, 0 when answered, 0x1D801 (a missing number given to a fips_*
function) or 0x1D804 (no answer); None (NumPy: -1, Series: <NA>) where no
call was made.

Errors: a call the module or the host could not complete (the module
aborted, the data library cannot be read, the module wrote outside its
result) raises ZovError with the host's text; the session is ended and the
next call starts a new one.

The data library (for military ZIP codes the tables do not place, such as
96577) is the one inside the package; set_library(path) chooses another,
before the first such ZIP is looked up.

Threads may call the functions at once; loops over NumPy arrays of numbers,
S and U run without the GIL. A process forked after the package was used
starts its own host session on its first call.
"""

import math
import numbers

import numpy as np
import pandas as pd

from . import _version, _zovwufzs
from ._zovwufzs import ZovError

__version__ = _version.version

_zovwufzs.set_null(pd.NA)

# (name, index, gives_number) in the module's function-table order.
FUNCTIONS = tuple(_zovwufzs.functions())
_BY_NAME = {name: (index, gives_number) for name, index, gives_number in FUNCTIONS}

__all__ = ["ZovError", "FUNCTIONS", "set_library", "library", "append_columns", "meta"] + [
    name for name, _, _ in FUNCTIONS
]


def set_library(path):
    """Chooses the data library (a folder holding ZOVHELP/) for this process.

    Answers its absolute path. Raises ZovError when path is not a data
    library, or when the military ZIP data set is already open from another
    library (the same library again is accepted)."""
    return _zovwufzs.set_library(str(path))


def library():
    """The data library in use (absolute path)."""
    return _zovwufzs.library()


def _is_missing(value):
    return value is None or value is pd.NA or (isinstance(value, float) and math.isnan(value))


def _scalar_answer(result, gives_number):
    if result is None:
        return None
    if gives_number:
        if isinstance(result, float) and math.isnan(result):
            return None
        return int(result) if float(result).is_integer() else float(result)
    return result


def _scalar_status(status):
    return None if status < 0 else int(status)


def _call_values(index, values, missing):
    return _zovwufzs.call(index, values, missing)


def _call_list(index, gives_number, values, status):
    results, statuses = _call_values(index, list(values), None)
    answers = [_scalar_answer(r, gives_number) for r in results.tolist()]
    codes = [_scalar_status(s) for s in statuses.tolist()]
    if isinstance(values, tuple):
        answers, codes = tuple(answers), tuple(codes)
    return (answers, codes) if status else answers


def _call_array(name, index, values, status):
    if values.ndim == 0:
        results, statuses = _call_array(name, index, values.reshape(1), True)
        results, statuses = results.reshape(()), statuses.reshape(())
        return (results, statuses) if status else results
    if values.ndim != 1:
        raise ValueError(f"{name}: a NumPy array of {values.ndim} dimensions; give a 1-d array")
    if values.dtype.byteorder == ">":
        values = values.astype(values.dtype.newbyteorder("="))
    if isinstance(values, np.ma.MaskedArray):
        # A masked value is NULL.
        masked = np.ma.getmaskarray(values)
        values = values.data.astype(object)
        values[masked] = None
    results, statuses = _call_values(index, values, None)
    return (results, statuses) if status else results


def _series_values(series):
    """The Series' values as the compiled layer walks them fastest."""
    dtype = series.dtype
    if isinstance(dtype, np.dtype):
        return series.to_numpy()
    if pd.api.types.is_numeric_dtype(dtype) and not pd.api.types.is_bool_dtype(dtype):
        # Nullable integers and floats: NaN for <NA>, walked as numbers.
        return series.to_numpy(dtype="float64", na_value=np.nan)
    return series.to_numpy(dtype=object)


def _string_array(results):
    """A pandas string array over results (str or pandas.NA, as the compiled
    layer gives them), without checking each element again where pandas lets
    it be made directly."""
    simple_new = getattr(pd.arrays.StringArray, "_simple_new", None)
    if simple_new is not None:
        return simple_new(results, pd.StringDtype("python"))
    return pd.arrays.StringArray(results)


def _result_series(name, gives_number, results, statuses, index, status):
    if gives_number:
        missing = np.isnan(results)
        values = pd.arrays.IntegerArray(np.where(missing, 0, results).astype(np.int64), missing)
    else:
        values = _string_array(results)
    answer = pd.Series(values, index=index, name=name, copy=False)
    if not status:
        return answer
    codes = pd.Series(
        pd.arrays.IntegerArray(statuses.astype(np.int64), statuses < 0),
        index=index,
        name=f"{name}_status",
        copy=False,
    )
    return answer, codes


def _call_series(name, index, gives_number, series, status):
    if isinstance(series.dtype, pd.CategoricalDtype):
        # Each category once, then its answer for each row.
        categories = series.cat.categories.to_numpy()
        codes = series.cat.codes.to_numpy()
        results, statuses = _call_values(index, categories, pd.NA)
        absent = codes < 0
        if gives_number:
            results = np.append(results, np.nan)[codes]
        else:
            results = np.append(results, np.array([pd.NA], dtype=object))[codes]
        statuses = np.where(absent, -1, np.append(statuses, -1)[codes]).astype(np.int32)
    else:
        results, statuses = _call_values(index, _series_values(series), pd.NA)
    return _result_series(name, gives_number, results, statuses, series.index, status)


def _call(name, value, status):
    index, gives_number = _BY_NAME[name]
    if isinstance(value, pd.Series):
        return _call_series(name, index, gives_number, value, status)
    if isinstance(value, np.ndarray):
        return _call_array(name, index, value, status)
    if isinstance(value, (list, tuple)):
        return _call_list(index, gives_number, value, status)
    if isinstance(value, pd.DataFrame):
        raise TypeError(f"{name}: give one column of the DataFrame (df[name]), or use append_columns")
    if isinstance(value, (str, bytes, numbers.Number, np.generic)) or _is_missing(value):
        answers, codes = _call_list(index, gives_number, [value], True)
        return (answers[0], codes[0]) if status else answers[0]
    raise TypeError(
        f"{name}: cannot take a {type(value).__name__}; give a str, bytes, int, float, None, "
        "a list, a 1-d NumPy array or a pandas Series"
    )


def _make_function(name, gives_number):
    kind = "the FIPS code (int)" if gives_number else "the text (str)"

    def function(value, status=False):
        return _call(name, value, status)

    function.__name__ = function.__qualname__ = name
    function.__module__ = __name__
    function.__doc__ = (
        f"{name}(value, status=False): {kind} for a value, a list, a NumPy array or a pandas Series.\n\n"
        "Answers in the shape it is given; status=True answers (results, statuses). See help(zovwufzs)."
    )
    return function


for _name, _index, _gives_number in FUNCTIONS:
    globals()[_name] = _make_function(_name, _gives_number)
del _name, _index, _gives_number


def meta(function):
    """The `meta` of function's answers for dask's map_partitions: (name, dtype)."""
    if function not in _BY_NAME:
        raise ValueError(f"no function {function!r}; the functions: {', '.join(_BY_NAME)}")
    return (function, "Int64" if _BY_NAME[function][1] else "string")


def append_columns(frame, column, functions, status=False, prefix=""):
    """A copy of frame with one column per function of frame[column] appended.

    functions: a name or a list of names. Each column is named PREFIX+FUNCTION
    (and PREFIX+FUNCTION_status with status=True); a name already in frame is
    refused (ValueError)."""
    if isinstance(functions, str):
        functions = [functions]
    unknown = [f for f in functions if f not in _BY_NAME]
    if unknown:
        raise ValueError(f"no function {unknown[0]!r}; the functions: {', '.join(_BY_NAME)}")
    source = frame[column]
    if isinstance(source, pd.DataFrame):
        raise ValueError(f"the column name {column!r} is not unique in the DataFrame")
    columns = {}
    for function in functions:
        names = [prefix + function] + ([prefix + function + "_status"] if status else [])
        for name in names:
            if name in frame.columns or name in columns:
                raise ValueError(f"the DataFrame already has a column {name!r}")
        answer = _call(function, source, status)
        if status:
            columns[names[0]], columns[names[1]] = answer[0], answer[1]
        else:
            columns[names[0]] = answer
    result = frame.copy()
    for name, values in columns.items():
        result[name] = values.array  # by position: the index is frame's own
    return result


from . import _accessor  # noqa: E402,F401  registers Series.zov and DataFrame.zov
