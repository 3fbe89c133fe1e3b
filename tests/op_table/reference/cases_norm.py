"""Normalisation, softmax, quantisation, sampling, resizing, colour conversion and region-layer
operations, with references from torch.nn.functional, numpy and OpenCV."""

import numpy as np
import torch
import torch.nn.functional as F

from op_table import Case, Const

rng = np.random.default_rng(20240611)


def rand(*shape, low=-2.0, high=2.0, dtype=np.float32):
    return rng.uniform(low, high, size=shape).astype(dtype)


def t(a):
    return torch.from_numpy(np.ascontiguousarray(a))


def np32(x):
    return x.detach().numpy().astype(np.float32)


def batch_norm_cases():
    x = rand(2, 3, 4, 5)
    gamma, beta, mean = rand(3), rand(3), rand(3)
    var = rand(3, low=0.1, high=2.0)
    eps = 1e-3
    ref = np32(F.batch_norm(t(x), t(mean), t(var), t(gamma), t(beta), training=False, eps=eps))
    yield Case("norm_batch_norm_v1_nchw", "batch_norm_inference", "opset1",
               [Const(gamma), Const(beta), x, Const(mean), Const(var)], [ref], attrs={"epsilon": eps})
    yield Case("norm_batch_norm_v5_nchw", "batch_norm_inference", "opset5",
               [x, Const(gamma), Const(beta), Const(mean), Const(var)], [ref], attrs={"epsilon": eps})
    x2 = rand(4, 3)
    ref2 = np32(F.batch_norm(t(x2), t(mean), t(var), t(gamma), t(beta), training=False, eps=eps))
    yield Case("norm_batch_norm_v5_rank2", "batch_norm_inference", "opset5",
               [x2, gamma, beta, mean, var], [ref2], attrs={"epsilon": eps})
    x16 = x.astype(np.float16)
    ref16 = F.batch_norm(t(x16).float(), t(mean), t(var), t(gamma), t(beta), training=False, eps=eps)
    yield Case("norm_batch_norm_v5_f16", "batch_norm_inference", "opset5",
               [x16, Const(gamma.astype(np.float16)), Const(beta.astype(np.float16)),
                Const(mean.astype(np.float16)), Const(var.astype(np.float16))],
               [ref16.numpy().astype(np.float16)], attrs={"epsilon": eps}, rtol=1e-2, atol=1e-2,
               note="f16 vectors are rounded before the reference sees them only for the data; the "
                    "tolerance covers the rounding of the vectors and of the result")


def group_norm_cases():
    for groups, shape in ((2, (2, 4, 3, 3)), (4, (1, 4, 5)), (1, (2, 6, 2, 2))):
        x = rand(*shape)
        scale, bias = rand(shape[1]), rand(shape[1])
        eps = 1e-5
        ref = np32(F.group_norm(t(x), groups, t(scale), t(bias), eps=eps))
        yield Case(f"norm_group_normalization_g{groups}_rank{len(shape)}", "group_normalization", "opset12",
                   [x, Const(scale), Const(bias)], [ref], attrs={"num_groups": groups, "epsilon": eps},
                   rtol=1e-4, atol=1e-5)


def mvn_reference(x, axes, normalize_variance, eps, inside=True):
    mean = x.astype(np.float64).mean(axis=tuple(axes), keepdims=True)
    c = x - mean
    if not normalize_variance:
        return c.astype(np.float32)
    var = (c * c).mean(axis=tuple(axes), keepdims=True)
    d = np.sqrt(var + eps) if inside else np.sqrt(var) + eps
    return (c / d).astype(np.float32)


