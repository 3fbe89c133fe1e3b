#!/usr/bin/python3
"""Runs the tensor dump unit's file-writing test, then reads the files back with numpy: the file
name gives the dimensions (last first) and the pixel format, which give the shape and the type."""
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

TYPES = {"FLOAT32": np.float32, "FLOAT16": np.float16, "INT32": np.int32, "INT8": np.int8}


def shape_and_type(name, runs):
    match = re.fullmatch(r"np(?:_run\d{4})?_([0-9x]+)_([A-Z0-9]+)(?:_stack)?\.raw", name)
    assert match, name
    dims = [int(d) for d in match.group(1).split("x")][::-1]
    return ([runs] if runs > 1 else []) + dims, TYPES[match.group(2)]


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, INFERIUM_TEST_DUMP_DIR=folder)
        subprocess.run([binary, "--gtest_filter=TensorDumpUnit.FilesForTheNumpyCheck"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        names = sorted(os.listdir(folder))
        assert names == ["np_4x2_FLOAT32_stack.raw", "np_run0000_5x3_FLOAT32.raw"], names

        shape, dtype = shape_and_type(names[1], 1)
        per_run = np.fromfile(os.path.join(folder, names[1]), dtype=dtype).reshape(shape)
        np.testing.assert_array_equal(per_run, (np.arange(15, dtype=np.float32) * 0.5 + 1.0).reshape(3, 5))

        shape, dtype = shape_and_type(names[0], 2)
        appended = np.fromfile(os.path.join(folder, names[0]), dtype=dtype).reshape(shape)
        first = (np.arange(8, dtype=np.float32) * 0.5).reshape(2, 4)
        np.testing.assert_array_equal(appended, np.stack([first, first + 100.0]))
    print("tensor dump files read back by numpy")


if __name__ == "__main__":
    main()
