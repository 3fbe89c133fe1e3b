"""Convolutions, poolings, matrix products, reductions, the matrix inverse and attention, with
references from torch (convolution, pooling, attention) and numpy (reductions, einsum, inverse,
the offset convolution).

Padding of the automatic modes: "same_upper" puts the larger half of an odd total padding at the
beginning of an axis and "same_lower" at the end (the engine's own rule, the opposite of the ONNX
naming), so the references pad explicitly with same_pads below."""

import math

import numpy as np
import torch
import torch.nn.functional as F

from op_table import Case, Const

RNG = np.random.default_rng(20240611)


def rand(*shape, dtype=np.float32, low=-1.0, high=1.0):
    return RNG.uniform(low, high, size=shape).astype(dtype)


def t(a):
    return torch.from_numpy(np.ascontiguousarray(a))


def same_pads(lengths, kernel, strides, dilations, mode):
    """Begin and end paddings of the automatic modes: the total padding lets ceil(x / s) windows
    fit; "same_upper" gives the larger half to the beginning, "same_lower" to the end."""
    begin, end = [], []
    for x, k, s, d in zip(lengths, kernel, strides, dilations):
        window = (k - 1) * d + 1
        total = max(0, (math.ceil(x / s) - 1) * s + window - x)
        small, large = total // 2, total - total // 2
        begin.append(large if mode == "same_upper" else small)
        end.append(small if mode == "same_upper" else large)
    return begin, end


def torch_pad_list(begin, end):
    """F.pad's order: last axis first, (begin, end) per axis."""
    out = []
    for b, e in zip(reversed(begin), reversed(end)):
        out += [b, e]
    return out


def conv_reference(x, w, strides, dilations, begin, end, groups=1):
    n = x.ndim - 2
    xp = F.pad(t(x), torch_pad_list(begin, end))
    fn = {1: F.conv1d, 2: F.conv2d, 3: F.conv3d}[n]
    return fn(xp, t(w), stride=strides, dilation=dilations, groups=groups).numpy()


def conv_transpose_reference(x, w, strides, dilations, begin, end, output_padding, groups=1):
    """The full transposed convolution, then begin paddings cut from the start and end paddings
    from the end; output padding adds positions at the end (zeros past the full output)."""
    n = x.ndim - 2
    fn = {1: F.conv_transpose1d, 2: F.conv_transpose2d, 3: F.conv_transpose3d}[n]
    full = fn(t(x), t(w), stride=strides, dilation=dilations, groups=groups).numpy()
    extra = [(0, 0), (0, 0)] + [(0, op) for op in output_padding]
    full = np.pad(full, extra)
    index = [slice(None), slice(None)]
    for i in range(n):
        length = full.shape[2 + i] - output_padding[i]
        index.append(slice(begin[i], length - end[i] + output_padding[i]))
    return np.ascontiguousarray(full[tuple(index)])


def avg_pool_reference(x, kernel, strides, begin, end, exclude_pad, ceil):
    """Window sums over the zero-padded data divided by the count of the window's positions inside
    the data (padding excluded) or inside the data and its paddings (included)."""
    n = x.ndim - 2
    fn = {1: F.avg_pool1d, 2: F.avg_pool2d, 3: F.avg_pool3d}[n]
    pads = torch_pad_list(begin, end)
    sums_kw = dict(kernel_size=kernel, stride=strides, ceil_mode=ceil)
    xp = F.pad(t(x).double(), pads)
    if n == 1:
        # avg_pool1d has no divisor_override: multiply back by the window size.
        sums = fn(xp, **sums_kw) * kernel[0]
    else:
        sums = fn(xp, divisor_override=1, **sums_kw)
    ones = torch.ones((1, 1) + x.shape[2:], dtype=torch.float64)
    mask = F.pad(ones, pads, value=0.0 if exclude_pad else 1.0)
    if n == 1:
        counts = fn(mask, **sums_kw) * kernel[0]
    else:
        counts = fn(mask, divisor_override=1, **sums_kw)
    return (sums / counts).numpy().astype(x.dtype)


def max_pool_reference(x, kernel, strides, dilations, begin, end, ceil=False):
    n = x.ndim - 2
    fn = {1: F.max_pool1d, 2: F.max_pool2d, 3: F.max_pool3d}[n]
    xp = F.pad(t(x), torch_pad_list(begin, end), value=-math.inf)
    return fn(xp, kernel_size=kernel, stride=strides, dilation=dilations, ceil_mode=ceil).numpy()