def mvn_cases():
    x = rand(2, 3, 4, 5)
    # The attribute-axes version adds epsilon under the square root, as layer normalisation does.
    ln = np32(F.layer_norm(t(x), (4, 5), eps=1e-6))
    yield Case("norm_mvn_v2_spatial_variance", "mvn", "opset2", [x], [ln],
               attrs={"eps": 1e-6, "across_channels": False, "normalize_variance": True,
                      "reduction_axes": [2, 3]}, rtol=1e-4, atol=1e-5)
    ln_c = np32(F.layer_norm(t(x), (3, 4, 5), eps=1e-6))
    yield Case("norm_mvn_v2_across_channels", "mvn", "opset2", [x], [ln_c],
               attrs={"eps": 1e-6, "across_channels": True, "normalize_variance": True,
                      "reduction_axes": [1, 2, 3]}, rtol=1e-4, atol=1e-5)
    yield Case("norm_mvn_v2_mean_only", "mvn", "opset2", [x], [mvn_reference(x, (2, 3), False, 0.0)],
               attrs={"eps": 1e-6, "across_channels": False, "normalize_variance": False,
                      "reduction_axes": [2, 3]}, atol=1e-5)
    for mode, inside in (("inside_sqrt", True), ("outside_sqrt", False)):
        yield Case(f"norm_mvn_v6_{mode}", "mvn", "opset6", [x, Const(np.array([1, -1], np.int64))],
                   [mvn_reference(x, (1, 3), True, 1e-3, inside)],
                   attrs={"eps": 1e-3, "normalize_variance": True, "eps_mode": mode}, rtol=1e-4, atol=1e-5,
                   note="numpy from the formula: no outside function places epsilon outside the root")
    yield Case("norm_mvn_v6_mean_only_i32_axes", "mvn", "opset6", [x, Const(np.array([2], np.int32))],
               [mvn_reference(x, (2,), False, 0.0)],
               attrs={"eps": 1e-3, "normalize_variance": False, "eps_mode": "inside_sqrt"}, atol=1e-5)


def normalize_l2_cases():
    x = rand(2, 3, 4)
    x[0, :, 0] = 1e-4
    for mode in ("add", "max"):
        for axes in ([1], [1, 2]):
            eps = 1e-3
            ss = (x.astype(np.float64) ** 2).sum(axis=tuple(axes), keepdims=True)
            d = np.sqrt(ss + eps) if mode == "add" else np.sqrt(np.maximum(ss, eps))
            ref = (x / d).astype(np.float32)
            name = "_".join(str(a) for a in axes)
            yield Case(f"norm_normalize_l2_{mode}_axes_{name}", "normalize_l2", "opset1",
                       [x, Const(np.array(axes, np.int64))], [ref], attrs={"eps": eps, "eps_mode": mode},
                       note="numpy from the formula (F.normalize clamps the norm, not the sum of squares)")
    yield Case("norm_normalize_l2_max_tiny_eps_matches_torch", "normalize_l2", "opset1",
               [x, Const(np.array([-2], np.int64))], [np32(F.normalize(t(x), p=2.0, dim=-2, eps=1e-12))],
               attrs={"eps": 1e-24, "eps_mode": "max"})


def lrn_cases():
    x = rand(2, 6, 3, 3)
    for size in (3, 5, 4):
        ref = np32(F.local_response_norm(t(x), size, alpha=1e-2, beta=0.75, k=2.0))
        yield Case(f"norm_lrn_channels_size{size}", "lrn", "opset1", [x, Const(np.array([1], np.int64))], [ref],
                   attrs={"alpha": 1e-2, "beta": 0.75, "bias": 2.0, "size": size}, rtol=1e-5)
    # Across the two spatial axes: the window is a size x size square, alpha divided by size^2.
    size = 3
    sq = np.pad(x.astype(np.float64) ** 2, ((0, 0), (0, 0), (1, 1), (1, 1)))
    win = sum(sq[:, :, i:i + 3, j:j + 3] for i in range(3) for j in range(3))
    ref = (x / (1.0 + 1e-1 / size ** 2 * win) ** 0.5).astype(np.float32)
    yield Case("norm_lrn_spatial_axes", "lrn", "opset1", [x, Const(np.array([2, 3], np.int64))], [ref],
               attrs={"alpha": 1e-1, "beta": 0.5, "bias": 1.0, "size": size},
               note="numpy from the formula: torch normalises across channels only")


