#!/usr/bin/env python3
# Prints the best time in seconds, on one thread (or on the threads given), of one kernel of an
# outside library, for the compute-kernel benchmark (bench_compute_kernels2):
#   torch_kernels2.py [--threads <n>] <backend> <kernel> <shape> [<arguments>...]
# backend: torch or numpy; kernels:
#   softmax <shape> <axis>                     (torch)
#   sum|mean|max|min <shape> <axis>            (torch or numpy)
#   max_pool|avg_pool <shape> <kernel> <stride> <padding>  (torch, 2-D, padding counted)
#   relu|sigmoid|tanh|gelu <shape>            (torch)
#   resize_linear <shape> <scale>              (torch, bilinear, half-pixel centres)
# Exits with status 3 when the backend is not installed.
import sys
import time

arguments = sys.argv[1:]
threads = 1
if arguments[:1] == ["--threads"]:
    threads, arguments = int(arguments[1]), arguments[2:]
backend, kernel, shape = arguments[0], arguments[1], tuple(int(v) for v in arguments[2].split(","))
rest = arguments[3:]
repeats = 10

try:
    import numpy as np
    if backend == "torch":
        import torch
        torch.set_num_threads(threads)
except ImportError:
    sys.exit(3)

x = (np.arange(np.prod(shape), dtype=np.float32) % 1000 / 100.0).reshape(shape)

if backend == "torch":
    t = torch.from_numpy(x)
    if kernel == "softmax":
        axis = int(rest[0])
        fn = lambda: torch.softmax(t, axis)
    elif kernel in ("sum", "mean", "max", "min"):
        axis = int(rest[0])
        op = {"sum": torch.sum, "mean": torch.mean, "max": torch.amax, "min": torch.amin}[kernel]
        fn = lambda: op(t, axis)
    elif kernel in ("max_pool", "avg_pool"):
        k, s, p = int(rest[0]), int(rest[1]), int(rest[2])
        op = torch.nn.functional.max_pool2d if kernel == "max_pool" else torch.nn.functional.avg_pool2d
        fn = lambda: op(t, k, s, p)
    elif kernel in ("relu", "sigmoid", "tanh", "gelu"):
        op = {"relu": torch.relu, "sigmoid": torch.sigmoid, "tanh": torch.tanh,
              "gelu": torch.nn.functional.gelu}[kernel]
        fn = lambda: op(t)
    elif kernel == "resize_linear":
        scale = float(rest[0])
        fn = lambda: torch.nn.functional.interpolate(t, scale_factor=scale, mode="bilinear", align_corners=False)
    else:
        sys.exit(2)
    with torch.no_grad():
        fn()
        best = float("inf")
        for _ in range(repeats):
            start = time.perf_counter()
            y = fn()
            best = min(best, time.perf_counter() - start)
            del y
else:
    if kernel not in ("sum", "mean", "max", "min"):
        sys.exit(2)
    axis = int(rest[0])
    op = {"sum": np.sum, "mean": np.mean, "max": np.max, "min": np.min}[kernel]
    op(x, axis=axis)
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        y = op(x, axis=axis)
        best = min(best, time.perf_counter() - start)
        del y
print(best)