def offset_conv_reference(x, offsets, w, strides, dilations, begin, end, groups, offset_groups, mask=None,
                          pad_interpolation=False):
    """The offset (deformable) 2-D convolution written out: tap (i, j) of output position (oy, ox)
    samples the data at (oy * sy - pb_y + i * dy + offset_y, ox * sx - pb_x + j * dx + offset_x) by
    bilinear interpolation, with positions outside the data taken as 0. A point is sampled when it
    lies inside the data ([0, H) x [0, W)); with pad_interpolation also when it lies less than
    one position outside (-1 < y < H, -1 < x < W). The mask scales each sample."""
    N, C, H, W = x.shape
    Co, Cg, kh, kw = w.shape
    OH, OW = offsets.shape[2:]
    xd = x.astype(np.float64)
    out = np.zeros((N, Co, OH, OW))
    per_offset_group = C // offset_groups
    per_group_out = Co // groups

    def at(n, c, yy, xx):
        if 0 <= yy < H and 0 <= xx < W:
            return xd[n, c, yy, xx]
        return 0.0

    def sample(n, c, y, xv):
        inside = (-1 < y < H and -1 < xv < W) if pad_interpolation else (0 <= y < H and 0 <= xv < W)
        if not inside:
            return 0.0
        y0, x0 = math.floor(y), math.floor(xv)
        fy, fx = y - y0, xv - x0
        return ((1 - fy) * (1 - fx) * at(n, c, y0, x0) + (1 - fy) * fx * at(n, c, y0, x0 + 1) +
                fy * (1 - fx) * at(n, c, y0 + 1, x0) + fy * fx * at(n, c, y0 + 1, x0 + 1))

    for n in range(N):
        for co in range(Co):
            g = co // per_group_out
            for oy in range(OH):
                for ox in range(OW):
                    acc = 0.0
                    for cg in range(Cg):
                        c = g * Cg + cg
                        og = c // per_offset_group
                        for i in range(kh):
                            for j in range(kw):
                                tap = og * kh * kw + i * kw + j
                                y = oy * strides[0] - begin[0] + i * dilations[0] + offsets[n, 2 * tap, oy, ox]
                                xv = ox * strides[1] - begin[1] + j * dilations[1] + offsets[n, 2 * tap + 1, oy, ox]
                                v = sample(n, c, float(y), float(xv))
                                if mask is not None:
                                    v *= mask[n, tap, oy, ox]
                                acc += v * w[co, cg, i, j]
                    out[n, co, oy, ox] = acc
    return out.astype(x.dtype)


def attention_reference(q, k, v, mask=None, scale=None):
    qt, kt, vt = t(q).double(), t(k).double(), t(v).double()
    if scale is None:
        scale = 1.0 / math.sqrt(q.shape[-1])
    scores = torch.matmul(qt, kt.transpose(-1, -2)) * float(scale)
    if mask is not None:
        if mask.dtype == np.bool_:
            scores = scores.masked_fill(~t(mask), -math.inf)
        else:
            scores = scores + t(mask).double()
    return torch.matmul(torch.softmax(scores, dim=-1), vt).numpy().astype(q.dtype)


def spatial_attrs(strides, dilations, begin, end, auto_pad):
    return {"strides": list(strides), "dilations": list(dilations), "pads_begin": list(begin),
            "pads_end": list(end), "auto_pad": auto_pad}