def softmax_cases():
    x = rand(2, 3, 4, low=-5, high=5)
    yield Case("norm_softmax_v1_axis1", "softmax", "opset1", [x], [np32(F.softmax(t(x), dim=1))],
               attrs={"axis": 1})
    yield Case("norm_softmax_v8_negative_axis", "softmax", "opset8", [x], [np32(F.softmax(t(x), dim=-1))],
               attrs={"axis": -1})
    x16 = x.astype(np.float16)
    yield Case("norm_softmax_v8_f16", "softmax", "opset8", [x16],
               [F.softmax(t(x16).float(), dim=0).numpy().astype(np.float16)], attrs={"axis": 0},
               rtol=1e-2, atol=1e-3)
    big = np.array([[1000.0, 1001.0, 999.0], [-1000.0, -1000.0, -1000.0]], np.float32)
    yield Case("norm_log_softmax_large_values", "log_softmax", "opset5", [big],
               [np32(F.log_softmax(t(big), dim=1))], attrs={"axis": 1})
    for axis in (0, 1, -1):
        yield Case(f"norm_log_softmax_axis{axis % 3}", "log_softmax", "opset5", [x],
                   [np32(F.log_softmax(t(x), dim=axis))], attrs={"axis": axis})
    yield Case("norm_log_softmax_f16", "log_softmax", "opset5", [x16],
               [F.log_softmax(t(x16).float(), dim=2).numpy().astype(np.float16)], attrs={"axis": 2},
               rtol=1e-2, atol=1e-2)


def fake_quantize_reference(x, il, ih, ol, oh, levels):
    x64 = x.astype(np.float64)
    q = np.round((x64 - il) / (ih - il) * (levels - 1))
    y = q / (levels - 1) * (oh - ol) + ol
    y = np.where(x64 <= np.minimum(il, ih), ol, np.where(x64 > np.maximum(il, ih), oh, y))
    return y.astype(x.dtype)


def fake_quantize_cases():
    x = rand(1, 2, 3, 4, low=-3, high=3)
    il, ih = np.float32(-1.5), np.float32(2.0)
    ol, oh = np.float32(-1.0), np.float32(1.0)
    s = lambda v: np.array(v, np.float32).reshape(1, 1, 1, 1)
    yield Case("norm_fake_quantize_scalar_ranges", "fake_quantize", "opset1",
               [x, Const(s(il)), Const(s(ih)), Const(s(ol)), Const(s(oh))],
               [fake_quantize_reference(x, il, ih, ol, oh, 256)], attrs={"levels": 256, "auto_broadcast": "numpy"},
               atol=1e-5, note="numpy from the quantisation formula (values between levels are rounded)")
    ilc = np.array([-1, -2], np.float32).reshape(1, 2, 1, 1)
    ihc = np.array([1, 0.5], np.float32).reshape(1, 2, 1, 1)
    yield Case("norm_fake_quantize_per_channel_levels5", "fake_quantize", "opset1",
               [x, Const(ilc), Const(ihc), Const(s(0.0)), Const(s(4.0))],
               [fake_quantize_reference(x, ilc, ihc, 0.0, 4.0, 5)], attrs={"levels": 5, "auto_broadcast": "numpy"},
               atol=1e-5)


def fake_quantize_int32_reference(x, il, ih, ol, oh, levels):
    """Integer data: the ratio (x - il) / (ih - il) by truncating division, the level (ratio times
    levels - 1) and oh - ol in 32 bits with wrapping; the level over levels - 1, times oh - ol,
    plus ol in double, truncated toward zero and wrapped into 32 bits. Python integers keep every
    step exact before it is wrapped."""
    def wrap(v):
        v %= 1 << 32
        return v - (1 << 32) if v >= 1 << 31 else v

    def quot(a, b):
        q = abs(a) // abs(b)
        return q if (a < 0) == (b < 0) else -q

    def one(v):
        if v <= min(il, ih):
            return ol
        if v > max(il, ih):
            return oh
        l = wrap(levels - 1)
        level = wrap(wrap(quot(wrap(v - il), wrap(ih - il))) * l)
        y = float(level) / float(l) * float(wrap(oh - ol)) + float(ol)
        return wrap(int(y))

    return np.array([one(int(v)) for v in x.reshape(-1)], np.int64).reshape(x.shape).astype(np.int32)


