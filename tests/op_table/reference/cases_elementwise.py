"""Element-wise operations: arithmetic, comparisons, logic, bitwise, unary math, activations,
selection and conversion, with references from numpy, scipy and torch."""

import numpy as np

from op_table import Case, Const


def cases():
    a = np.array([[1, -2, 3], [4, 5, -6]], np.float32)
    b = np.array([0.5, 2, -1], np.float32)
    yield Case("add_f32_numpy_broadcast_const", "add", "opset1", [a, Const(b)], [a + b],
               attrs={"broadcast_rule": "numpy"})
    yield Case("less_f32_numpy_broadcast", "less", "opset1", [a, b], [a < b])
    yield Case("multiply_i32_scalars", "multiply", "opset1", [np.array(3, np.int32), Const(np.array(4, np.int32))],
               [np.array(12, np.int32)])
    yield Case("convert_f32_to_i32_truncates", "convert", "opset1", [a + 0.75], [(a + 0.75).astype(np.int32)],
               attrs={"destination_type": "i32"})
