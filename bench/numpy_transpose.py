#!/usr/bin/env python3
# Prints the best time in seconds of np.ascontiguousarray(x.transpose(order)) for a float32 array
# of the given shape: numpy_transpose.py 8,64,112,112 0,2,3,1 [repeats]. Exits with status 3 when
# numpy is not installed.
import sys
import time

try:
    import numpy as np
except ImportError:
    sys.exit(3)

shape = tuple(int(v) for v in sys.argv[1].split(","))
order = tuple(int(v) for v in sys.argv[2].split(","))
repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 10
x = (np.arange(np.prod(shape), dtype=np.float32) % 1000).reshape(shape)
best = float("inf")
for _ in range(repeats):
    start = time.perf_counter()
    y = np.ascontiguousarray(x.transpose(order))
    best = min(best, time.perf_counter() - start)
    del y
print(best)