def fake_quantize_integer_cases():
    x = np.array([[-1, 0, 1, 2], [3, 4, 2, 1]], np.int32)
    c = lambda v: Const(np.array([[v]], np.int32))
    yield Case("norm_fake_quantize_i32_truncated_ratio", "fake_quantize", "opset1",
               [x, c(0), c(3), c(0), c(255)], [fake_quantize_int32_reference(x, 0, 3, 0, 255, 256)],
               attrs={"levels": 256, "auto_broadcast": "numpy"},
               note="integer data divides with truncation: inside the range the ratio is 0, at the top 1")
    w = np.array([[2000000000, 0, -1000000000, 5]], np.int32)
    yield Case("norm_fake_quantize_i32_wrapping", "fake_quantize", "opset1",
               [w, c(-2000000000), c(2000000000), c(-2000000000), c(2000000000)],
               [fake_quantize_int32_reference(w, -2000000000, 2000000000, -2000000000, 2000000000, 5)],
               attrs={"levels": 5, "auto_broadcast": "numpy"},
               note="differences beyond 32 bits wrap as the integer arithmetic does")


def f8_round(v, mantissa_bits, min_exponent):
    """Rounds float64 values to the nearest (ties to even) value of an 8-bit float with the given
    mantissa width and smallest normal exponent; the values stay inside its range."""
    a = np.abs(v)
    e = np.floor(np.log2(np.where(a > 0, a, 1.0)))
    step = 2.0 ** (np.maximum(e, min_exponent) - mantissa_bits)
    return np.where(a > 0, np.round(v / step) * step, 0.0)


def fake_convert_cases():
    x = rand(1, 2, 3, 4, low=-6, high=6)
    for dest, mantissa, emin in (("f8e4m3", 3, -6), ("f8e5m2", 2, -14)):
        scale = np.array([2.0, 0.5], np.float32).reshape(1, 2, 1, 1)
        shift = np.array([0.25, -1.0], np.float32).reshape(1, 2, 1, 1)
        fwd = (x * scale - shift).astype(np.float16).astype(np.float64)
        back = (f8_round(fwd, mantissa, emin).astype(np.float16).astype(np.float32) + shift) / scale
        yield Case(f"norm_fake_convert_{dest}_per_channel_shift", "fake_convert", "opset13",
                   [x, Const(scale), Const(shift)], [back.astype(np.float32)], attrs={"destination_type": dest},
                   note="numpy from the formula: (round_f8(f16(x * scale - shift)) + shift) / scale")
        s1 = np.array([4.0], np.float32)
        fwd = (x * s1).astype(np.float16).astype(np.float64)
        back = f8_round(fwd, mantissa, emin).astype(np.float16).astype(np.float32) / s1
        yield Case(f"norm_fake_convert_{dest}_scalar_scale", "fake_convert", "opset13", [x, Const(s1)],
                   [back.astype(np.float32)], attrs={"destination_type": dest},
                   note="numpy from the formula: round_f8(f16(x * scale)) / scale")


def grid_sample_cases():
    x = rand(1, 2, 4, 5)
    grid = rand(1, 3, 4, 2, low=-1.2, high=1.2)
    for mode, torch_mode in (("bilinear", "bilinear"), ("nearest", "nearest"), ("bicubic", "bicubic")):
        for padding in ("zeros", "border", "reflection"):
            for align in (False, True):
                ref = np32(F.grid_sample(t(x), t(grid), mode=torch_mode, padding_mode=padding, align_corners=align))
                yield Case(f"norm_grid_sample_{mode}_{padding}_{'aligned' if align else 'half_pixel'}",
                           "grid_sample", "opset9", [x, grid], [ref],
                           attrs={"align_corners": align, "mode": mode, "padding_mode": padding},
                           rtol=1e-4, atol=1e-5)
    # Two images of 37 output rows: the kernel's parts of rows split the images over the threads.
    x = rand(2, 3, 9, 11)
    grid = rand(2, 37, 40, 2, low=-1.2, high=1.2)
    for mode in ("bilinear", "bicubic"):
        ref = np32(F.grid_sample(t(x), t(grid), mode=mode, padding_mode="border", align_corners=False))
        yield Case(f"norm_grid_sample_{mode}_rows_over_threads", "grid_sample", "opset9", [x, grid], [ref],
                   attrs={"align_corners": False, "mode": mode, "padding_mode": "border"}, rtol=1e-4, atol=1e-5)


