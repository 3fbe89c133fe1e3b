"""The timing loop of the Python baselines: the mean milliseconds of `runs` calls after `warmup`
calls."""

import time


def timed(fn, runs, warmup=3):
    for _ in range(warmup):
        fn()
    start = time.perf_counter()
    for _ in range(runs):
        fn()
    return (time.perf_counter() - start) / runs * 1000.0
