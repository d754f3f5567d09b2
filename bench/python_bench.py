#!/usr/bin/python3
"""The Python package against the idiomatic pandas ways, and on Dask.

    PYTHONPATH=build/native/python/site /usr/bin/python3 bench/python_bench.py [--rows N] [--dask-rows N]

1,000,000 real-looking ZIPs (nine in ten five digits, one in ten ZIP+4),
drawn from a ZIP table of 42,000 ZIP codes with their states:
  - on a Series of str: zov.zip_state(series) against
    series.str[:5].map(dict_of_zip_to_state) and a left merge of the five
    digits with the table;
  - on an int64 array: zov.zip_state(array), in values a second, and the same
    from two threads at once (the loop runs without the GIL);
  - Dask: the 10,000,000 rows of a generated CSV read by dask.dataframe in
    8 MB partitions and mapped with zov.zip_state on a
    distributed.LocalCluster of one and of two worker processes (one thread
    each), counted per state so that only the counts come back.
Each figure is the best of a few runs (Dask: of two rounds), with its CPU time
where one thread does the work (the load average is printed at the end).
"""

import argparse
import os
import tempfile
import threading
import time

import numpy as np
import pandas as pd

import zovwufzs as zov


def best(function, runs=5):
    """(seconds, CPU seconds) of the fastest of runs: on a machine that other
    work shares, the CPU time of a one-thread figure is what it costs on an
    idle core."""
    times = []
    for _ in range(runs):
        start, cpu = time.perf_counter(), time.process_time()
        function()
        times.append((time.perf_counter() - start, time.process_time() - cpu))
    return min(times)


def zip_table(rows, rng):
    """rows ZIP codes the module places, with their states, as a vendor's table would list them."""
    every = np.arange(100000)
    states = zov.zip_state(every)
    placed = every[states != None]  # noqa: E711  (an object array of str and None)
    chosen = np.sort(rng.choice(placed, size=min(rows, len(placed)), replace=False))
    return pd.DataFrame({"zip5": pd.Series(chosen).map("{:05d}".format),
                         "state": zov.zip_state(chosen).astype(str)})


def sample(table, rows, rng):
    zips = table["zip5"].to_numpy()[rng.integers(0, len(table), rows)]
    series = pd.Series(zips, dtype=object)
    plus4 = rng.integers(0, 10, rows) == 0
    series[plus4] = series[plus4] + "-" + pd.Series(rng.integers(0, 10000, plus4.sum())).map("{:04d}".format).to_numpy()
    return series


def report(label, times, rows, base=None):
    """One line: wall time, rate and ratio to base; the same from CPU time."""
    (seconds, cpu) = times if isinstance(times, tuple) else (times, None)
    line = f"  {label:<44} {seconds * 1000:8.1f} ms {rows / seconds / 1e6:6.1f} M/s"
    if base:
        line += f" {base[0] / seconds:5.1f}x the map"
    if cpu:
        line += f" | CPU {cpu * 1000:8.1f} ms {rows / cpu / 1e6:6.1f} M/s"
        if base:
            line += f" {base[1] / cpu:5.1f}x"
    print(line)


def pandas_figures(rows):
    rng = np.random.default_rng(2024)
    table = zip_table(42_000, rng)
    mapping = dict(zip(table["zip5"], table["state"]))
    series = sample(table, rows, rng)
    print(f"{rows:,} ZIPs as a Series of str (a ZIP table of {len(table):,} rows):")
    expected = series.str[:5].map(mapping)
    assert zov.zip_state(series).astype(object).equals(expected.astype(object))

    base = best(lambda: series.str[:5].map(mapping), runs=3)
    report("series.str[:5].map(dict)", base, rows)
    merge = best(lambda: series.str[:5].to_frame("zip5").merge(table, on="zip5", how="left"), runs=3)
    report("merge with the ZIP table", merge, rows, base)
    report("zov.zip_state(series)", best(lambda: zov.zip_state(series)), rows, base)
    report("zov.zip_state(series, status=True)", best(lambda: zov.zip_state(series, status=True)), rows, base)

    numbers = series.str[:5].astype(np.int64).to_numpy()
    print(f"{rows:,} ZIPs as an int64 array:")
    report("zov.zip_state(array)", best(lambda: zov.zip_state(numbers)), rows)
    report("zov.zip_fips(array)", best(lambda: zov.zip_fips(numbers)), rows)

    def two_threads():
        threads = [threading.Thread(target=zov.zip_state, args=(numbers,)) for _ in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    report("zov.zip_state(array), two threads at once", best(two_threads)[0], 2 * rows)
    int_map = {int(z): s for z, s in mapping.items()}
    int_series = pd.Series(numbers)
    report("pd.Series(array).map(dict) (for comparison)", best(lambda: int_series.map(int_map), runs=3), rows)


def dask_figures(rows, rounds):
    import dask.dataframe as dd
    import distributed

    rng = np.random.default_rng(7)
    table = zip_table(42_000, rng)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "zips.csv")
        chunk = 1_000_000
        with open(path, "w") as out:
            out.write("id,zip\n")
            for first in range(0, rows, chunk):
                n = min(chunk, rows - first)
                pd.DataFrame({"id": np.arange(first, first + n), "zip": sample(table, n, rng)}).to_csv(
                    out, header=False, index=False)
        size = os.path.getsize(path)
        print(f"Dask: {rows:,} rows, a CSV of {size / 1e6:.0f} MB, read by dask.dataframe, zip_state, counts per state:")
        # Rounds of one and two workers in turn, the best of each: other work
        # on the machine weighs on both alike.
        times = {1: [], 2: []}
        for _ in range(rounds):
            for workers in (1, 2):
                with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                              dashboard_address=None) as cluster, distributed.Client(cluster):
                    frame = dd.read_csv(path, dtype={"zip": "object"}, keep_default_na=False, blocksize="8MB")
                    counts = frame["zip"].map_partitions(zov.zip_state, meta=zov.meta("zip_state")).value_counts()
                    start = time.perf_counter()
                    result = counts.compute()
                    times[workers].append(time.perf_counter() - start)
                    assert result.sum() == rows
        times = {workers: min(runs) for workers, runs in times.items()}
        for workers in (1, 2):
            report(f"{workers} worker process{'es' if workers > 1 else ''}", times[workers], rows)
        print(f"  two workers: {times[1] / times[2]:.2f}x one")
    print(f"load average: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--dask-rows", type=int, default=10_000_000, help="0: no Dask run")
    parser.add_argument("--dask-rounds", type=int, default=2, help="runs of each cluster, the best counts")
    arguments = parser.parse_args()
    print(f"zovwufzs {zov.__version__}, numpy {np.__version__}, pandas {pd.__version__}, {os.cpu_count()} CPUs")
    pandas_figures(arguments.rows)
    if arguments.dask_rows:
        dask_figures(arguments.dask_rows, arguments.dask_rounds)


if __name__ == "__main__":
    main()
