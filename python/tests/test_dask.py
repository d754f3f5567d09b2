"""Dask: a distributed.LocalCluster with two worker processes maps the
package's functions over the partitions of a generated 2,000,000-row CSV
read by dask.dataframe; the answers are zovrun's on the same file."""

import dask.dataframe as dd
import distributed
import numpy as np
import pandas as pd

import zovwufzs as zov
from conftest import run_zovrun

ROWS = 2_000_000


def write_zips(path, rows):
    """A CSV of real-looking ZIP fields: five digits, ZIP+4, nine digits,
    military codes, blanks, junk."""
    rng = np.random.default_rng(2024)
    zips = rng.integers(500, 99951, rows)
    fields = pd.Series(zips).map("{:05d}".format)
    kind = rng.integers(0, 20, rows)
    plus4 = pd.Series(rng.integers(0, 10000, rows)).map("{:04d}".format)
    fields = fields.where(kind != 1, fields + "-" + plus4)
    fields = fields.where(kind != 2, fields + plus4)
    fields = fields.where(kind != 3, pd.Series(rng.choice(["96577", "96598", "09001", "34001"], rows)))
    fields = fields.where(kind != 4, "")
    fields = fields.where(kind != 5, pd.Series(rng.choice(["ABCDE", "1234", "99999-12", "00000"], rows)))
    pd.DataFrame({"id": np.arange(rows), "zip": fields}).to_csv(path, index=False)


def test_two_worker_processes_answer_as_zovrun(tmp_path):
    source = tmp_path / "zips.csv"
    write_zips(source, ROWS)
    answered = tmp_path / "answered.csv"
    run_zovrun("zip_state,zip_fips", "--quiet", "--csv", str(source), "--column", "zip", "--output", str(answered))
    expected = pd.read_csv(answered, dtype=str, keep_default_na=False)
    assert len(expected) == ROWS

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster):
        frame = dd.read_csv(source, dtype={"zip": "object"}, keep_default_na=False, blocksize="4MB")
        assert frame.npartitions >= 4
        states = frame["zip"].map_partitions(zov.zip_state, meta=zov.meta("zip_state"))
        codes = frame["zip"].map_partitions(zov.zip_fips, meta=zov.meta("zip_fips"))
        states, codes = dd.compute(states, codes)

    assert states.dtype == "string" and codes.dtype == "Int64"
    assert states.fillna("").tolist() == expected["zip_state"].tolist()
    assert codes.astype("string").fillna("").tolist() == expected["zip_fips"].tolist()
    assert (expected["zip_state"] == "AP").sum() > 0 and (expected["zip_state"] == "").sum() > 0
