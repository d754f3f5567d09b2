"""Threads and processes: four threads at once give the answers one thread
gives; a process forked after the package was used (also while another
thread is inside a call) answers on its own session."""

import sys
import textwrap
import threading

import numpy as np
import pandas as pd
import pytest

import zovwufzs as zov
from conftest import run_python

N = 200_000


def arrays():
    rng = np.random.default_rng(7)
    numbers = rng.integers(0, 100000, N)
    numbers[::97] = 96577  # military ZIPs, from the data set
    texts = np.array([f"{z:05d}" for z in numbers])
    return {
        "int64": numbers,
        "U5": texts[::-1].copy(),
        "S10": np.char.add(texts, "-1234").astype("S10"),
        "str Series": pd.Series(texts, dtype=object).sample(frac=1.0, random_state=3).reset_index(drop=True),
    }


@pytest.mark.parametrize("function", ["zip_state", "zip_fips", "zip_name"])
def test_four_threads_give_the_answers_of_one(function):
    call = getattr(zov, function)
    inputs = arrays()
    expected = {label: call(values, status=True) for label, values in inputs.items()}
    got, errors = {}, []
    start = threading.Barrier(len(inputs))

    def work(label):
        try:
            start.wait()
            for _ in range(3):
                got[label] = call(inputs[label], status=True)
        except BaseException as error:  # reported below
            errors.append(error)

    threads = [threading.Thread(target=work, args=(label,)) for label in inputs]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    for label, (answers, statuses) in expected.items():
        result, codes = got[label]
        if isinstance(answers, pd.Series):
            assert result.equals(answers) and codes.equals(statuses), label
        else:
            assert pd.Series(result).equals(pd.Series(answers)), label  # NaN equals NaN
            assert np.array_equal(codes, statuses), label


def run(body):
    code = "import os, sys, threading, numpy as np, zovwufzs as zov\n" + textwrap.dedent(body)
    done = run_python(code, timeout=300)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def test_a_forked_child_answers():
    lines = run("""
        print(zov.zip_state("96577"), zov.zip_name(np.array([96598, 12345])).tolist())
        read, write = os.pipe()
        child = os.fork()
        if child == 0:
            answer = f"{zov.zip_state('96577')} {zov.zip_name(np.array([96598, 12345])).tolist()}"
            os.write(write, answer.encode())
            os._exit(0)
        os.close(write)
        print(os.read(read, 1000).decode())
        print(os.waitpid(child, 0)[1])
        print(zov.zip_state("96577"))
    """)
    assert lines == ["AP ['Armed Forces Pacific', 'New York']", "AP ['Armed Forces Pacific', 'New York']", "0", "AP"]


def test_forks_while_another_thread_is_in_a_call():
    # Each fork may find the other thread inside the module, holding the
    # process-wide lock: the child must still answer (a hang fails the run's
    # timeout).
    lines = run("""
        values = np.resize(np.array([96577, 12345, 99501]), 300_000)
        stop = False
        def busy():
            while not stop:
                zov.zip_state(values)
                zov.zip_name(values.astype(str))
        worker = threading.Thread(target=busy)
        worker.start()
        answers = set()
        for _ in range(20):
            read, write = os.pipe()
            child = os.fork()
            if child == 0:
                os.write(write, " ".join(zov.zip_state(np.array([96577, 12345]))).encode())
                os._exit(0)
            os.close(write)
            answers.add(os.read(read, 100).decode())
            os.close(read)
            assert os.waitpid(child, 0)[1] == 0
        stop = True
        worker.join()
        print(sorted(answers))
    """)
    assert lines == ["['AP NY']"]


@pytest.mark.parametrize("method", ["fork", "forkserver", "spawn"])
def test_multiprocessing_pools(method):
    lines = run(f"""
        import multiprocessing
        if __name__ == "__main__":
            zov.zip_state("96577")
            with multiprocessing.get_context({method!r}).Pool(2) as pool:
                print(pool.map(zov.zip_state, ["96577", "12345", "96598", "x"]))
    """)
    assert lines == ["['AP', 'NY', 'AP', None]"]


@pytest.mark.parametrize("dtype", ["int64", "float64", "S5", "U5"])
def test_numpy_loops_let_other_threads_run(dtype):
    # Another thread, woken just before the call, runs Python code (it needs
    # the GIL) while the call is under way. With a switch interval far longer
    # than the call, a call that held the GIL would keep it from before the
    # wake-up until after the check. zip_fips: its answers are a float64
    # array, which NumPy makes without clearing it (clearing the large object
    # array of a text answer, NumPy lets go of the GIL itself).
    values = np.resize(np.array([12345, 96577, 99501]), 3_000_000).astype(dtype)
    zov.zip_fips(values[:10])
    interval = sys.getswitchinterval()
    sys.setswitchinterval(30)
    try:
        for _ in range(5):  # the other thread may not get a CPU in time
            go, ran = threading.Event(), threading.Event()
            other = threading.Thread(target=lambda: go.wait() and ran.set())
            other.start()
            go.set()
            zov.zip_fips(values)
            during = ran.is_set()
            other.join()
            if during:
                break
    finally:
        sys.setswitchinterval(interval)
    assert during