def convolution_cases():
    # 2-D, explicit uneven paddings, stride 2 and dilation 2.
    x = rand(2, 3, 9, 8)
    w = rand(4, 3, 3, 2)
    yield Case("conv_convolution_2d_explicit_stride_dilation", "convolution", "opset1", [x, Const(w)],
               [conv_reference(x, w, [2, 1], [2, 2], [1, 0], [2, 1])],
               attrs=spatial_attrs([2, 1], [2, 2], [1, 0], [2, 1], "explicit"), rtol=1e-4, atol=1e-5)
    # 1-D and 3-D in the automatic modes.
    x1 = rand(1, 2, 10)
    w1 = rand(3, 2, 4)
    for mode in ("same_upper", "same_lower"):
        b, e = same_pads([10], [4], [3], [1], mode)
        yield Case(f"conv_convolution_1d_{mode}", "convolution", "opset1", [x1, Const(w1)],
                   [conv_reference(x1, w1, [3], [1], b, e)],
                   attrs=spatial_attrs([3], [1], [0], [0], mode), rtol=1e-4, atol=1e-5,
                   note="same_upper puts the larger half of the padding first, same_lower last")
    x3 = rand(1, 2, 5, 6, 4)
    w3 = rand(2, 2, 2, 3, 2)
    yield Case("conv_convolution_3d_valid", "convolution", "opset1", [x3, Const(w3)],
               [conv_reference(x3, w3, [1, 2, 1], [1, 1, 2], [0, 0, 0], [0, 0, 0])],
               attrs=spatial_attrs([1, 2, 1], [1, 1, 2], [1, 1, 1], [1, 1, 1], "valid"), rtol=1e-4, atol=1e-5,
               note="valid ignores the given paddings")
    # Filters as a model input (not a constant).
    x = rand(1, 2, 6, 6)
    w = rand(3, 2, 3, 3)
    b, e = same_pads([6, 6], [3, 3], [2, 2], [1, 1], "same_upper")
    yield Case("conv_convolution_2d_same_upper_filter_input", "convolution", "opset1", [x, w],
               [conv_reference(x, w, [2, 2], [1, 1], b, e)],
               attrs=spatial_attrs([2, 2], [1, 1], [0, 0], [0, 0], "same_upper"), rtol=1e-4, atol=1e-5)

    # Grouped: filters [G, Cout / G, Cin / G, k...].
    x = rand(2, 6, 7, 7)
    w = rand(3, 2, 2, 3, 3)
    yield Case("conv_group_convolution_2d_explicit", "group_convolution", "opset1", [x, Const(w)],
               [conv_reference(x, w.reshape(6, 2, 3, 3), [2, 2], [1, 1], [1, 1], [0, 1], groups=3)],
               attrs=spatial_attrs([2, 2], [1, 1], [1, 1], [0, 1], "explicit"), rtol=1e-4, atol=1e-5)
    x = rand(1, 4, 9)
    w = rand(4, 1, 1, 3)
    b, e = same_pads([9], [3], [1], [2], "same_lower")
    yield Case("conv_group_convolution_1d_depthwise_same_lower", "group_convolution", "opset1", [x, Const(w)],
               [conv_reference(x, w.reshape(4, 1, 3), [1], [2], b, e, groups=4)],
               attrs=spatial_attrs([1], [2], [0], [0], "same_lower"), rtol=1e-4, atol=1e-5)


def transposed_convolution_cases():
    # Filters [Cin, Cout, k...].
    x = rand(2, 3, 4, 5)
    w = rand(3, 2, 3, 2)
    yield Case("conv_transposed_convolution_2d_stride_pads", "transposed_convolution", "opset1", [x, Const(w)],
               [conv_transpose_reference(x, w, [2, 3], [1, 1], [1, 0], [0, 1], [0, 0])],
               attrs=dict(spatial_attrs([2, 3], [1, 1], [1, 0], [0, 1], "explicit"), output_padding=[0, 0]),
               rtol=1e-4, atol=1e-5)
    yield Case("conv_transposed_convolution_2d_dilation_output_padding", "transposed_convolution", "opset1",
               [x, Const(w)], [conv_transpose_reference(x, w, [2, 2], [2, 1], [1, 1], [1, 1], [1, 1])],
               attrs=dict(spatial_attrs([2, 2], [2, 1], [1, 1], [1, 1], "explicit"), output_padding=[1, 1]),
               rtol=1e-4, atol=1e-5)
    x1 = rand(1, 2, 6)
    w1 = rand(2, 3, 3)
    yield Case("conv_transposed_convolution_1d_valid", "transposed_convolution", "opset1", [x1, Const(w1)],
               [conv_transpose_reference(x1, w1, [2], [1], [0], [0], [0])],
               attrs=dict(spatial_attrs([2], [1], [2], [2], "valid"), output_padding=[0]), rtol=1e-4, atol=1e-5)
    # Grouped: filters [G, Cin / G, Cout / G, k...].
    x = rand(1, 4, 3, 3)
    w = rand(2, 2, 3, 2, 2)
    yield Case("conv_group_transposed_convolution_2d", "group_transposed_convolution", "opset1", [x, Const(w)],
               [conv_transpose_reference(x, w.reshape(4, 3, 2, 2), [2, 2], [1, 1], [0, 1], [1, 0], [0, 0],
                                         groups=2)],
               attrs=dict(spatial_attrs([2, 2], [1, 1], [0, 1], [1, 0], "explicit"), output_padding=[0, 0]),
               rtol=1e-4, atol=1e-5)