def resize_cases():
    x = rand(1, 2, 4, 6)
    # torch size-based resizes take the scale in/out, as the sizes shape calculation does.
    for mode, torch_mode, align in (("nearest", "nearest", False), ("linear", "bilinear", False),
                                    ("linear", "bilinear", True), ("cubic", "bicubic", False),
                                    ("cubic", "bicubic", True)):
        for size in ((8, 9), (3, 4)):
            kw = {} if torch_mode == "nearest" else {"align_corners": align}
            ref = np32(F.interpolate(t(x), size=size, mode=torch_mode, **kw))
            tag = f"{mode}_{'aligned' if align else 'plain'}_{size[0]}x{size[1]}"
            yield Case(f"norm_resize_v1_{tag}", "resize", "opset1", [x, Const(np.array(size, np.int64))], [ref],
                       attrs={"axes": [2, 3], "mode": mode, "align_corners": align, "antialias": False,
                              "pads_begin": [0], "pads_end": [0]}, rtol=1e-4, atol=1e-5)
    common = {"antialias": False, "pads_begin": [0, 0, 0, 0], "pads_end": [0, 0, 0, 0], "cube_coeff": -0.75,
              "nearest_mode": "round_prefer_floor"}
    rows = []
    # (mode, coordinate mode, torch mode, torch keywords)
    rows.append(("linear_grid", "half_pixel", "bilinear", {"align_corners": False}))
    rows.append(("linear_grid", "align_corners", "bilinear", {"align_corners": True}))
    rows.append(("cubic", "half_pixel", "bicubic", {"align_corners": False}))
    rows.append(("cubic", "align_corners", "bicubic", {"align_corners": True}))
    rows.append(("nearest", "asymmetric", "nearest", {}))
    for mode, coord, torch_mode, kw in rows:
        for size in ((8, 9), (3, 4)):
            ref = np32(F.interpolate(t(x), size=size, mode=torch_mode, **kw))
            attrs = dict(common, mode=mode, coordinate_transformation_mode=coord, shape_calculation_mode="sizes")
            if mode == "nearest":
                attrs["nearest_mode"] = "floor"
            tag = f"{mode}_{coord}_{size[0]}x{size[1]}"
            yield Case(f"norm_resize_v11_{tag}", "resize", "opset11",
                       [x, Const(np.array([1, 2, *size], np.int64)), Const(np.array([1, 1, 1, 1], np.float32))],
                       [ref], attrs=attrs, rtol=1e-4, atol=1e-5)
            yield Case(f"norm_resize_v4_{tag}", "resize", "opset4",
                       [x, Const(np.array(size, np.int64)), Const(np.array([2, 3], np.int64))],
                       [ref], attrs=attrs, rtol=1e-4, atol=1e-5)
    # Scales: torch with recompute_scale_factor=False uses the given scale in the coordinate map.
    ref = np32(F.interpolate(t(x), scale_factor=(2.0, 1.5), mode="bilinear", align_corners=False,
                             recompute_scale_factor=False))
    attrs = dict(common, mode="linear_grid", coordinate_transformation_mode="half_pixel",
                 shape_calculation_mode="scales")
    yield Case("norm_resize_v4_linear_scales", "resize", "opset4", [x, Const(np.array([2.0, 1.5], np.float32)),
                                                                     Const(np.array([2, 3], np.int64))],
               [ref], attrs=attrs, rtol=1e-4, atol=1e-5)
    yield Case("norm_resize_v11_linear_scales", "resize", "opset11",
               [x, Const(np.array([1, 2, 8, 9], np.int64)), Const(np.array([1, 1, 2.0, 1.5], np.float32))],
               [ref], attrs=attrs, rtol=1e-4, atol=1e-5)
    # Nearest rounding modes and coordinate modes, worked in numpy from the index formulas.
    in_len, out_len = 6, 9
    xs = rand(1, 1, 1, in_len)
    scale = out_len / in_len
    o = np.arange(out_len, dtype=np.float64)
    coords = {"half_pixel": (o + 0.5) / scale - 0.5, "asymmetric": o / scale,
              "align_corners": o * (in_len - 1) / (out_len - 1),
              "half_pixel_no_offset": (o + 0.5) / scale}
    rounding = {"round_prefer_floor": lambda c: np.where(c - np.floor(c) == 0.5, np.floor(c), np.round(c)),
                "round_prefer_ceil": lambda c: np.where(c - np.floor(c) == 0.5, np.ceil(c), np.round(c)),
                "floor": np.floor, "ceil": np.ceil}
    for coord, c in coords.items():
        for rname, r in rounding.items():
            idx = np.clip(r(c), 0, in_len - 1).astype(np.int64)
            ref = xs[..., idx]
            attrs = dict(common, mode="nearest", coordinate_transformation_mode=coord, nearest_mode=rname,
                         shape_calculation_mode="sizes")
            yield Case(f"norm_resize_v11_nearest_{coord}_{rname}", "resize", "opset11",
                       [xs, Const(np.array([1, 1, 1, out_len], np.int64)), Const(np.ones(4, np.float32))],
                       [ref], attrs=attrs,
                       note="numpy from the index formulas: torch offers only floor over asymmetric")
    # i32 data has no resize kernel: both devices refuse the model when they compile it.
    xi = np.arange(8, dtype=np.int32).reshape(1, 1, 2, 4)
    yield Case("norm_resize_v11_nearest_i32_refused", "resize", "opset11",
               [xi, Const(np.array([1, 1, 4, 8], np.int64)), Const(np.ones(4, np.float32))],
               [np.repeat(np.repeat(xi, 2, axis=2), 2, axis=3)],
               attrs=dict(common, mode="nearest", coordinate_transformation_mode="asymmetric", nearest_mode="floor",
                          shape_calculation_mode="sizes"),
               refused_on={"ACC": "cannot run the operation", "GFX": "cannot run the operation"},
               note="the resize kernels and the host evaluation take f32, f16, bf16, i8 and u8 data only")
    xu = rng.integers(0, 256, size=(1, 1, 4, 4), dtype=np.uint8)
    ref = F.interpolate(t(xu.astype(np.float32)), size=(8, 8), mode="nearest").numpy().astype(np.uint8)
    yield Case("norm_resize_v4_nearest_u8", "resize", "opset4",
               [xu, Const(np.array([8, 8], np.int64)), Const(np.array([2, 3], np.int64))], [ref],
               attrs=dict(common, mode="nearest", coordinate_transformation_mode="asymmetric", nearest_mode="floor",
                          shape_calculation_mode="sizes"))
    # Antialiased linear downscale: torch's antialiased bilinear is the triangle filter widened by
    # the downscale over half-pixel centres.
    xa = rand(1, 1, 8, 8)
    ref = np32(F.interpolate(t(xa), size=(4, 3), mode="bilinear", align_corners=False, antialias=True))
    yield Case("norm_resize_v1_linear_antialias", "resize", "opset1", [xa, Const(np.array([4, 3], np.int64))], [ref],
               attrs={"axes": [2, 3], "mode": "linear", "align_corners": False, "antialias": True,
                      "pads_begin": [0], "pads_end": [0]}, rtol=1e-4, atol=1e-5)
    yield Case("norm_resize_v11_linear_antialias", "resize", "opset11",
               [xa, Const(np.array([1, 1, 4, 3], np.int64)), Const(np.ones(4, np.float32))], [ref],
               attrs=dict(common, mode="linear", coordinate_transformation_mode="half_pixel", antialias=True,
                          shape_calculation_mode="sizes"), rtol=1e-4, atol=1e-5)


