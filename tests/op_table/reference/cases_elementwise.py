"""Element-wise operations: arithmetic, comparisons, logic, bitwise, unary math, activations,
selection and conversion. References come from numpy, scipy and torch, computed in double
precision where the operation is a real function and then rounded to the case's element type."""

import numpy as np
import scipy.special
import torch
import torch.nn.functional as F

from op_table import Case, Const

NUMPY = {"broadcast_rule": "numpy"}
NONE = {"broadcast_rule": "none"}


def rng(seed):
    return np.random.default_rng(seed)


def uniform(seed, low, high, shape, dtype=np.float32):
    return rng(seed).uniform(low, high, shape).astype(dtype)


def integers(seed, low, high, shape, dtype=np.int32):
    return rng(seed).integers(low, high, shape, endpoint=True).astype(dtype)


def via_f64(function, x, dtype=None):
    """function applied in double precision, rounded to x's element type (or `dtype`)."""
    # Overflow to infinity in the rounding is the expected result.
    with np.errstate(over="ignore"):
        return function(x.astype(np.float64)).astype(dtype or x.dtype)


def via_torch(function, x, *more):
    """A torch function of double tensors, rounded to x's element type."""
    args = [torch.from_numpy(np.asarray(v, np.float64)) for v in (x,) + more]
    return function(*args).numpy().astype(x.dtype)