def offset_convolution_cases():
    # Offsets move the taps by fractions and partly outside the data.
    x = rand(1, 4, 5, 5)
    w = rand(2, 2, 2, 2)
    groups, offset_groups = 2, 2
    strides, dilations, begin, end = [1, 1], [1, 1], [1, 0], [0, 1]
    oh = (5 + 1 + 0 - 2) // 1 + 1
    ow = (5 + 0 + 1 - 2) // 1 + 1
    offsets = rand(1, 2 * 2 * 2 * offset_groups, oh, ow, low=-1.5, high=1.5)
    attrs = dict(spatial_attrs(strides, dilations, begin, end, "explicit"), group=groups,
                 deformable_group=offset_groups)
    yield Case("conv_deformable_convolution_v1_groups", "deformable_convolution", "opset1",
               [x, offsets, Const(w)],
               [offset_conv_reference(x, offsets, w, strides, dilations, begin, end, groups, offset_groups)],
               attrs=attrs, rtol=1e-4, atol=1e-5,
               note="a sample point outside [0, H) x [0, W) gives 0; inside, missing neighbours are 0")
    mask = rand(1, 2 * 2 * offset_groups, oh, ow, low=0.0, high=1.0)
    for pad in (False, True):
        yield Case(f"conv_deformable_convolution_v8_mask_pad_{str(pad).lower()}", "deformable_convolution",
                   "opset8", [x, offsets, Const(w), mask],
                   [offset_conv_reference(x, offsets, w, strides, dilations, begin, end, groups, offset_groups,
                                          mask=mask, pad_interpolation=pad)],
                   attrs=dict(attrs, bilinear_interpolation_pad=pad), rtol=1e-4, atol=1e-5,
                   note="bilinear_interpolation_pad also samples points less than one position outside")
    # Three inputs, stride 2 and dilation 2, one group.
    x = rand(2, 2, 7, 7)
    w = rand(3, 2, 2, 2)
    oh = (7 - 3) // 2 + 1
    offsets = rand(2, 8, oh, oh, low=-1.0, high=1.0)
    yield Case("conv_deformable_convolution_v8_stride_dilation", "deformable_convolution", "opset8",
               [x, offsets, Const(w)],
               [offset_conv_reference(x, offsets, w, [2, 2], [2, 2], [0, 0], [0, 0], 1, 1)],
               attrs=dict(spatial_attrs([2, 2], [2, 2], [0, 0], [0, 0], "explicit"), group=1, deformable_group=1,
                          bilinear_interpolation_pad=False), rtol=1e-4, atol=1e-5)


