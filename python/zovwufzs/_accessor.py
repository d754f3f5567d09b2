"""The pandas accessors: Series.zov.FUNCTION() and DataFrame.zov.append()."""

import pandas as pd

from . import FUNCTIONS, _call, append_columns


@pd.api.extensions.register_series_accessor("zov")
class SeriesAccessor:
    """series.zov.zip_state(status=False): the function over the Series."""

    def __init__(self, series):
        self._series = series


def _accessor_method(name):
    def method(self, status=False):
        return _call(name, self._series, status)

    method.__name__ = method.__qualname__ = name
    method.__doc__ = f"{name} of each value: a Series named {name} with the same index (see zovwufzs.{name})."
    return method


for _name, _index, _gives_number in FUNCTIONS:
    setattr(SeriesAccessor, _name, _accessor_method(_name))
del _name, _index, _gives_number


@pd.api.extensions.register_dataframe_accessor("zov")
class DataFrameAccessor:
    """frame.zov.append(column, functions, status=False, prefix=""): see zovwufzs.append_columns."""

    def __init__(self, frame):
        self._frame = frame

    def append(self, column, functions, status=False, prefix=""):
        return append_columns(self._frame, column, functions, status=status, prefix=prefix)