def sigmoid(v):
    return 1.0 / (1.0 + np.exp(-v.astype(np.float64)))


def region_yolo_reference(x, coords, classes, regions, softmax):
    n, c, h, w = x.shape
    entry = coords + classes + 1
    y = x[:, :regions * entry].astype(np.float64).reshape(n, regions, entry, h, w).copy()
    y[:, :, 0:2] = sigmoid(y[:, :, 0:2])
    y[:, :, coords] = sigmoid(y[:, :, coords])
    if softmax:
        y[:, :, coords + 1:] = torch.softmax(torch.from_numpy(y[:, :, coords + 1:]), dim=2).numpy()
    else:
        y[:, :, coords + 1:] = sigmoid(y[:, :, coords + 1:])
    return y.reshape(n, regions * entry, h, w).astype(np.float32)


def region_yolo_cases():
    coords, classes = 4, 3
    # Of 17x19 positions, the kernel's runs of 256 positions split each region over the threads.
    for name, n, h, w in (("flattened", 1, 3, 3), ("positions_in_runs", 2, 17, 19)):
        x = rand(n, 2 * (coords + classes + 1), h, w)
        ref = region_yolo_reference(x, coords, classes, 2, True).reshape(n, -1)
        yield Case(f"norm_region_yolo_softmax_{name}", "region_yolo", "opset1", [x], [ref],
                   attrs={"anchors": [1.0, 2.0, 3.0, 4.0], "axis": 1, "coords": coords, "classes": classes,
                          "end_axis": 3, "num": 2, "do_softmax": True, "mask": [0]},
                   rtol=1e-5, atol=1e-6, note="numpy with torch.softmax: no outside function is the region layer")
    x = rand(2, 3 * (coords + classes + 1), 2, 4)
    ref = region_yolo_reference(x, coords, classes, 3, False)
    yield Case("norm_region_yolo_masked_logistic", "region_yolo", "opset1", [x], [ref],
               attrs={"anchors": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0],
                      "axis": 1, "coords": coords, "classes": classes, "end_axis": 3, "num": 6,
                      "do_softmax": False, "mask": [3, 4, 5]},
               rtol=1e-5, atol=1e-6, note="numpy: no outside function is the region layer")