def pooling_cases():
    x = rand(2, 3, 7, 6)
    # Average pooling: padding counted or not, floor and ceil rounding, automatic modes.
    for version in ("opset1", "opset14"):
        for exclude in (True, False):
            yield Case(f"conv_avg_pool_{version}_2d_explicit_exclude_{str(exclude).lower()}", "avg_pool", version,
                       [x], [avg_pool_reference(x, [3, 2], [2, 2], [1, 1], [1, 0], exclude, False)],
                       attrs={"kernel": [3, 2], "strides": [2, 2], "pads_begin": [1, 1], "pads_end": [1, 0],
                              "exclude_pad": exclude, "auto_pad": "explicit", "rounding_type": "floor"})
        yield Case(f"conv_avg_pool_{version}_2d_ceil", "avg_pool", version, [x],
                   [avg_pool_reference(x, [3, 3], [2, 2], [0, 0], [0, 0], True, True)],
                   attrs={"kernel": [3, 3], "strides": [2, 2], "pads_begin": [0, 0], "pads_end": [0, 0],
                          "exclude_pad": True, "auto_pad": "explicit", "rounding_type": "ceil"},
                   note="ceil rounding: the last window runs past the data and averages what it covers")
    b, e = same_pads([7, 6], [3, 2], [2, 1], [1, 1], "same_upper")
    yield Case("conv_avg_pool_2d_same_upper", "avg_pool", "opset1", [x],
               [avg_pool_reference(x, [3, 2], [2, 1], b, e, True, False)],
               attrs={"kernel": [3, 2], "strides": [2, 1], "pads_begin": [0, 0], "pads_end": [0, 0],
                      "exclude_pad": True, "auto_pad": "same_upper", "rounding_type": "floor"})
    b, e = same_pads([7, 6], [2, 3], [1, 2], [1, 1], "same_lower")
    yield Case("conv_avg_pool_2d_same_lower_include_pad", "avg_pool", "opset14", [x],
               [avg_pool_reference(x, [2, 3], [1, 2], b, e, False, False)],
               attrs={"kernel": [2, 3], "strides": [1, 2], "pads_begin": [0, 0], "pads_end": [0, 0],
                      "exclude_pad": False, "auto_pad": "same_lower", "rounding_type": "floor"})
    x1 = rand(1, 2, 9)
    yield Case("conv_avg_pool_1d_valid", "avg_pool", "opset1", [x1],
               [avg_pool_reference(x1, [4], [2], [0], [0], True, False)],
               attrs={"kernel": [4], "strides": [2], "pads_begin": [1], "pads_end": [1], "exclude_pad": True,
                      "auto_pad": "valid", "rounding_type": "floor"})
    x3 = rand(1, 2, 4, 5, 6)
    yield Case("conv_avg_pool_3d_include_pad", "avg_pool", "opset1", [x3],
               [avg_pool_reference(x3, [2, 2, 3], [2, 2, 2], [1, 0, 1], [1, 1, 1], False, False)],
               attrs={"kernel": [2, 2, 3], "strides": [2, 2, 2], "pads_begin": [1, 0, 1], "pads_end": [1, 1, 1],
                      "exclude_pad": False, "auto_pad": "explicit", "rounding_type": "floor"})
    # ceil_trunc (opset14): with symmetric padding torch's ceil mode drops a last window that
    # starts in the end padding, which is that rounding.
    x5 = rand(1, 1, 5, 5)
    want = F.avg_pool2d(t(x5), kernel_size=2, stride=2, padding=1, ceil_mode=True,
                        count_include_pad=True).numpy()
    yield Case("conv_avg_pool_opset14_ceil_trunc", "avg_pool", "opset14", [x5], [want],
               attrs={"kernel": [2, 2], "strides": [2, 2], "pads_begin": [1, 1], "pads_end": [1, 1],
                      "exclude_pad": False, "auto_pad": "explicit", "rounding_type": "ceil_trunc"})
    xh = rand(1, 2, 6, 6).astype(np.float16)
    yield Case("conv_avg_pool_f16", "avg_pool", "opset1", [xh],
               [avg_pool_reference(xh.astype(np.float32), [2, 2], [2, 2], [0, 0], [0, 0], True, False)
                .astype(np.float16)],
               attrs={"kernel": [2, 2], "strides": [2, 2], "pads_begin": [0, 0], "pads_end": [0, 0],
                      "exclude_pad": True, "auto_pad": "explicit", "rounding_type": "floor"},
               rtol=1e-3, atol=1e-3, note="half-float results round once")

    # Max pooling: version 1 (values), 8 and 14 (values and indices).
    yield Case("conv_max_pool_opset1_2d_explicit", "max_pool", "opset1", [x],
               [max_pool_reference(x, [3, 2], [2, 2], [1, 1], [1, 1], [1, 0])],
               attrs={"kernel": [3, 2], "strides": [2, 2], "pads_begin": [1, 1], "pads_end": [1, 0],
                      "auto_pad": "explicit", "rounding_type": "floor"})
    b, e = same_pads([7, 6], [2, 3], [2, 2], [1, 1], "same_upper")
    yield Case("conv_max_pool_opset1_2d_same_upper", "max_pool", "opset1", [x],
               [max_pool_reference(x, [2, 3], [2, 2], [1, 1], b, e)],
               attrs={"kernel": [2, 3], "strides": [2, 2], "pads_begin": [0, 0], "pads_end": [0, 0],
                      "auto_pad": "same_upper", "rounding_type": "floor"})
    xi = RNG.permutation(2 * 3 * 7 * 6).reshape(2, 3, 7, 6).astype(np.int32)
    yield Case("conv_max_pool_opset1_i32_ceil", "max_pool", "opset1", [xi],
               [max_pool_reference(xi.astype(np.float32), [2, 2], [2, 2], [1, 1], [0, 0], [0, 0],
                                   ceil=True).astype(np.int32)],
               attrs={"kernel": [2, 2], "strides": [2, 2], "pads_begin": [0, 0], "pads_end": [0, 0],
                      "auto_pad": "explicit", "rounding_type": "ceil"})
    for version, rounding in (("opset8", "floor"), ("opset14", "ceil_trunc")):
        values, idx = F.max_pool2d(t(x), kernel_size=[3, 2], stride=[2, 1], padding=[1, 1], dilation=[2, 1],
                                   ceil_mode=rounding != "floor", return_indices=True)
        idx = idx.numpy()
        # axis 0 counts the index over the whole tensor, axis 2 within each plane.
        plane = (np.arange(2 * 3).reshape(2, 3, 1, 1) * (7 * 6))
        for axis, want_idx in ((0, idx + plane), (2, idx)):
            yield Case(f"conv_max_pool_{version}_dilated_indices_axis{axis}", "max_pool", version, [x],
                       [values.numpy(), want_idx.astype(np.int64)],
                       attrs={"kernel": [3, 2], "strides": [2, 1], "dilations": [2, 1], "pads_begin": [1, 1],
                              "pads_end": [1, 1], "auto_pad": "explicit", "rounding_type": rounding,
                              "index_element_type": "i64", "axis": axis})

    # Adaptive pooling: windows [floor(i * x / n), ceil((i + 1) * x / n)).
    xa = rand(2, 3, 7, 9)
    sizes = np.array([3, 4], np.int64)
    yield Case("conv_adaptive_avg_pool_2d", "adaptive_avg_pool", "opset8", [xa, Const(sizes)],
               [F.adaptive_avg_pool2d(t(xa), [3, 4]).numpy()])
    xa1 = rand(1, 2, 10)
    yield Case("conv_adaptive_avg_pool_1d_i32_sizes", "adaptive_avg_pool", "opset8",
               [xa1, Const(np.array([4], np.int32))], [F.adaptive_avg_pool1d(t(xa1), 4).numpy()])
    xa3 = rand(1, 2, 5, 4, 6)
    yield Case("conv_adaptive_avg_pool_3d", "adaptive_avg_pool", "opset8",
               [xa3, Const(np.array([2, 3, 4], np.int64))], [F.adaptive_avg_pool3d(t(xa3), [2, 3, 4]).numpy()])
    for index_type, dtype in (("i64", np.int64), ("i32", np.int32)):
        values, idx = F.adaptive_max_pool2d(t(xa), [3, 4], return_indices=True)
        yield Case(f"conv_adaptive_max_pool_2d_{index_type}", "adaptive_max_pool", "opset8", [xa, Const(sizes)],
                   [values.numpy(), idx.numpy().astype(dtype)], attrs={"index_element_type": index_type},
                   note="indices count within each plane's spatial positions")
    values, idx = F.adaptive_max_pool3d(t(xa3), [2, 2, 3], return_indices=True)
    yield Case("conv_adaptive_max_pool_3d", "adaptive_max_pool", "opset8",
               [xa3, Const(np.array([2, 2, 3], np.int64))], [values.numpy(), idx.numpy()],
               attrs={"index_element_type": "i64"})
    xai = RNG.permutation(1 * 2 * 7 * 9).reshape(1, 2, 7, 9).astype(np.int32)
    values, idx = F.adaptive_max_pool2d(t(xai.astype(np.float64)), [2, 3], return_indices=True)
    yield Case("conv_adaptive_max_pool_i32", "adaptive_max_pool", "opset8", [xai, Const(np.array([2, 3], np.int64))],
               [values.numpy().astype(np.int32), idx.numpy()], attrs={"index_element_type": "i64"})