def arithmetic_cases():
    a = uniform(1, -4, 4, (2, 3, 4))
    b = uniform(2, -4, 4, (3, 1))
    i = integers(3, -1000, 1000, (2, 3, 4))
    j = integers(4, -1000, 1000, (3, 1))
    h = uniform(5, -8, 8, (4, 5), np.float16)
    g = uniform(6, -8, 8, (5,), np.float16)
    for op, f in (("add", np.add), ("subtract", np.subtract), ("multiply", np.multiply)):
        yield Case(f"{op}_f32_numpy_broadcast", op, "opset1", [a, b], [f(a, b)], attrs=NUMPY)
        yield Case(f"{op}_f32_constant_operand", op, "opset1", [a, Const(b)], [f(a, b)], attrs=NUMPY)
        yield Case(f"{op}_f32_same_shape_no_broadcast", op, "opset1", [a, a[::-1].copy()], [f(a, a[::-1])],
                   attrs=NONE)
        yield Case(f"{op}_f32_scalar_operand", op, "opset1", [np.array(1.5, np.float32), a],
                   [f(np.float32(1.5), a)], attrs=NUMPY)
        yield Case(f"{op}_i32_numpy_broadcast", op, "opset1", [i, j], [f(i, j)], attrs=NUMPY)
        yield Case(f"{op}_i64_numpy_broadcast", op, "opset1", [i.astype(np.int64), j.astype(np.int64)],
                   [f(i.astype(np.int64), j.astype(np.int64))], attrs=NUMPY)
        yield Case(f"{op}_f16_numpy_broadcast", op, "opset1", [h, g],
                   [f(h.astype(np.float32), g.astype(np.float32)).astype(np.float16)], attrs=NUMPY,
                   rtol=1e-3, atol=1e-3)
        yield Case(f"{op}_f64", op, "opset1", [a.astype(np.float64), b.astype(np.float64)],
                   [f(a.astype(np.float64), b.astype(np.float64))], attrs=NUMPY)
    # Unsigned 8-bit results wrap around.
    u = np.array([200, 100, 255, 0, 17], np.uint8)
    v = np.array([100, 200, 1, 1, 250], np.uint8)
    yield Case("add_u8_wraps", "add", "opset1", [u, v], [u + v], attrs=NUMPY)
    yield Case("subtract_u8_wraps", "subtract", "opset1", [u, v], [u - v], attrs=NUMPY)
    yield Case("multiply_u8_wraps", "multiply", "opset1", [u, v], [u * v], attrs=NUMPY)
    yield Case("add_i32_wraps", "add", "opset1",
               [np.array([2**31 - 1, -2**31], np.int32), np.array([1, -1], np.int32)],
               [np.array([-2**31, 2**31 - 1], np.int32)], attrs=NUMPY,
               note="two's-complement wrap of the sum")

    # Division: floats follow IEEE rules, signed integers floor or truncate by the flag,
    # unsigned integers always truncate.
    d = uniform(7, 0.5, 4, (3, 1)) * np.array([[1], [-1], [1]], np.float32)
    yield Case("divide_f32_numpy_broadcast", "divide", "opset1", [a, d], [a / d], attrs=NUMPY)
    special = np.array([1, -1, 0, 3.5], np.float32)
    zero = np.zeros(4, np.float32)
    with np.errstate(divide="ignore", invalid="ignore"):
        yield Case("divide_f32_by_zero_gives_infinity_and_nan", "divide", "opset1", [special, zero],
                   [special / zero], attrs=NUMPY)
    n = np.array([-7, 7, -8, 8, 7, -7, 0, 9], np.int32)
    m = np.array([2, -2, 2, 3, 2, -2, 5, -4], np.int32)
    truncated = (np.sign(n) * np.sign(m) * (np.abs(n) // np.abs(m))).astype(np.int32)
    for t in (np.int32, np.int64):
        name = np.dtype(t).name.replace("int", "i")
        yield Case(f"divide_{name}_floor_rounding", "divide", "opset1", [n.astype(t), m.astype(t)],
                   [np.floor_divide(n, m).astype(t)], attrs={**NUMPY, "floor_round": True})
        yield Case(f"divide_{name}_truncating", "divide", "opset1", [n.astype(t), m.astype(t)],
                   [truncated.astype(t)], attrs={**NUMPY, "floor_round": False})
    yield Case("divide_i32_broadcast_floor", "divide", "opset1", [i, j], [np.floor_divide(i, j)],
               attrs={**NUMPY, "floor_round": True})
    un = np.array([7, 8, 4000000000, 1], np.uint32)
    um = np.array([2, 3, 7, 2], np.uint32)
    yield Case("divide_u32_ignores_floor_flag", "divide", "opset1", [un, um], [un // um],
               attrs={**NUMPY, "floor_round": True})
    yield Case("divide_u64", "divide", "opset1", [un.astype(np.uint64), um.astype(np.uint64)],
               [(un // um).astype(np.uint64)], attrs={**NUMPY, "floor_round": False})
    yield Case("divide_f16", "divide", "opset1", [h, g + np.float16(10)],
               [(h.astype(np.float32) / (g + np.float16(10)).astype(np.float32)).astype(np.float16)],
               attrs=NUMPY, rtol=1e-3, atol=1e-3)

    # Remainders: floor_mod takes the divisor's sign, mod the dividend's.
    yield Case("floor_mod_i32_signs", "floor_mod", "opset1", [n, m], [np.mod(n, m)], attrs=NUMPY)
    yield Case("floor_mod_i64_broadcast", "floor_mod", "opset1", [i.astype(np.int64), j.astype(np.int64)],
               [np.mod(i, j).astype(np.int64)], attrs=NUMPY)
    yield Case("floor_mod_f32_signs", "floor_mod", "opset1", [a, d],
               [via_f64(lambda x: np.mod(x, d.astype(np.float64)), a)], attrs=NUMPY)
    yield Case("floor_mod_u8", "floor_mod", "opset1", [u, np.array([7, 9, 16, 3, 250], np.uint8)],
               [u % np.array([7, 9, 16, 3, 250], np.uint8)], attrs=NUMPY)
    yield Case("mod_i32_signs", "mod", "opset1", [n, m], [np.fmod(n, m)], attrs=NUMPY)
    yield Case("mod_i64_broadcast", "mod", "opset1", [i.astype(np.int64), j.astype(np.int64)],
               [np.fmod(i, j).astype(np.int64)], attrs=NUMPY)
    yield Case("mod_f32_signs", "mod", "opset1", [a, d], [via_f64(lambda x: np.fmod(x, d.astype(np.float64)), a)],
               attrs=NUMPY)

    base = uniform(8, 0.1, 3, (2, 3, 4))
    exponent = uniform(9, -2, 3, (4,))
    yield Case("power_f32_numpy_broadcast", "power", "opset1", [base, exponent],
               [via_f64(lambda x: np.power(x, exponent.astype(np.float64)), base)], attrs=NUMPY)
    yield Case("power_f32_negative_base_integral_exponent", "power", "opset1",
               [np.array([-2, -1.5, 3, -0.5], np.float32), Const(np.array([3, 2, -1, 4], np.float32))],
               [np.array([-8, 2.25, 1 / 3, 0.0625], np.float32)], attrs=NUMPY)
    ib = integers(10, -5, 5, (3, 4))
    ie = integers(11, 0, 5, (4,))
    yield Case("power_i32_numpy_broadcast", "power", "opset1", [ib, ie], [np.power(ib, ie)], attrs=NUMPY)

    for op, f in (("maximum", np.maximum), ("minimum", np.minimum)):
        yield Case(f"{op}_f32_numpy_broadcast", op, "opset1", [a, b], [f(a, b)], attrs=NUMPY)
        yield Case(f"{op}_i32_numpy_broadcast", op, "opset1", [i, j], [f(i, j)], attrs=NUMPY)
        yield Case(f"{op}_u8", op, "opset1", [u, v], [f(u, v)], attrs=NUMPY)
        yield Case(f"{op}_i64_scalar", op, "opset1", [i.astype(np.int64), Const(np.array(0, np.int64))],
                   [f(i, 0).astype(np.int64)], attrs=NUMPY)
    yield Case("squared_difference_f32_numpy_broadcast", "squared_difference", "opset1", [a, b],
               [via_f64(lambda x: (x - b.astype(np.float64)) ** 2, a)], attrs=NUMPY)
    yield Case("squared_difference_i32", "squared_difference", "opset1", [i, j], [(i - j) ** 2], attrs=NUMPY)


def comparison_cases():
    a = np.array([[1, 2, 3, 4], [-1, 0, 2, 9], [3, 3, 3, 3]], np.float32)
    b = np.array([2, 2, 3, 1], np.float32)
    i = a.astype(np.int32)
    j = b.astype(np.int32)
    tests = (("equal", np.equal), ("not_equal", np.not_equal), ("less", np.less),
             ("less_equal", np.less_equal), ("greater", np.greater), ("greater_equal", np.greater_equal))
    for op, f in tests:
        yield Case(f"{op}_f32_numpy_broadcast", op, "opset1", [a, b], [f(a, b)], attrs=NUMPY)
        yield Case(f"{op}_i32_constant_operand", op, "opset1", [i, Const(j)], [f(i, j)], attrs=NUMPY)
        yield Case(f"{op}_i64_scalar", op, "opset1", [i.astype(np.int64), np.array(2, np.int64)], [f(i, 2)],
                   attrs=NUMPY)
        yield Case(f"{op}_u8_same_shape", op, "opset1", [np.array([0, 5, 255, 7], np.uint8),
                                                          np.array([1, 5, 254, 7], np.uint8)],
                   [f(np.array([0, 5, 255, 7], np.uint8), np.array([1, 5, 254, 7], np.uint8))], attrs=NONE)
    # NaN compares unequal to everything, itself included.
    nan = np.array([np.nan, 1, np.nan, np.inf], np.float32)
    other = np.array([np.nan, np.nan, 1, np.inf], np.float32)
    for op, f in tests:
        yield Case(f"{op}_f32_nan_and_infinity", op, "opset1", [nan, other], [f(nan, other)], attrs=NUMPY)
    yield Case("equal_boolean", "equal", "opset1", [np.array([True, False, True, False]),
                                                    np.array([True, True, False, False])],
               [np.array([True, False, False, True])], attrs=NUMPY)


def logical_cases():
    p = np.array([[True, False, True], [False, False, True]])
    q = np.array([True, False, False])
    yield Case("logical_and_numpy_broadcast", "logical_and", "opset1", [p, q], [np.logical_and(p, q)],
               attrs=NUMPY)
    yield Case("logical_or_numpy_broadcast", "logical_or", "opset1", [p, q], [np.logical_or(p, q)], attrs=NUMPY)
    yield Case("logical_xor_numpy_broadcast", "logical_xor", "opset2", [p, q], [np.logical_xor(p, q)],
               attrs=NUMPY)
    yield Case("logical_and_constant_scalar", "logical_and", "opset1", [p, Const(np.array(True))], [p.copy()],
               attrs=NUMPY)
    yield Case("logical_not", "logical_not", "opset1", [p], [np.logical_not(p)])
    yield Case("logical_xor_second_numpy_broadcast", "logical_xor_second", "opset1", [p, q],
               [np.logical_xor(p, q)], attrs=NUMPY)


def bitwise_cases():
    i = np.array([[0, -1, 0x0F0F, -12345], [7, 8, 2**31 - 1, -2**31]], np.int32)
    j = np.array([0x00FF, -256, 3, 0x7FFF0000], np.int32)
    u = np.array([0x00, 0xFF, 0xA5, 0x3C], np.uint8)
    w = np.array([0x0F, 0xF0, 0x5A, 0x3C], np.uint8)
    p = np.array([True, False, True, False])
    q = np.array([True, True, False, False])
    for op, f in (("bitwise_and", np.bitwise_and), ("bitwise_or", np.bitwise_or),
                  ("bitwise_xor", np.bitwise_xor)):
        yield Case(f"{op}_i32_numpy_broadcast", op, "opset13", [i, j], [f(i, j)], attrs=NUMPY)
        yield Case(f"{op}_u8", op, "opset13", [u, w], [f(u, w)], attrs=NUMPY)
        yield Case(f"{op}_i64", op, "opset13", [i.astype(np.int64), j.astype(np.int64)],
                   [f(i.astype(np.int64), j.astype(np.int64))], attrs=NUMPY)
        yield Case(f"{op}_boolean", op, "opset13", [p, q], [f(p, q)], attrs=NUMPY)
    yield Case("bitwise_not_i32", "bitwise_not", "opset13", [i], [np.invert(i)])
    yield Case("bitwise_not_u8", "bitwise_not", "opset13", [u], [np.invert(u)])
    yield Case("bitwise_not_boolean", "bitwise_not", "opset13", [p], [np.invert(p)])
    x = np.array([1, -1, 0x12345678, -8, 5, 3], np.int32)
    s = np.array([0, 4, 4, 1, 31, 2], np.int32)
    yield Case("bitwise_left_shift_i32", "bitwise_left_shift", "opset15", [x, s], [np.left_shift(x, s)],
               attrs=NUMPY)
    yield Case("bitwise_right_shift_i32_keeps_sign", "bitwise_right_shift", "opset15", [x, s],
               [np.right_shift(x, s)], attrs=NUMPY)
    yield Case("bitwise_left_shift_u8", "bitwise_left_shift", "opset15",
               [u, Const(np.array(3, np.uint8))], [np.left_shift(u, np.uint8(3))], attrs=NUMPY)
    yield Case("bitwise_right_shift_u8", "bitwise_right_shift", "opset15",
               [u, np.array([1, 7, 4, 0], np.uint8)], [np.right_shift(u, np.array([1, 7, 4, 0], np.uint8))],
               attrs=NUMPY)


# Unary real functions: type, version, reference in double precision, input domain.
UNARY = (
    ("abs", "opset1", np.abs, (-5, 5)),
    ("acos", "opset1", np.arccos, (-0.99, 0.99)),
    ("acosh", "opset4", np.arccosh, (1, 10)),
    ("asin", "opset1", np.arcsin, (-0.99, 0.99)),
    ("asinh", "opset4", np.arcsinh, (-10, 10)),
    ("atan", "opset1", np.arctan, (-10, 10)),
    ("atanh", "opset4", np.arctanh, (-0.99, 0.99)),
    ("ceiling", "opset1", np.ceil, (-5, 5)),
    ("cos", "opset1", np.cos, (-6, 6)),
    ("cosh", "opset1", np.cosh, (-5, 5)),
    ("erf", "opset1", scipy.special.erf, (-3, 3)),
    ("exp", "opset1", np.exp, (-10, 10)),
    ("floor", "opset1", np.floor, (-5, 5)),
    ("log", "opset1", np.log, (0.01, 100)),
    ("negative", "opset1", np.negative, (-5, 5)),
    ("sign", "opset1", np.sign, (-5, 5)),
    ("sin", "opset1", np.sin, (-6, 6)),
    ("sinh", "opset1", np.sinh, (-5, 5)),
    ("sqrt", "opset1", np.sqrt, (0, 100)),
    ("tan", "opset1", np.tan, (-1.4, 1.4)),
    ("tanh", "opset1", np.tanh, (-5, 5)),
)


def unary_cases():
    for k, (op, version, f, (low, high)) in enumerate(UNARY):
        x = uniform(100 + k, low, high, (3, 17))
        yield Case(f"{op}_f32", op, version, [x], [via_f64(f, x)])
        h = uniform(200 + k, low, high, (2, 9), np.float16)
        yield Case(f"{op}_f16", op, version, [h], [via_f64(f, h)], rtol=2e-3, atol=2e-3)
    x = uniform(300, -5, 5, (64,), np.float64)
    yield Case("exp_f64", "exp", "opset1", [x], [np.exp(x)], rtol=1e-12, atol=1e-14)
    yield Case("sqrt_f64", "sqrt", "opset1", [np.abs(x)], [np.sqrt(np.abs(x))], rtol=1e-12, atol=1e-14)

    # Values at the edges of the domains.
    edges = np.array([0, -0.0, 1, -1, np.inf, -np.inf], np.float32)
    yield Case("abs_f32_infinities", "abs", "opset1", [edges], [np.abs(edges)])
    with np.errstate(divide="ignore", invalid="ignore"):
        yield Case("log_f32_zero_and_negative", "log", "opset1", [np.array([0, -1, 1, np.inf], np.float32)],
                   [np.log(np.array([0, -1, 1, np.inf], np.float32))])
        yield Case("sqrt_f32_negative_is_nan", "sqrt", "opset1", [np.array([-1, 0, 4, np.inf], np.float32)],
                   [np.sqrt(np.array([-1, 0, 4, np.inf], np.float32))])
    yield Case("exp_f32_overflow_and_underflow", "exp", "opset1",
               [np.array([100, -200, 88, -np.inf], np.float32)],
               [via_f64(np.exp, np.array([100, -200, 88, -np.inf], np.float32))])

    i = np.array([-7, 0, 5, -2**31 + 1, 2**31 - 1], np.int32)
    for op, f in (("abs", np.abs), ("negative", np.negative), ("sign", np.sign)):
        yield Case(f"{op}_i32", op, "opset1", [i], [f(i)])
        yield Case(f"{op}_i64", op, "opset1", [i.astype(np.int64) * 3], [f(i.astype(np.int64) * 3)])

    halves = np.array([-2.5, -1.5, -0.5, 0.5, 1.5, 2.5, 0.49999997, -3.7, 3.2, 4.5], np.float32)
    yield Case("round_half_to_even", "round", "opset5", [halves], [np.round(halves)],
               attrs={"mode": "half_to_even"})
    away = via_f64(lambda x: np.sign(x) * np.floor(np.abs(x) + 0.5), halves)
    yield Case("round_half_away_from_zero", "round", "opset5", [halves], [away],
               attrs={"mode": "half_away_from_zero"})
    yield Case("round_i32_is_a_copy", "round", "opset5", [np.array([-3, 0, 7], np.int32)],
               [np.array([-3, 0, 7], np.int32)], attrs={"mode": "half_to_even"})
    yield Case("ceiling_f32_halves", "ceiling", "opset1", [halves], [np.ceil(halves)])
    yield Case("floor_f32_halves", "floor", "opset1", [halves], [np.floor(halves)])


def activation_cases():
    x = uniform(400, -6, 6, (2, 3, 8))
    wide = np.array([-30, -20, -1, -1e-3, 0, 1e-3, 1, 20, 30], np.float32)
    yield Case("relu_f32", "relu", "opset1", [x], [via_torch(F.relu, x)])
    yield Case("relu_i32", "relu", "opset1", [np.array([-5, 0, 7], np.int32)], [np.array([0, 0, 7], np.int32)])
    yield Case("relu_f16", "relu", "opset1", [x.astype(np.float16)], [np.maximum(x.astype(np.float16), 0)])
    yield Case("sigmoid_f32", "sigmoid", "opset1", [x], [via_torch(torch.sigmoid, x)])
    yield Case("sigmoid_f32_wide", "sigmoid", "opset1", [wide], [via_torch(torch.sigmoid, wide)])
    for alpha in (1.0, 0.5):
        yield Case(f"elu_f32_alpha_{str(alpha).replace('.', '_')}", "elu", "opset1", [x],
                   [via_torch(lambda t: F.elu(t, alpha), x)], attrs={"alpha": alpha})
    yield Case("gelu_opset2_f32", "gelu", "opset2", [x], [via_torch(F.gelu, x)])
    yield Case("gelu_opset7_erf_f32", "gelu", "opset7", [x], [via_torch(F.gelu, x)],
               attrs={"approximation_mode": "erf"})
    yield Case("gelu_opset7_tanh_f32", "gelu", "opset7", [x], [via_torch(lambda t: F.gelu(t, approximate="tanh"), x)],
               attrs={"approximation_mode": "tanh"})
    yield Case("gelu_opset7_erf_wide", "gelu", "opset7", [wide], [via_torch(F.gelu, wide)],
               attrs={"approximation_mode": "erf"})
    yield Case("hsigmoid_f32", "hsigmoid", "opset5", [x], [via_torch(F.hardsigmoid, x)])
    yield Case("hswish_f32", "hswish", "opset4", [x], [via_torch(F.hardswish, x)])
    yield Case("mish_f32", "mish", "opset4", [x], [via_torch(F.mish, x)])
    yield Case("mish_f32_wide", "mish", "opset4", [wide], [via_torch(F.mish, wide)])
    # log(1 + exp(x)) in double precision without overflow.
    yield Case("softplus_f32", "softplus", "opset4", [x], [via_f64(lambda t: np.logaddexp(0, t), x)])
    yield Case("softplus_f32_wide", "softplus", "opset4", [wide], [via_f64(lambda t: np.logaddexp(0, t), wide)])
    yield Case("softsign_f32", "softsign", "opset9", [x], [via_torch(F.softsign, x)])
    yield Case("swish_f32_default_beta", "swish", "opset4", [x], [via_torch(F.silu, x)])
    yield Case("swish_f32_beta", "swish", "opset4", [x, Const(np.array(0.75, np.float32))],
               [via_torch(lambda t: t * torch.sigmoid(0.75 * t), x)])
    yield Case("swish_f32_beta_model_input", "swish", "opset4", [x, np.array(1.5, np.float32)],
               [via_torch(lambda t: t * torch.sigmoid(1.5 * t), x)])
    yield Case("clamp_f32", "clamp", "opset1", [x], [np.clip(x, np.float32(-1.5), np.float32(2.0))],
               attrs={"min": -1.5, "max": 2.0})
    yield Case("clamp_i32_rounds_limits_inwards", "clamp", "opset1", [np.arange(-4, 5, dtype=np.int32)],
               [np.clip(np.arange(-4, 5, dtype=np.int32), -1, 2)], attrs={"min": -1.5, "max": 2.7})
    yield Case("clamp_u8_saturates_limits", "clamp", "opset1", [np.array([0, 1, 100, 255], np.uint8)],
               [np.array([0, 1, 100, 255], np.uint8)], attrs={"min": -0.5, "max": 300.7})
    yield Case("hard_sigmoid_f32", "hard_sigmoid", "opset1",
               [x, Const(np.array(0.2, np.float32)), Const(np.array(0.5, np.float32))],
               [via_f64(lambda t: np.clip(np.float64(np.float32(0.2)) * t + 0.5, 0, 1), x)])
    # The scaled exponential linear unit: data, alpha and lambda of one element type.
    alpha, scale = np.float32(1.6732632423543772), np.float32(1.0507009873554805)
    yield Case("selu_f32_torch_constants", "three_input_real", "opset1", [x, Const(alpha), Const(scale)],
               [via_torch(F.selu, x)], note="torch's own constants, rounded to f32 in the model")

    def selu(a, s):
        return lambda t: float(s) * torch.where(t > 0, t, float(a) * torch.expm1(t))
    special = np.array([-np.inf, -88, -30, -1e-3, -0.0, 0, 1e-3, 30, 3e38, np.inf, np.nan], np.float32)
    yield Case("selu_f32_special_values", "three_input_real", "opset1",
               [special, Const(np.array([alpha], np.float32)), Const(np.array([scale], np.float32))],
               [via_torch(selu(alpha, scale), special)], note="infinities, signed zeros, NaN; 3e38 x lambda overflows")
    # Many elements, so that a run splits them over its threads; alpha and lambda as model inputs.
    big = uniform(401, -8, 8, (4, 16, 32, 33))
    yield Case("selu_f32_threaded_parameters_as_inputs", "three_input_real", "opset1",
               [big, np.array(0.75, np.float32), np.array(2.5, np.float32)], [via_torch(selu(0.75, 2.5), big)])
    half = x.astype(np.float16)
    yield Case("selu_f16", "three_input_real", "opset1",
               [half, Const(np.array(alpha, np.float16)), Const(np.array(scale, np.float16))],
               [via_torch(selu(np.float16(alpha), np.float16(scale)), half)], rtol=1e-3, atol=1e-3,
               note="computed from the f16 values in double precision and rounded once")
    wide64 = wide.astype(np.float64)
    yield Case("selu_f64", "three_input_real", "opset1",
               [wide64, Const(np.array(1.5, np.float64)), Const(np.array(0.5, np.float64))],
               [via_torch(selu(1.5, 0.5), wide64)], rtol=1e-12, atol=1e-15)
    slope = np.array([0.1, 0.2, 0.3], np.float32)
    yield Case("prelu_f32_per_channel", "prelu", "opset1", [x, Const(slope)],
               [via_torch(lambda t, w: F.prelu(t, w), x, slope)])
    last = np.array([0.25, -0.5, 1, 2, 0, 0.1, 3, -1], np.float32)
    yield Case("prelu_f32_numpy_broadcast_last_axis", "prelu", "opset1", [x, Const(last)],
               [via_f64(lambda t: np.where(t < 0, t * last.astype(np.float64), t), x)],
               note="a slope whose length differs from axis 1 broadcasts numpy-style")
    yield Case("prelu_f32_1d", "prelu", "opset1", [np.array([-2, 5], np.float32), np.array([0.5, 0.5], np.float32)],
               [np.array([-1, 5], np.float32)])
    yield Case("prelu_i8_wraps", "prelu", "opset1", [np.array([-100, 3], np.int8), Const(np.array([2], np.int8))],
               [np.array([56, 3], np.int8)], note="-200 wraps to 8 bits")


def select_cases():
    cond = np.array([[True], [False]])
    then = uniform(500, -3, 3, (1, 3))
    other = uniform(501, -3, 3, (2, 2, 3))
    yield Case("select_f32_numpy_broadcast", "select", "opset1", [cond, then, other],
               [np.where(cond, then, other)], attrs=NUMPY)
    c = np.array([True, False, True, False])
    yield Case("select_i32_same_shape", "select", "opset1",
               [c, np.array([1, 2, 3, 4], np.int32), np.array([-1, -2, -3, -4], np.int32)],
               [np.array([1, -2, 3, -4], np.int32)], attrs=NONE)
    yield Case("select_boolean_values_constant_condition", "select", "opset1",
               [Const(c), np.array([True, True, False, False]), np.array(False)],
               [np.array([True, False, False, False])], attrs=NUMPY)
    yield Case("select_i64_scalar_branches", "select", "opset1",
               [c, np.array(7, np.int64), Const(np.array(-9, np.int64))],
               [np.where(c, np.int64(7), np.int64(-9))], attrs=NUMPY)


def conversion_cases():
    f = np.array([-3.75, -1.5, -0.5, 0, 0.5, 1.99, 2.5, 100.9], np.float32)
    u = np.array([0, 1.5, 127.9, 200.2, 255.0], np.float32)
    i = np.array([-2**31, -70000, -1, 0, 1, 123456789, 2**31 - 1], np.int32)
    big = np.array([2**40 + 5, -2**40 - 3, 2**32 - 1, -1], np.int64)
    yield Case("convert_f32_to_i32_truncates", "convert", "opset1", [f], [np.trunc(f).astype(np.int32)],
               attrs={"destination_type": "i32"})
    yield Case("convert_f32_to_i64_truncates", "convert", "opset1", [f], [np.trunc(f).astype(np.int64)],
               attrs={"destination_type": "i64"})
    yield Case("convert_f32_to_u8_in_range", "convert", "opset1", [u], [np.trunc(u).astype(np.uint8)],
               attrs={"destination_type": "u8"})
    yield Case("convert_f32_to_i8_in_range", "convert", "opset1", [f], [np.trunc(f).astype(np.int8)],
               attrs={"destination_type": "i8"})
    yield Case("convert_i32_to_f32_rounds_to_nearest", "convert", "opset1", [i], [i.astype(np.float32)],
               attrs={"destination_type": "f32"}, rtol=0, atol=0)
    yield Case("convert_i32_to_f16", "convert", "opset1", [np.array([-2048, -1, 0, 3, 2049, 60000], np.int32)],
               [np.array([-2048, -1, 0, 3, 2049, 60000], np.int32).astype(np.float16)],
               attrs={"destination_type": "f16"}, rtol=0, atol=0)
    yield Case("convert_f32_to_f16_rounds", "convert", "opset1", [uniform(600, -1000, 1000, (32,))],
               [uniform(600, -1000, 1000, (32,)).astype(np.float16)], attrs={"destination_type": "f16"},
               rtol=0, atol=0)
    h = uniform(601, -100, 100, (16,), np.float16)
    yield Case("convert_f16_to_f32_exact", "convert", "opset1", [h], [h.astype(np.float32)],
               attrs={"destination_type": "f32"}, rtol=0, atol=0)
    yield Case("convert_f32_to_f64_exact", "convert", "opset1", [f], [f.astype(np.float64)],
               attrs={"destination_type": "f64"}, rtol=0, atol=0)
    yield Case("convert_f64_to_f32_rounds", "convert", "opset1", [np.array([0.1, 1 / 3, -2.5e-7, 1e30])],
               [np.array([0.1, 1 / 3, -2.5e-7, 1e30]).astype(np.float32)], attrs={"destination_type": "f32"},
               rtol=0, atol=0)
    yield Case("convert_i64_to_i32_keeps_low_bits", "convert", "opset1", [big], [big.astype(np.int32)],
               attrs={"destination_type": "i32"})
    yield Case("convert_i32_to_i64_sign_extends", "convert", "opset1", [i], [i.astype(np.int64)],
               attrs={"destination_type": "i64"})
    yield Case("convert_i32_to_u8_keeps_low_bits", "convert", "opset1", [i], [i.astype(np.uint8)],
               attrs={"destination_type": "u8"})
    yield Case("convert_u8_to_i8_wraps", "convert", "opset1", [np.array([0, 127, 128, 255], np.uint8)],
               [np.array([0, 127, -128, -1], np.int8)], attrs={"destination_type": "i8"})
    yield Case("convert_u8_to_f32", "convert", "opset1", [np.array([0, 127, 128, 255], np.uint8)],
               [np.array([0, 127, 128, 255], np.float32)], attrs={"destination_type": "f32"})
    bools = np.array([0, -0.0, 0.5, -2, np.nan, np.inf], np.float32)
    yield Case("convert_f32_to_boolean_nonzero", "convert", "opset1", [bools], [bools != 0],
               attrs={"destination_type": "boolean"}, note="NaN is not zero")
    yield Case("convert_i32_to_boolean", "convert", "opset1", [i], [i != 0], attrs={"destination_type": "boolean"})
    yield Case("convert_boolean_to_f32", "convert", "opset1", [np.array([True, False, True])],
               [np.array([1, 0, 1], np.float32)], attrs={"destination_type": "f32"})
    yield Case("convert_boolean_to_i32", "convert", "opset1", [np.array([True, False, True])],
               [np.array([1, 0, 1], np.int32)], attrs={"destination_type": "i32"})
    yield Case("convert_like_f32_to_i32", "convert_like", "opset1", [f, Const(np.zeros(1, np.int32))],
               [np.trunc(f).astype(np.int32)])
    yield Case("convert_like_i32_to_f16", "convert_like", "opset1",
               [np.array([-3, 0, 1000], np.int32), Const(np.zeros((2, 2), np.float16))],
               [np.array([-3, 0, 1000], np.float16)])
    yield Case("convert_like_u8_to_boolean", "convert_like", "opset1",
               [np.array([0, 1, 2, 0], np.uint8), np.array([True])], [np.array([False, True, True, False])])


def float_predicate_cases():
    x = np.array([0, -1.5, np.inf, -np.inf, np.nan, 3e38, -0.0, 1e-45], np.float32)
    yield Case("is_finite_f32", "is_finite", "opset10", [x], [np.isfinite(x)])
    yield Case("is_nan_f32", "is_nan", "opset10", [x], [np.isnan(x)])
    for negative in (True, False):
        for positive in (True, False):
            want = (np.isneginf(x) & negative) | (np.isposinf(x) & positive)
            yield Case(f"is_inf_f32_negative_{str(negative).lower()}_positive_{str(positive).lower()}", "is_inf",
                       "opset10", [x], [want], attrs={"detect_negative": negative, "detect_positive": positive})
    with np.errstate(over="ignore"):
        h = x.astype(np.float16)
    yield Case("is_finite_f16", "is_finite", "opset10", [h], [np.isfinite(h)])
    yield Case("is_nan_f16", "is_nan", "opset10", [h], [np.isnan(h)])
    yield Case("is_inf_f16", "is_inf", "opset10", [h], [np.isinf(h)])


def promotion_cases():
    # Both inputs converted to the type numpy's promotion gives them (the safe promotions only: a
    # 32-bit integer meeting a 32-bit float is refused without promote_unsafe).
    for first, second in [(np.int16, np.float32), (np.uint8, np.int16), (np.float16, np.float32),
                          (np.int8, np.int64)]:
        a = integers(61, -5, 5, (2, 3), first) if np.issubdtype(first, np.integer) else uniform(61, -2, 2, (2, 3), first)
        b = integers(62, -5, 5, (3,), second) if np.issubdtype(second, np.integer) else uniform(62, -2, 2, (3,), second)
        common = np.result_type(first, second)
        yield Case(f"convert_promote_types_{np.dtype(first).name}_{np.dtype(second).name}", "convert_promote_types",
                   "opset14", [a, b], [a.astype(common), b.astype(common)],
                   attrs={"promote_unsafe": False, "pytorch_scalar_promotion": False,
                          "u64_integer_promotion_target": "f32"})


def cases():
    yield from promotion_cases()
    yield from arithmetic_cases()
    yield from comparison_cases()
    yield from logical_cases()
    yield from bitwise_cases()
    yield from unary_cases()
    yield from activation_cases()
    yield from select_cases()
    yield from conversion_cases()
    yield from float_predicate_cases()