def yuv_cases():
    import cv2
    h, w = 4, 6
    frame = rng.integers(0, 256, size=(h * 3 // 2, w), dtype=np.uint8)
    y = frame[:h]
    nv12_uv = frame[h:].reshape(h // 2, w // 2, 2)
    u = frame[h:].reshape(-1)[: h * w // 4].reshape(h // 2, w // 2)
    v = frame[h:].reshape(-1)[h * w // 4:].reshape(h // 2, w // 2)
    for order, code_nv12, code_i420 in (("bgr", cv2.COLOR_YUV2BGR_NV12, cv2.COLOR_YUV2BGR_I420),
                                        ("rgb", cv2.COLOR_YUV2RGB_NV12, cv2.COLOR_YUV2RGB_I420)):
        nv12 = cv2.cvtColor(frame, code_nv12)[None]
        i420 = cv2.cvtColor(frame, code_i420)[None]
        yield Case(f"norm_nv12_to_{order}_single_plane_u8", f"nv12_to_{order}", "opset8",
                   [frame[None, :, :, None]], [nv12])
        yield Case(f"norm_nv12_to_{order}_two_planes_u8", f"nv12_to_{order}", "opset8",
                   [y[None, :, :, None], nv12_uv[None]], [nv12])
        yield Case(f"norm_nv12_to_{order}_single_plane_f32", f"nv12_to_{order}", "opset8",
                   [frame[None, :, :, None].astype(np.float32)], [nv12.astype(np.float32)], rtol=0, atol=1.0,
                   note="OpenCV converts 8-bit images only: its rounded results are within one of the "
                        "unrounded float conversion")
        yield Case(f"norm_i420_to_{order}_single_plane_u8", f"i420_to_{order}", "opset8",
                   [frame[None, :, :, None]], [i420])
        yield Case(f"norm_i420_to_{order}_three_planes_u8", f"i420_to_{order}", "opset8",
                   [y[None, :, :, None], u[None, :, :, None], v[None, :, :, None]], [i420])
        yield Case(f"norm_i420_to_{order}_three_planes_f32", f"i420_to_{order}", "opset8",
                   [y[None, :, :, None].astype(np.float32), u[None, :, :, None].astype(np.float32),
                    v[None, :, :, None].astype(np.float32)], [i420.astype(np.float32)], rtol=0, atol=1.0,
                   note="OpenCV converts 8-bit images only: its rounded results are within one of the "
                        "unrounded float conversion")


def cases():
    for family in (batch_norm_cases, group_norm_cases, mvn_cases, normalize_l2_cases, lrn_cases, softmax_cases,
                   fake_quantize_cases, fake_quantize_integer_cases, fake_convert_cases, grid_sample_cases, resize_cases, region_yolo_cases,
                   yuv_cases):
        yield from family()