def matmul_cases():
    a = rand(2, 1, 3, 4)
    b = rand(3, 4, 5)
    for ta in (False, True):
        for tb in (False, True):
            aa = np.swapaxes(a, -1, -2).copy() if ta else a
            bb = np.swapaxes(b, -1, -2).copy() if tb else b
            yield Case(f"conv_matmul_broadcast_ta_{int(ta)}_tb_{int(tb)}", "matmul", "opset1", [aa, Const(bb)],
                       [np.matmul(a, b)], attrs={"transpose_a": ta, "transpose_b": tb}, rtol=1e-5, atol=1e-5)
    v = rand(4)
    m = rand(2, 4, 3)
    yield Case("conv_matmul_vector_matrix", "matmul", "opset1", [v, m], [np.matmul(v, m)],
               attrs={"transpose_a": False, "transpose_b": False}, atol=1e-5)
    m2 = rand(3, 4)
    v2 = rand(3)
    yield Case("conv_matmul_matrix_vector_transpose_a", "matmul", "opset1", [m2, Const(v2)], [np.matmul(m2.T, v2)],
               attrs={"transpose_a": True, "transpose_b": False}, atol=1e-5)
    ai = RNG.integers(-5, 6, size=(2, 3, 4)).astype(np.int32)
    bi = RNG.integers(-5, 6, size=(4, 2)).astype(np.int32)
    yield Case("conv_matmul_i32", "matmul", "opset1", [ai, Const(bi)], [np.matmul(ai, bi)],
               attrs={"transpose_a": False, "transpose_b": False})
    ah = rand(2, 3, 8).astype(np.float16)
    bh = rand(8, 4).astype(np.float16)
    yield Case("conv_matmul_f16", "matmul", "opset1", [ah, Const(bh)],
               [np.matmul(ah.astype(np.float32), bh.astype(np.float32)).astype(np.float16)],
               attrs={"transpose_a": False, "transpose_b": False}, rtol=2e-3, atol=2e-3,
               note="half-float inputs, products summed in wider precision then rounded")

    # Einstein summation.
    x = rand(3, 4)
    y = rand(4, 5)
    yield Case("conv_einsum_matrix_product", "einsum", "opset7", [x, y], [np.einsum("ij,jk->ik", x, y)],
               attrs={"equation": "ij,jk->ik"}, atol=1e-5)
    xb = rand(2, 3, 4)
    yb = rand(2, 4, 2)
    yield Case("conv_einsum_batch_ellipsis", "einsum", "opset7", [xb, yb],
               [np.einsum("...ij,...jk->...ik", xb, yb)], attrs={"equation": "...ij,...jk->...ik"}, atol=1e-5)
    sq = rand(4, 4)
    yield Case("conv_einsum_diagonal", "einsum", "opset7", [sq], [np.einsum("ii->i", sq)],
               attrs={"equation": "ii->i"})
    yield Case("conv_einsum_transpose", "einsum", "opset7", [xb], [np.einsum("abc->cab", xb)],
               attrs={"equation": "abc->cab"})
    yield Case("conv_einsum_reduce_implicit", "einsum", "opset7", [x], [np.einsum("ij", x)],
               attrs={"equation": "ij"})
    yield Case("conv_einsum_sum_two_axes", "einsum", "opset7", [xb], [np.einsum("abc->b", xb)],
               attrs={"equation": "abc->b"}, atol=1e-5)
    z = rand(5)
    yield Case("conv_einsum_three_operands", "einsum", "opset7", [x, y, z], [np.einsum("ij,jk,k->i", x, y, z)],
               attrs={"equation": "ij,jk,k->i"}, atol=1e-5)
    xi = RNG.integers(-4, 5, size=(3, 4)).astype(np.int32)
    yi = RNG.integers(-4, 5, size=(4,)).astype(np.int32)
    yield Case("conv_einsum_i32_outer", "einsum", "opset7", [xi, yi], [np.einsum("ij,k->ijk", xi, yi)],
               attrs={"equation": "ij,k->ijk"})


def reduction_cases():
    x = rand(2, 3, 4, low=0.1, high=1.5) * np.where(RNG.random((2, 3, 4)) < 0.5, -1, 1).astype(np.float32)
    xi = RNG.integers(-6, 7, size=(2, 3, 4)).astype(np.int32)
    xb = RNG.random((2, 3, 4)) < 0.6
    reductions = {
        "reduce_sum": ("opset1", lambda a, ax, k: np.sum(a, axis=ax, keepdims=k)),
        "reduce_mean": ("opset1", lambda a, ax, k: np.mean(a, axis=ax, keepdims=k)),
        "reduce_prod": ("opset1", lambda a, ax, k: np.prod(a, axis=ax, keepdims=k)),
        "reduce_max": ("opset1", lambda a, ax, k: np.max(a, axis=ax, keepdims=k)),
        "reduce_min": ("opset1", lambda a, ax, k: np.min(a, axis=ax, keepdims=k)),
        "reduce_l1": ("opset4", lambda a, ax, k: np.sum(np.abs(a), axis=ax, keepdims=k)),
        "reduce_l2": ("opset4", lambda a, ax, k: np.sqrt(np.sum(np.square(a), axis=ax, keepdims=k))),
    }
    axes_sets = (("axes_1", np.array([1], np.int64)), ("axes_neg1_0", np.array([-1, 0], np.int64)))
    for op, (version, fn) in reductions.items():
        for axes_name, axes in axes_sets:
            ax = tuple(int(a) for a in axes)
            for keep in (False, True):
                yield Case(f"conv_{op}_f32_{axes_name}_keep_{int(keep)}", op, version, [x, Const(axes)],
                           [fn(x.astype(np.float64), ax, keep).astype(np.float32)], attrs={"keep_dims": keep},
                           atol=1e-5)
        if op == "reduce_l2":
            continue
        # Integer inputs (i32 axes too). Every axis reduced, kept as length 1.
        yield Case(f"conv_{op}_i32_all_axes_keep", op, version, [xi, Const(np.array([0, 1, 2], np.int32))],
                   [fn(xi, (0, 1, 2), True).astype(np.int32)], attrs={"keep_dims": True})
        yield Case(f"conv_{op}_i32_axis2_keep", op, version, [xi, Const(np.array([2], np.int32))],
                   [fn(xi, (2,), True).astype(np.int32)], attrs={"keep_dims": True})
    xh = x.astype(np.float16)
    yield Case("conv_reduce_sum_f16", "reduce_sum", "opset1", [xh, Const(np.array([2], np.int64))],
               [np.sum(xh.astype(np.float64), axis=2).astype(np.float16)], attrs={"keep_dims": False},
               rtol=2e-3, atol=2e-3)
    for op, fn in (("reduce_logical_and", np.all), ("reduce_logical_or", np.any)):
        for axes_name, axes in axes_sets:
            ax = tuple(int(a) for a in axes)
            for keep in (False, True):
                yield Case(f"conv_{op}_{axes_name}_keep_{int(keep)}", op, "opset1", [Const(xb), Const(axes)],
                           [fn(xb, axis=ax, keepdims=keep)], attrs={"keep_dims": keep},
                           note="boolean data as a constant; the boolean result is a model output")


def inverse_cases():
    a = rand(3, 4, 4) + 3 * np.eye(4, dtype=np.float32)
    inv = np.linalg.inv(a.astype(np.float64))
    yield Case("conv_inverse_batch", "inverse", "opset14", [a], [inv.astype(np.float32)], attrs={"adjoint": False},
               rtol=1e-4, atol=1e-5)
    yield Case("conv_inverse_adjoint", "inverse", "opset14", [a],
               [np.linalg.inv(np.swapaxes(a, -1, -2).astype(np.float64)).astype(np.float32)],
               attrs={"adjoint": True}, rtol=1e-4, atol=1e-5,
               note="adjoint inverts the conjugate transpose, the transpose of a real matrix")
    t = np.array([[2, 1, 0], [0, 3, 1], [1, 0, 1]], np.float32)
    yield Case("conv_inverse_adjoint_of_a_matrix_with_det_7", "inverse", "opset14", [t],
               [np.linalg.inv(t.T.astype(np.float64)).astype(np.float32)], attrs={"adjoint": True},
               rtol=1e-5, atol=1e-6, note="the adjugate would be 7 times the transpose of this")
    p = np.array([[0, 2, 1], [1, 0, 0], [3, 1, 0]], np.float32)
    yield Case("conv_inverse_needs_pivoting", "inverse", "opset14", [p],
               [np.linalg.inv(p.astype(np.float64)).astype(np.float32)], attrs={"adjoint": False},
               rtol=1e-5, atol=1e-5)
    ah = (rand(2, 3, 3) + 2 * np.eye(3, dtype=np.float32)).astype(np.float16)
    yield Case("conv_inverse_f16", "inverse", "opset14", [ah],
               [np.linalg.inv(ah.astype(np.float64)).astype(np.float16)], attrs={"adjoint": False},
               rtol=2e-3, atol=2e-3)


def attention_cases():
    q = rand(2, 3, 4, 8)
    k = rand(2, 3, 6, 8)
    v = rand(2, 3, 6, 5)
    yield Case("conv_sdpa_plain", "scaled_dot_product_attention", "opset13", [q, k, v],
               [attention_reference(q, k, v)], rtol=1e-5, atol=1e-6)
    mask = rand(4, 6)
    yield Case("conv_sdpa_additive_mask", "scaled_dot_product_attention", "opset13", [q, k, v, mask],
               [attention_reference(q, k, v, mask)])
    bmask = RNG.random((2, 1, 4, 6)) < 0.7
    bmask[..., 0] = True
    yield Case("conv_sdpa_boolean_mask_scale", "scaled_dot_product_attention", "opset13",
               [q, k, v, Const(bmask), Const(np.array(0.3, np.float32))],
               [attention_reference(q, k, v, bmask, 0.3)],
               note="a false mask entry drops that key; the boolean mask is a constant")
    # Key and value shared over the query's heads (batch broadcasting).
    kb = rand(2, 1, 6, 8)
    vb = rand(2, 1, 6, 5)
    yield Case("conv_sdpa_broadcast_batch", "scaled_dot_product_attention", "opset13", [q, kb, vb],
               [attention_reference(q, np.broadcast_to(kb, (2, 3, 6, 8)), np.broadcast_to(vb, (2, 3, 6, 5)))])
    qh, kh, vh = q.astype(np.float16), k.astype(np.float16), v.astype(np.float16)
    yield Case("conv_sdpa_f16", "scaled_dot_product_attention", "opset13", [qh, kh, vh],
               [attention_reference(qh.astype(np.float32), kh.astype(np.float32), vh.astype(np.float32))
                .astype(np.float16)], rtol=2e-3, atol=2e-3)


def cases():
    for group in (convolution_cases, transposed_convolution_cases, offset_convolution_cases, pooling_cases,
                  matmul_cases, reduction_cases, inverse_cases, attention_cases):
        yield from group()
