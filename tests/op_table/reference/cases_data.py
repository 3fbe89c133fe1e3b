"""Data movement and indexing operations: gathers, scatters, slices, joins and splits, shape
changes, padding, block rearrangements, index producers, embedding bags, sorted searches, top-k,
cumulative sums and patch extraction, with references from numpy and torch."""

import numpy as np
import torch
import torch.nn.functional as F

from op_table import Case, Const


def _arange(shape, dtype=np.float32, start=1):
    return (np.arange(int(np.prod(shape))) + start).astype(dtype).reshape(shape)


def _rand(shape, seed, dtype=np.float32):
    return np.random.default_rng(seed).standard_normal(shape).astype(dtype)


def i64(values):
    return np.array(values, np.int64)


def i32(values):
    return np.array(values, np.int32)


def gather_cases():
    data = _arange((3, 4))
    idx = i32([[2, 0], [1, 1]])
    yield Case("data_gather_v1_axis0", "gather", "opset1", [data, Const(idx), Const(i64(0))],
               [np.take(data, idx, axis=0)])
    yield Case("data_gather_v1_axis1_runtime_indices", "gather", "opset1", [data, idx.astype(np.int64), Const(i64(1))],
               [np.take(data, idx, axis=1)])
    d3 = _arange((2, 3, 4), np.int32)
    bidx = i64([[2, 0], [1, 2]])
    want = np.stack([np.take(d3[b], bidx[b], axis=0) for b in range(2)])
    yield Case("data_gather_v7_batch_dims1", "gather", "opset7", [d3, Const(bidx), Const(i64(1))], [want],
               attrs={"batch_dims": 1})
    yield Case("data_gather_v7_negative_axis", "gather", "opset7", [d3, Const(i32([3, 0])), Const(i64(-1))],
               [np.take(d3, [3, 0], axis=2)], attrs={"batch_dims": 0})
    neg = i64([-1, 0, -3])
    yield Case("data_gather_v8_negative_indices", "gather", "opset8", [data, Const(neg), Const(i64(0))],
               [np.take(data, neg, axis=0)], attrs={"batch_dims": 0})
    u8 = _arange((4, 2), np.uint8)
    yield Case("data_gather_v8_u8_scalar_index", "gather", "opset8", [u8, Const(i64(2)), Const(i64(0))],
               [u8[2]], attrs={"batch_dims": 0})
    f16 = _arange((2, 5), np.float16)
    bi = i32([[4, 1, 0], [0, 3, -1]])
    want = np.stack([np.take(f16[b], bi[b], axis=0) for b in range(2)])
    yield Case("data_gather_v8_f16_batch_dims_negative", "gather", "opset8", [f16, Const(bi), Const(i64(1))], [want],
               attrs={"batch_dims": -1})

    # gather_elements
    d = _arange((3, 4))
    ind = i32([[0, 2, 1, 0], [2, 2, 0, 1]])
    yield Case("data_gather_elements_axis0", "gather_elements", "opset6", [d, Const(ind)],
               [np.take_along_axis(d, ind.astype(np.int64), axis=0)], attrs={"axis": 0})
    ind1 = i64([[3, 0], [1, 1], [2, -1]])
    yield Case("data_gather_elements_axis1_negative_index", "gather_elements", "opset6", [d, ind1],
               [np.take_along_axis(d, np.where(ind1 < 0, ind1 + 4, ind1), axis=1)], attrs={"axis": -1})
    d3 = _arange((2, 3, 2), np.int32)
    ind3 = i32(np.random.default_rng(3).integers(0, 3, (2, 4, 2)))
    yield Case("data_gather_elements_i32_3d_axis1", "gather_elements", "opset6", [d3, Const(ind3)],
               [np.take_along_axis(d3, ind3.astype(np.int64), axis=1)], attrs={"axis": 1})

    # gather_nd
    d = _arange((2, 3, 4))
    ind = i64([[1, 2], [0, 0], [1, -1]])
    norm = np.where(ind < 0, ind + 3, ind)
    yield Case("data_gather_nd_v5_slices", "gather_nd", "opset5", [d, Const(ind)],
               [np.stack([d[tuple(t)] for t in norm])], attrs={"batch_dims": 0})
    ind_full = i32([[[1, 0, 3]], [[0, 2, 1]]])
    yield Case("data_gather_nd_v5_elements", "gather_nd", "opset5", [d, ind_full],
               [np.array([[d[1, 0, 3]], [d[0, 2, 1]]], np.float32)], attrs={"batch_dims": 0})
    bind = i64([[[2], [0]], [[1], [1]]])  # [2 batches, 2 tuples, 1]
    per_batch = np.stack([np.stack([d[b][tuple(t)] for t in bind[b]]) for b in range(2)])  # [2,2,4]
    yield Case("data_gather_nd_v5_batch_dims1_flattens", "gather_nd", "opset5", [d, Const(bind)],
               [per_batch.reshape(2, 2, 4)], attrs={"batch_dims": 1})
    d4 = _arange((2, 2, 3, 2), np.int32)
    bind2 = i64([[[[1], [2]], [[0], [1]]], [[[2], [0]], [[1], [1]]]])  # [2,2,2,1]
    pb = np.stack([np.stack([np.stack([d4[a, b][tuple(t)] for t in bind2[a, b]]) for b in range(2)]) for a in range(2)])
    yield Case("data_gather_nd_v5_batch_dims2_flattens", "gather_nd", "opset5", [d4, Const(bind2)],
               [pb.reshape(4, 2, 2)], attrs={"batch_dims": 2})
    yield Case("data_gather_nd_v8_batch_dims2_keeps", "gather_nd", "opset8", [d4, Const(bind2)],
               [pb], attrs={"batch_dims": 2})
    yield Case("data_gather_nd_v8_no_batch", "gather_nd", "opset8", [d, Const(ind)],
               [np.stack([d[tuple(t)] for t in norm])], attrs={"batch_dims": 0})


def scatter_cases():
    data = np.zeros((3, 3), np.float32)
    idx = i64([[1, 0, 2], [0, 2, 1]])
    upd = np.array([[1.0, 1.1, 1.2], [2.0, 2.1, 2.2]], np.float32)
    want = data.copy()
    np.put_along_axis(want, idx, upd, axis=0)
    yield Case("data_scatter_elements_v3_axis0", "scatter_elements_update", "opset3",
               [data, Const(idx), upd, Const(i64(0))], [want])
    d = _arange((2, 4))
    ind = i32([[3, -4]])
    up = np.array([[9, 8]], np.float32)
    want = d.copy()
    want[0, 3], want[0, 0] = 9, 8
    yield Case("data_scatter_elements_v3_axis_last_negative", "scatter_elements_update", "opset3",
               [d, Const(ind), up, Const(i64(-1))], [want])

    base = _arange((2, 3))
    sidx = i64([[0, 0, 2, 2], [1, 1, 1, 0]])
    supd = np.array([[1, 2, 3, 4], [5, 6, 7, 8]], np.float32)
    t_base = torch.from_numpy(base)
    t_idx = torch.from_numpy(sidx)
    t_upd = torch.from_numpy(supd)
    for red, torch_red in (("sum", "sum"), ("prod", "prod"), ("min", "amin"), ("max", "amax"), ("mean", "mean")):
        for init in (True, False):
            want = t_base.scatter_reduce(1, t_idx, t_upd, reduce=torch_red, include_self=init).numpy()
            yield Case(f"data_scatter_elements_v12_{red}_{'init' if init else 'noinit'}", "scatter_elements_update",
                       "opset12", [base, Const(sidx), supd, Const(i64(1))], [want],
                       attrs={"reduction": red, "use_init_val": init})
    bi = _arange((2, 3), np.int32)
    want = torch.from_numpy(bi.astype(np.int64)).scatter_reduce(
        1, t_idx, torch.from_numpy(supd.astype(np.int64)), reduce="mean", include_self=True)
    # Integer means round toward minus infinity.
    sums = torch.from_numpy(bi.astype(np.int64)).scatter_add(1, t_idx, torch.from_numpy(supd.astype(np.int64)))
    counts = torch.ones_like(sums).scatter_add(1, t_idx, torch.ones_like(t_idx))
    want = torch.div(sums, counts, rounding_mode="floor").numpy().astype(np.int32)
    yield Case("data_scatter_elements_v12_i32_mean_floor", "scatter_elements_update", "opset12",
               [bi, Const(sidx), supd.astype(np.int32), Const(i64(1))], [want],
               attrs={"reduction": "mean", "use_init_val": True},
               note="integer means are floored")
    want = base.copy()
    np.put_along_axis(want, i64([[2, 0], [1, 0]]), np.array([[7, 8], [9, 10]], np.float32), axis=1)
    yield Case("data_scatter_elements_v12_none", "scatter_elements_update", "opset12",
               [base, Const(i64([[2, 0], [1, 0]])), np.array([[7, 8], [9, 10]], np.float32), Const(i64(1))], [want],
               attrs={"reduction": "none", "use_init_val": True})

    # scatter_nd_update
    d = _arange((4, 3))
    ind = i64([[2], [0]])
    up = np.array([[10, 11, 12], [20, 21, 22]], np.float32)
    want = d.copy()
    want[2], want[0] = up[0], up[1]
    yield Case("data_scatter_nd_v4_rows", "scatter_nd_update", "opset4", [d, Const(ind), up], [want])
    ind2 = i32([[1, 2], [3, -3]])
    want = d.copy()
    want[1, 2], want[3, 0] = 5, 6
    yield Case("data_scatter_nd_v4_elements_negative", "scatter_nd_update", "opset4",
               [d, Const(ind2), np.array([5, 6], np.float32)], [want])
    di = _arange((3, 2), np.int64)
    ind3 = i64([[1], [1], [0]])
    up3 = i64([[5, 6], [7, 8], [1, 1]])
    for red, fn in (("sum", np.add), ("sub", np.subtract), ("prod", np.multiply), ("min", np.minimum),
                    ("max", np.maximum)):
        want = di.copy()
        for k in range(3):
            r = ind3[k, 0]
            want[r] = fn(want[r], up3[k])
        yield Case(f"data_scatter_nd_v15_{red}", "scatter_nd_update", "opset15", [di, Const(ind3), up3], [want],
                   attrs={"reduction": red})
    want = d.copy()
    want[2], want[0] = up[0], up[1]
    yield Case("data_scatter_nd_v15_none", "scatter_nd_update", "opset15", [d, Const(ind), up], [want],
               attrs={"reduction": "none"})

    # scatter_update
    d = np.zeros((3, 4), np.float32)
    ind = i64([2, 0])
    up = _arange((3, 2))
    want = d.copy()
    want[:, ind] = up
    yield Case("data_scatter_update_axis1", "scatter_update", "opset3", [d, Const(ind), up, Const(i64(1))], [want])
    d = _arange((4, 2), np.int32)
    ind = i32([[3], [1]])
    up = -_arange((2, 1, 2), np.int32)
    want = d.copy()
    want[3], want[1] = up[0, 0], up[1, 0]
    yield Case("data_scatter_update_i32_axis0_2d_indices", "scatter_update", "opset3",
               [d, Const(ind), up, Const(i64(0))], [want])


def slice_cases():
    d = _arange((4, 6))
    yield Case("data_slice_steps_axes", "slice", "opset8",
               [d, Const(i64([1, 5])), Const(i64([4, 0])), Const(i64([2, -2])), Const(i64([0, 1]))],
               [d[1:4:2, 5:0:-2]])
    yield Case("data_slice_no_axes_clamped", "slice", "opset8",
               [d, Const(i64([-3, -100])), Const(i64([100, 4])), Const(i64([1, 1]))], [d[-3:100, -100:4]])
    d3 = _arange((2, 3, 4), np.int32)
    yield Case("data_slice_i32_negative_axis_reverse", "slice", "opset8",
               [d3, Const(i64([-1])), Const(i64([-100])), Const(i64([-1])), Const(i64([-1]))], [d3[:, :, ::-1]])

    upd = -_arange((2, 2))
    want = d.copy()
    want[1:4:2, 5:0:-2][:, :2] = upd
    w = d.copy()
    w[1:4:2, 5:1:-2] = upd
    yield Case("data_slice_scatter_steps_axes", "slice_scatter", "opset15",
               [d, upd, Const(i64([1, 5])), Const(i64([4, 1])), Const(i64([2, -2])), Const(i64([0, 1]))], [w])
    upd2 = -_arange((4, 2))
    w = d.copy()
    w[:, 2:4] = upd2
    yield Case("data_slice_scatter_no_axes", "slice_scatter", "opset15",
               [d, upd2, Const(i64([0, 2])), Const(i64([10, 4])), Const(i64([1, 1]))], [w])

    d = _arange((2, 3, 4))
    yield Case("data_strided_slice_plain", "strided_slice", "opset1",
               [d, Const(i64([0, 1, 0])), Const(i64([2, 3, 4])), Const(i64([1, 1, 2]))], [d[0:2, 1:3, 0:4:2]],
               attrs={"begin_mask": [0, 0, 0], "end_mask": [0, 0, 0]})
    yield Case("data_strided_slice_masks_negative_stride", "strided_slice", "opset1",
               [d, Const(i64([0, 2, 3])), Const(i64([1, 0, 0])), Const(i64([1, -1, -1]))], [d[:, 2:0:-1, ::-1]],
               attrs={"begin_mask": [1, 0, 0], "end_mask": [1, 0, 1]})
    yield Case("data_strided_slice_new_shrink", "strided_slice", "opset1",
               [d, Const(i64([1, 0, 0, 1])), Const(i64([2, 0, 3, 3])), Const(i64([1, 1, 1, 1]))],
               [d[1, np.newaxis, 0:3, 1:3]],
               attrs={"begin_mask": [0, 0, 0, 0], "end_mask": [0, 0, 0, 0], "new_axis_mask": [0, 1, 0, 0],
                      "shrink_axis_mask": [1, 0, 0, 0]})
    yield Case("data_strided_slice_ellipsis", "strided_slice", "opset1",
               [d, Const(i64([0, 1])), Const(i64([0, 3])), Const(i64([1, 1]))], [d[..., 1:3]],
               attrs={"begin_mask": [0, 0], "end_mask": [0, 0], "ellipsis_mask": [1, 0]})


def join_split_cases():
    a = _arange((2, 3))
    b = -_arange((2, 1))
    c = _arange((2, 2), start=10)
    yield Case("data_concat_axis1", "concat", "opset1", [a, Const(b), c], [np.concatenate([a, b, c], 1)],
               attrs={"axis": 1})
    ai = _arange((1, 2, 2), np.int64)
    bi = _arange((2, 2, 2), np.int64, start=20)
    yield Case("data_concat_i64_negative_axis", "concat", "opset1", [ai, bi], [np.concatenate([ai, bi], 0)],
               attrs={"axis": -3})
    d = _arange((2, 6))
    yield Case("data_split_three", "split", "opset1", [d, Const(i64(1))], list(np.split(d, 3, axis=1)),
               attrs={"num_splits": 3})
    du = _arange((4, 2), np.uint8)
    yield Case("data_split_u8_negative_axis", "split", "opset1", [du, Const(i64(-2))], list(np.split(du, 2, axis=0)),
               attrs={"num_splits": 2})
    d = _arange((2, 7), np.int32)
    yield Case("data_variadic_split_inferred", "variadic_split", "opset1", [d, Const(i64(1)), Const(i64([2, -1, 1]))],
               [d[:, 0:2], d[:, 2:6], d[:, 6:7]])
    df = _arange((5, 2))
    yield Case("data_variadic_split_zero_length", "variadic_split", "opset1",
               [df, Const(i32(0)), Const(i32([3, 0, 2]))], [df[0:3], df[3:3], df[3:5]])


def shape_change_cases():
    d = _arange((2, 3, 4))
    yield Case("data_reshape_minus_one", "reshape", "opset1", [d, Const(i64([4, -1]))], [d.reshape(4, 6)],
               attrs={"special_zero": False})
    yield Case("data_reshape_special_zero", "reshape", "opset1", [d, Const(i64([0, -1, 2]))], [d.reshape(2, 6, 2)],
               attrs={"special_zero": True})
    d1 = _arange((1, 3, 1, 2), np.int32)
    yield Case("data_squeeze_v1_axes", "squeeze", "opset1", [d1, Const(i64([0, -2]))], [d1.reshape(3, 2)])
    yield Case("data_squeeze_v1_all", "squeeze", "opset1", [d1], [d1.reshape(3, 2)])
    yield Case("data_squeeze_v15_skip", "squeeze", "opset15", [d1, Const(i64([1, 2]))], [d1.reshape(1, 3, 2)],
               attrs={"allow_axis_skip": True})
    yield Case("data_squeeze_v15_axes", "squeeze", "opset15", [d1, Const(i64([2]))], [d1.reshape(1, 3, 2)],
               attrs={"allow_axis_skip": False})
    yield Case("data_unsqueeze", "unsqueeze", "opset1", [d, Const(i64([0, -1]))], [d.reshape(1, 2, 3, 4, 1)])
    yield Case("data_transpose", "transpose", "opset1", [d, Const(i64([2, 0, 1]))], [d.transpose(2, 0, 1)])
    yield Case("data_transpose_empty_order_reverses", "transpose", "opset1", [d, Const(i64([]))], [d.transpose()])
    d4 = _arange((2, 1, 3, 2), np.uint8)
    yield Case("data_transpose_u8_4d", "transpose", "opset1", [d4, Const(i32([0, 3, 1, 2]))], [d4.transpose(0, 3, 1, 2)])
    yield Case("data_identity_f32", "identity", "opset16", [d], [d.copy()])
    yield Case("data_identity_i64", "identity", "opset16", [d.astype(np.int64)], [d.astype(np.int64)])
    yield Case("data_shape_of_v1", "shape_of", "opset1", [d], [i64([2, 3, 4])])
    yield Case("data_shape_of_v3_i32", "shape_of", "opset3", [d], [i32([2, 3, 4])], attrs={"output_type": "i32"})
    yield Case("data_shape_of_v3_scalar", "shape_of", "opset3", [np.array(3.0, np.float32)], [i64([])],
               attrs={"output_type": "i64"})


def broadcast_tile_pad_cases():
    d = _arange((2, 3))
    yield Case("data_tile", "tile", "opset1", [d, Const(i64([2, 1, 2]))], [np.tile(d, (2, 1, 2))])
    yield Case("data_tile_fewer_repeats", "tile", "opset1", [_arange((2, 2, 2), np.int32), Const(i64([3]))],
               [np.tile(_arange((2, 2, 2), np.int32), 3)])
    v = _arange((3,))
    yield Case("data_broadcast_v1_numpy", "broadcast", "opset1", [v, Const(i64([2, 3]))],
               [np.broadcast_to(v, (2, 3)).copy()], attrs={"mode": "numpy"})
    col = _arange((2,))
    yield Case("data_broadcast_v1_explicit", "broadcast", "opset1", [col, Const(i64([2, 3])), Const(i64([0]))],
               [np.broadcast_to(col[:, None], (2, 3)).copy()], attrs={"mode": "explicit"})
    b = _arange((3, 1), np.int32)
    yield Case("data_broadcast_v3_bidirectional", "broadcast", "opset3", [b, Const(i64([2, 1, 4]))],
               [np.broadcast_to(b, (2, 3, 4)).copy()], attrs={"mode": "bidirectional"})
    yield Case("data_broadcast_v3_numpy", "broadcast", "opset3", [b, Const(i64([2, 3, 5]))],
               [np.broadcast_to(b, (2, 3, 5)).copy()], attrs={"mode": "numpy"})
    e = _arange((3,), np.int64)
    yield Case("data_broadcast_v3_explicit", "broadcast", "opset3", [e, Const(i64([2, 4, 3])), Const(i64([2]))],
               [np.broadcast_to(e, (2, 4, 3)).copy()], attrs={"mode": "explicit"})

    x = _arange((2, 3))
    for mode, np_mode in (("constant", "constant"), ("edge", "edge"), ("reflect", "reflect"),
                          ("symmetric", "symmetric")):
        ins = [x, Const(i64([1, 2])), Const(i64([1, 1]))]
        kw = {}
        if mode == "constant":
            ins.append(Const(np.array(-5, np.float32)))
            kw["constant_values"] = -5
        want = np.pad(x, ((1, 1), (2, 1)), mode=np_mode, **kw)
        yield Case(f"data_pad_v1_{mode}", "pad", "opset1", ins, [want], attrs={"pad_mode": mode})
    xi = _arange((3, 4), np.int32)
    yield Case("data_pad_v1_constant_default_zero", "pad", "opset1", [xi, Const(i64([0, 1])), Const(i64([2, 0]))],
               [np.pad(xi, ((0, 2), (1, 0)))], attrs={"pad_mode": "constant"})
    yield Case("data_pad_v12_negative", "pad", "opset12",
               [x, Const(i64([-1, 1])), Const(i64([1, -2])), Const(np.array(7, np.float32))],
               [np.pad(x[1:, :1], ((0, 1), (1, 0)), constant_values=7)],
               attrs={"pad_mode": "constant"})
    yield Case("data_pad_v12_reflect_negative", "pad", "opset12", [xi, Const(i64([2, -1])), Const(i64([0, 2]))],
               [np.pad(xi[:, 1:], ((2, 0), (0, 2)), mode="reflect")], attrs={"pad_mode": "reflect"})


def block_cases():
    x = _arange((1, 8, 2, 3))
    n, c, h, w = x.shape
    bs = 2
    blocks_first = x.reshape(n, bs, bs, c // 4, h, w).transpose(0, 3, 4, 1, 5, 2).reshape(n, c // 4, h * bs, w * bs)
    depth_first = x.reshape(n, c // 4, bs, bs, h, w).transpose(0, 1, 4, 2, 5, 3).reshape(n, c // 4, h * bs, w * bs)
    assert np.array_equal(depth_first, F.pixel_shuffle(torch.from_numpy(x), 2).numpy())
    yield Case("data_depth_to_space_blocks_first", "depth_to_space", "opset1", [x], [blocks_first],
               attrs={"block_size": 2, "mode": "blocks_first"})
    yield Case("data_depth_to_space_depth_first", "depth_to_space", "opset1", [x], [depth_first],
               attrs={"block_size": 2, "mode": "depth_first"})
    y = _arange((1, 2, 4, 6), np.int32)
    n, c, h, w = y.shape
    bf = y.reshape(n, c, h // 2, 2, w // 2, 2).transpose(0, 3, 5, 1, 2, 4).reshape(n, c * 4, h // 2, w // 2)
    df = y.reshape(n, c, h // 2, 2, w // 2, 2).transpose(0, 1, 3, 5, 2, 4).reshape(n, c * 4, h // 2, w // 2)
    assert np.array_equal(df, F.pixel_unshuffle(torch.from_numpy(y), 2).numpy())
    yield Case("data_space_to_depth_blocks_first", "space_to_depth", "opset1", [y], [bf],
               attrs={"block_size": 2, "mode": "blocks_first"})
    yield Case("data_space_to_depth_depth_first", "space_to_depth", "opset1", [y], [df],
               attrs={"block_size": 2, "mode": "depth_first"})
    x5 = _arange((1, 8, 1, 2, 2))
    d2s = x5.reshape(1, 2, 2, 2, 1, 1, 2, 2).transpose(0, 4, 5, 1, 6, 2, 7, 3).reshape(1, 1, 2, 4, 4)
    yield Case("data_depth_to_space_5d_blocks_first", "depth_to_space", "opset1", [x5], [d2s],
               attrs={"block_size": 2, "mode": "blocks_first"})

    # space_to_batch / batch_to_space, worked as the usual reshape-transpose-reshape.
    x = _arange((2, 1, 3, 4))
    block = [1, 1, 2, 2]
    pb, pe = [0, 0, 1, 0], [0, 0, 0, 0]
    padded = np.pad(x, list(zip(pb, pe)))
    N, C, H, W = padded.shape
    t = padded.reshape(N, C, H // 2, 2, W // 2, 2).transpose(3, 5, 0, 1, 2, 4).reshape(N * 4, C, H // 2, W // 2)
    yield Case("data_space_to_batch", "space_to_batch", "opset2",
               [x, Const(i64(block)), Const(i64(pb)), Const(i64(pe))], [t])
    xb = _arange((4, 1, 2, 2), np.int32)
    N = 1
    un = xb.reshape(2, 2, N, 1, 2, 2).transpose(2, 3, 4, 0, 5, 1).reshape(N, 1, 4, 4)
    yield Case("data_batch_to_space_crops", "batch_to_space", "opset2",
               [xb, Const(i64([1, 1, 2, 2])), Const(i64([0, 0, 1, 0])), Const(i64([0, 0, 0, 1]))],
               [un[:, :, 1:, :3]])

    x = _arange((1, 6, 2, 1))
    g = 3
    want = x.reshape(1, g, 2, 2, 1).transpose(0, 2, 1, 3, 4).reshape(1, 6, 2, 1)
    yield Case("data_shuffle_channels", "shuffle_channels", "opset1", [x], [want], attrs={"axis": 1, "group": 3})
    xs = _arange((2, 4), np.int32)
    want = xs.reshape(2, 2, 2).transpose(0, 2, 1).reshape(2, 4)
    yield Case("data_shuffle_channels_last_axis", "shuffle_channels", "opset1", [xs], [want],
               attrs={"axis": -1, "group": 2})


def reorg(x, s):
    # The passthrough layer of YOLO version 2: the data read as [N, C / s^2, H * s, W * s], each
    # s x s block spread over the channels (block offset major), the result's memory taken as the
    # output shape [N, C * s^2, H / s, W / s].
    n, c, h, w = x.shape
    view = x.reshape(n, c // (s * s), h, s, w, s)
    return view.transpose(0, 3, 5, 1, 2, 4).reshape(n, c * s * s, h // s, w // s)


def reorg_cases():
    x = _arange((1, 4, 2, 2))
    yield Case("data_reorg_yolo_stride2", "reorg_yolo", "opset2", [x], [reorg(x, 2)], attrs={"stride": 2},
               note="the data is read as [N, C / s^2, H * s, W * s], as the YOLO version 2 passthrough layer reads it")
    x = _arange((2, 18, 3, 6), np.int32)
    yield Case("data_reorg_yolo_stride3_i32", "reorg_yolo", "opset2", [x], [reorg(x, 3)], attrs={"stride": 3},
               note="the data is read as [N, C / s^2, H * s, W * s], as the YOLO version 2 passthrough layer reads it")


def reverse_roll_cases():
    d = _arange((2, 3, 2))
    yield Case("data_reverse_index", "reverse", "opset1", [d, Const(i64([0, 2]))], [d[::-1, :, ::-1]],
               attrs={"mode": "index"})
    yield Case("data_reverse_mask", "reverse", "opset1", [d, Const(np.array([False, True, False]))], [d[:, ::-1, :]],
               attrs={"mode": "mask"})
    r = _arange((3, 4), np.int32)
    yield Case("data_roll_two_axes", "roll", "opset7", [r, Const(i64([1, -5])), Const(i64([0, 1]))],
               [np.roll(r, (1, -5), axis=(0, 1))])
    yield Case("data_roll_repeated_axis", "roll", "opset7", [_arange((2, 3)), Const(i32([2, 2])), Const(i32([-1, 1]))],
               [np.roll(_arange((2, 3)), 4, axis=1)])
    yield Case("data_roll_scalar_shift", "roll", "opset7", [r, Const(i64(3)), Const(i64([1]))], [np.roll(r, 3, axis=1)])

    d = _arange((4, 2, 3))
    lens = i32([4, 1, 2])
    want = d.copy()
    for b, L in enumerate(lens):
        want[:L, :, b] = d[:L, :, b][::-1]
    yield Case("data_reverse_sequence_batch2_seq0", "reverse_sequence", "opset1", [d, Const(lens)], [want],
               attrs={"batch_axis": 2, "seq_axis": 0})
    d2 = _arange((2, 5), np.int64)
    lens = i64([3, 5])
    want = d2.copy()
    for b, L in enumerate(lens):
        want[b, :L] = d2[b, :L][::-1]
    yield Case("data_reverse_sequence_i64", "reverse_sequence", "opset1", [d2, lens], [want],
               attrs={"batch_axis": 0, "seq_axis": 1})


def index_producer_cases():
    ind = i64([[0, 2], [-1, 3]])
    depth = 3
    eye = np.eye(depth, dtype=np.float32)
    hot = np.where((ind[..., None] >= 0) & (ind[..., None] < depth), eye[np.clip(ind, 0, depth - 1)], 0)
    want = np.where(hot > 0, 5.0, -1.0).astype(np.float32)
    yield Case("data_one_hot_last_axis", "one_hot", "opset1",
               [ind, Const(i64(depth)), Const(np.array(5, np.float32)), Const(np.array(-1, np.float32))], [want],
               attrs={"axis": -1}, note="negative and out-of-range indices give off values")
    ind2 = i32([1, 0, 3])
    want = np.zeros((4, 3), np.int32)
    for j, k in enumerate(ind2):
        want[k, j] = 1
    yield Case("data_one_hot_axis0_i32", "one_hot", "opset1",
               [ind2, Const(i32(4)), Const(i32(1)), Const(i32(0))], [want], attrs={"axis": 0})

    yield Case("data_range_v1_f32", "range", "opset1",
               [Const(np.array(1.0, np.float32)), Const(np.array(2.6, np.float32)), Const(np.array(0.5, np.float32))],
               [np.arange(1.0, 2.6, 0.5, dtype=np.float32)])
    yield Case("data_range_v1_i32_negative", "range", "opset1",
               [np.array(5, np.int32), np.array(-4, np.int32), np.array(-3, np.int32)],
               [np.arange(5, -4, -3, dtype=np.int32)], refused_on={"ACC": "without an upper bound"},
               note='ACC sizes its graph arguments when it compiles: an output whose length comes from run-time values has no upper bound')
    yield Case("data_range_v4_i64_from_f32", "range", "opset4",
               [np.array(2.0, np.float32), np.array(11.0, np.float32), np.array(3.0, np.float32)],
               [np.arange(2, 11, 3, dtype=np.int64)], attrs={"output_type": "i64"},
               note='integral values only: how fractional bounds round to an integral output is left open; ACC sizes its graph arguments when it compiles: an output whose length comes from run-time values has no upper bound', refused_on={"ACC": "without an upper bound"})
    yield Case("data_range_v4_i32_descending", "range", "opset4",
               [np.array(7, np.int64), np.array(-2, np.int64), np.array(-4, np.int64)],
               [np.arange(7, -2, -4, dtype=np.int32)], attrs={"output_type": "i32"}, refused_on={"ACC": "without an upper bound"},
               note='ACC sizes its graph arguments when it compiles: an output whose length comes from run-time values has no upper bound')
    yield Case("data_range_v4_const_inputs_i32", "range", "opset4",
               [Const(np.array(-3, np.int32)), Const(np.array(8, np.int32)), Const(np.array(4, np.int32))],
               [np.arange(-3, 8, 4, dtype=np.int32)], attrs={"output_type": "i32"},
               note="constant bounds give a static length")
    yield Case("data_range_v4_f32", "range", "opset4",
               [np.array(-1, np.int32), np.array(1, np.int32), np.array(0.25, np.float32)],
               [np.arange(-1, 1, 0.25, dtype=np.float32)], attrs={"output_type": "f32"}, refused_on={"ACC": "without an upper bound"},
               note='ACC sizes its graph arguments when it compiles: an output whose length comes from run-time values has no upper bound')

    yield Case("data_eye_shifted", "eye", "opset9", [Const(i64(3)), Const(i64(4)), Const(i64(1))],
               [np.eye(3, 4, k=1, dtype=np.float32)], attrs={"output_type": "f32"})
    yield Case("data_eye_batched_negative_diagonal", "eye", "opset9",
               [Const(i32(3)), Const(i32(2)), Const(i32(-1)), Const(i32([2]))],
               [np.broadcast_to(np.eye(3, 2, k=-1, dtype=np.int32), (2, 3, 2)).copy()], attrs={"output_type": "i32"})
    yield Case("data_eye_runtime_u8", "eye", "opset9", [i64(2), i64(3), i64(5)],
               [np.eye(2, 3, k=5, dtype=np.uint8)], attrs={"output_type": "u8"}, refused_on={"ACC": "without an upper bound"},
               note='ACC sizes its graph arguments when it compiles: an output whose length comes from run-time values has no upper bound')

    z = np.array([[0, 1.5, 0], [2, 0, -1]], np.float32)
    yield Case("data_non_zero_f32", "non_zero", "opset3", [z], [np.array(np.nonzero(z), np.int64)],
               attrs={"output_type": "i64"})
    zi = np.array([3, 0, 0, 7], np.int32)
    yield Case("data_non_zero_i32_to_i32", "non_zero", "opset3", [zi], [np.array(np.nonzero(zi), np.int32)],
               attrs={"output_type": "i32"})
    yield Case("data_non_zero_const_u8", "non_zero", "opset3", [Const(np.array([[0, 4], [7, 0], [1, 1]], np.uint8))],
               [np.array(np.nonzero(np.array([[0, 4], [7, 0], [1, 1]])), np.int64)], attrs={"output_type": "i64"},
               note="constant data gives a static output shape")
    yield Case("data_non_zero_none", "non_zero", "opset3", [np.zeros((2, 2), np.float32)],
               [np.zeros((2, 0), np.int64)], attrs={"output_type": "i64"})

    u = np.array([4, 1, 4, 3, 1, 1], np.float32)
    vals, first, inverse, counts = np.unique(u, return_index=True, return_inverse=True, return_counts=True)
    yield Case("data_unique_sorted_flat", "unique", "opset10", [u],
               [vals, first.astype(np.int64), inverse.astype(np.int64), counts.astype(np.int64)],
               attrs={"sorted": True, "index_element_type": "i64", "count_element_type": "i64"})
    order = np.sort(first)
    v_un = u[order]
    inv_un = np.array([list(v_un).index(x) for x in u], np.int32)
    cnt_un = np.array([np.sum(u == x) for x in v_un], np.int32)
    yield Case("data_unique_unsorted_i32_outputs", "unique", "opset10", [u],
               [v_un, order.astype(np.int32), inv_un, cnt_un],
               attrs={"sorted": False, "index_element_type": "i32", "count_element_type": "i32"})
    m = np.array([[1, 2, 1, 2], [3, 4, 3, 0]], np.int32)
    vals, first, inverse, counts = np.unique(m, axis=1, return_index=True, return_inverse=True, return_counts=True)
    yield Case("data_unique_axis1", "unique", "opset10", [m, Const(i64(1))],
               [vals, first.astype(np.int64), inverse.reshape(-1).astype(np.int64), counts.astype(np.int64)],
               attrs={"sorted": True, "index_element_type": "i64", "count_element_type": "i64"})
    c = np.array([5, 3, 5, 1], np.int32)
    yield Case("data_unique_const_data_unsorted", "unique", "opset10", [Const(c)],
               [np.array([5, 3, 1], np.int32), i64([0, 1, 3]), i64([0, 1, 0, 2]), i64([2, 1, 1])],
               attrs={"sorted": False, "index_element_type": "i64", "count_element_type": "i64"},
               note="constant data gives static output shapes; values worked from first occurrences")
    rows = np.array([[1, 2], [1, 2], [0, 5]], np.int64)
    vals, first, inverse, counts = np.unique(rows, axis=0, return_index=True, return_inverse=True, return_counts=True)
    yield Case("data_unique_rows_sorted_i32_counts", "unique", "opset10", [rows, Const(i32(0))],
               [vals, first.astype(np.int64), inverse.reshape(-1).astype(np.int64), counts.astype(np.int32)],
               attrs={"sorted": True, "index_element_type": "i64", "count_element_type": "i32"})


def embedding_cases():
    table = _arange((5, 2))
    indices = i32([0, 2, 3, 1, 4])
    offsets = i32([0, 2, 2])
    weights = np.array([1, 0.5, 2, -1, 3], np.float32)
    bags = [[0, 2], [], [3, 1, 4]]

    def bag_sum(t, idx, bags, w=None, default=None, mean=False):
        out = []
        for members in bags:
            if not members:
                out.append(t[default] if default is not None and default >= 0 else np.zeros(t.shape[1:], t.dtype))
                continue
            rows = [t[idx[k]] * (w[k] if w is not None else 1) for k in members]
            s = np.sum(rows, axis=0)
            out.append(s / len(members) if mean else s)
        return np.array(out, t.dtype)

    bag_members = [[0, 1], [], [2, 3, 4]]
    yield Case("data_embedding_bag_offsets_sum_weighted_default", "embedding_bag_offsets_sum", "opset3",
               [table, Const(indices), Const(offsets), Const(i32(1)), weights],
               [bag_sum(table, indices, bag_members, weights, default=1)])
    yield Case("data_embedding_bag_offsets_sum_plain", "embedding_bag_offsets_sum", "opset3",
               [table, Const(indices.astype(np.int64)), Const(offsets.astype(np.int64))],
               [bag_sum(table, indices, bag_members)])
    yield Case("data_embedding_bag_offsets_sum", "embedding_bag_offsets", "opset15",
               [table, Const(indices), Const(offsets), Const(i32(-1)), weights],
               [bag_sum(table, indices, bag_members, weights)], attrs={"reduction": "sum"})
    tb = torch.from_numpy(table)
    want = F.embedding_bag(torch.from_numpy(indices.astype(np.int64)), tb, torch.from_numpy(offsets.astype(np.int64)),
                           mode="mean").numpy()
    yield Case("data_embedding_bag_offsets_mean", "embedding_bag_offsets", "opset15",
               [table, Const(indices), Const(offsets)], [want], attrs={"reduction": "mean"})

    packed = i64([[0, 2], [4, 4], [1, 3]])
    pw = np.array([[1, 2], [0.5, 0.5], [-1, 1]], np.float32)
    want = np.array([table[r[0]] * w[0] + table[r[1]] * w[1] for r, w in zip(packed, pw)], np.float32)
    yield Case("data_embedding_bag_packed_sum_weighted", "embedding_bag_packed_sum", "opset3",
               [table, Const(packed), pw], [want])
    want = F.embedding_bag(torch.from_numpy(packed), tb, mode="sum").numpy()
    yield Case("data_embedding_bag_packed_sum_plain", "embedding_bag_packed_sum", "opset3",
               [table, Const(packed.astype(np.int32))], [want])
    want = F.embedding_bag(torch.from_numpy(packed), tb, mode="mean").numpy()
    yield Case("data_embedding_bag_packed_mean", "embedding_bag_packed", "opset15", [table, Const(packed)], [want],
               attrs={"reduction": "mean"})
    want = np.array([table[r[0]] * w[0] + table[r[1]] * w[1] for r, w in zip(packed, pw)], np.float32)
    yield Case("data_embedding_bag_packed_weighted_sum", "embedding_bag_packed", "opset15",
               [table, Const(packed), pw], [want], attrs={"reduction": "sum"})

    seg_idx = i32([0, 2, 3, 4])
    seg_ids = i32([0, 0, 2, 2])
    sw = np.array([1, 2, 3, 0.5], np.float32)
    want = np.zeros((4, 2), np.float32)
    for k in range(4):
        want[seg_ids[k]] += table[seg_idx[k]] * sw[k]
    want_default = want.copy()
    want_default[1] = table[4]
    want_default[3] = table[4]
    yield Case("data_embedding_segments_sum_weighted_default", "embedding_segments_sum", "opset3",
               [table, Const(seg_idx), Const(seg_ids), Const(i32(4)), Const(i32(4)), sw], [want_default])
    want = np.zeros((3, 2), np.float32)
    for k in range(4):
        want[seg_ids[k]] += table[seg_idx[k]]
    yield Case("data_embedding_segments_sum_plain", "embedding_segments_sum", "opset3",
               [table, Const(seg_idx.astype(np.int64)), Const(seg_ids.astype(np.int64)), Const(i64(3))], [want])


def search_cases():
    seq = np.array([1, 3, 3, 5, 9], np.float32)
    vals = np.array([[0, 3, 4], [9, 10, 5]], np.float32)
    yield Case("data_search_sorted_left", "search_sorted", "opset15", [seq, vals],
               [np.searchsorted(seq, vals, side="left").astype(np.int64)],
               attrs={"right_mode": False, "output_type": "i64"})
    yield Case("data_search_sorted_right_i32", "search_sorted", "opset15", [seq, vals],
               [np.searchsorted(seq, vals, side="right").astype(np.int32)],
               attrs={"right_mode": True, "output_type": "i32"})
    seq2 = np.sort(_rand((2, 3, 6), 7), axis=-1)
    v2 = _rand((2, 3, 4), 8)
    t = torch.searchsorted(torch.from_numpy(seq2), torch.from_numpy(v2), right=False).numpy()
    yield Case("data_search_sorted_batched", "search_sorted", "opset15", [seq2, v2], [t.astype(np.int64)],
               attrs={"right_mode": False, "output_type": "i64"})

    buckets = np.array([1, 4, 6], np.float32)
    x = np.array([[0, 1, 2], [4, 6, 7]], np.float32)
    yield Case("data_bucketize_right_bound", "bucketize", "opset3", [x, Const(buckets)],
               [np.digitize(x, buckets, right=True).astype(np.int64)],
               attrs={"output_type": "i64", "with_right_bound": True})
    yield Case("data_bucketize_left_bound_i32", "bucketize", "opset3", [x.astype(np.int32), buckets.astype(np.int32)],
               [np.digitize(x, buckets, right=False).astype(np.int32)],
               attrs={"output_type": "i32", "with_right_bound": False})


def topk_cases():
    x = np.array([[3, 1, 4, 1, 5], [9, 2, 6, 5, 3]], np.float32)
    tv, ti = torch.topk(torch.from_numpy(x), 3, dim=1, largest=True, sorted=True)
    for version in ("opset1", "opset3"):
        yield Case(f"data_topk_{version}_max_value", "topk", version, [x, Const(i64(3))],
                   [tv.numpy(), ti.numpy().astype(np.int32)],
                   attrs={"axis": 1, "mode": "max", "sort": "value", "index_element_type": "i32"})
    tv, ti = torch.topk(torch.from_numpy(x), 2, dim=0, largest=False, sorted=True)
    yield Case("data_topk_opset3_min_axis0_i64", "topk", "opset3", [x, Const(i32(1))],
               [x.min(axis=0, keepdims=True), x.argmin(axis=0, keepdims=True).astype(np.int64)],
               attrs={"axis": 0, "mode": "min", "sort": "value", "index_element_type": "i64"})
    # Sorted by index: the k largest, in the order they appear.
    y = np.array([5, 1, 7, 3, 6], np.float32)
    top = np.sort(np.argsort(-y, kind="stable")[:3])
    yield Case("data_topk_opset3_sort_index", "topk", "opset3", [y, Const(i64(3))], [y[top], top.astype(np.int32)],
               attrs={"axis": 0, "mode": "max", "sort": "index", "index_element_type": "i32"})
    # Ties: stable keeps the lower index first.
    z = np.array([[2, 7, 2, 7, 1, 2]], np.float32)
    order = np.argsort(-z[0], kind="stable")[:4]
    yield Case("data_topk_opset11_stable_ties", "topk", "opset11", [z, Const(i64(4))],
               [z[:, order], order[None].astype(np.int64)],
               attrs={"axis": -1, "mode": "max", "sort": "value", "index_element_type": "i64", "stable": True})
    order = np.argsort(z[0], kind="stable")[:3]
    yield Case("data_topk_opset11_min_stable", "topk", "opset11", [z, Const(i64(3))],
               [z[:, order], order[None].astype(np.int32)],
               attrs={"axis": 1, "mode": "min", "sort": "value", "index_element_type": "i32", "stable": True})
    xi = np.array([[4, 8, 1], [0, -2, 9]], np.int32)
    yield Case("data_topk_opset11_i32_data", "topk", "opset11", [xi, Const(i64(1))],
               [xi.max(axis=1, keepdims=True), xi.argmax(axis=1)[:, None].astype(np.int32)],
               attrs={"axis": 1, "mode": "max", "sort": "value", "index_element_type": "i32", "stable": False})


def cum_sum_cases():
    x = _arange((2, 4))
    yield Case("data_cum_sum_axis1", "cum_sum", "opset3", [x, Const(i64(1))], [np.cumsum(x, axis=1)],
               attrs={"exclusive": False, "reverse": False})
    yield Case("data_cum_sum_exclusive_reverse", "cum_sum", "opset3", [x, Const(i32(-1))],
               [np.flip(np.cumsum(np.flip(x, 1), 1), 1) - x], attrs={"exclusive": True, "reverse": True})
    xi = _arange((3, 2), np.int64)
    yield Case("data_cum_sum_i64_exclusive_axis0", "cum_sum", "opset3", [xi, Const(i64(0))],
               [np.cumsum(xi, 0) - xi], attrs={"exclusive": True, "reverse": False})
    xn = np.array([[3, -1, 4], [1, -5, 9]], np.int32)
    yield Case("data_cum_sum_i32_reverse", "cum_sum", "opset3", [xn, Const(i32(1))],
               [np.flip(np.cumsum(np.flip(xn, 1), 1), 1).astype(np.int32)], attrs={"exclusive": False, "reverse": True})
    xh = np.array([[0.5, 1.25, -2], [4, 0.125, 1]], np.float16)
    yield Case("data_cum_sum_f16_axis0", "cum_sum", "opset3", [xh, Const(i64(0))],
               [np.cumsum(xh.astype(np.float32), 0).astype(np.float16)],
               attrs={"exclusive": False, "reverse": False})


def patch_cases():
    # col2im: torch fold over [C * kh * kw, L] columns.
    cols = _rand((2, 3 * 2 * 2, 6), 11)
    want = F.fold(torch.from_numpy(cols), output_size=(3, 4), kernel_size=(2, 2), stride=1).numpy()
    yield Case("data_col2im_batched", "col2im", "opset15", [cols, Const(i64([3, 4])), Const(i64([2, 2]))], [want],
               attrs={"strides": [1, 1], "dilations": [1, 1], "pads_begin": [0, 0], "pads_end": [0, 0]}, atol=1e-5)
    cols = _rand((2 * 2 * 3, 15), 12)
    want = F.fold(torch.from_numpy(cols)[None], output_size=(5, 5), kernel_size=(2, 3), stride=(2, 1),
                  dilation=(2, 1), padding=(1, 1)).numpy()[0]
    yield Case("data_col2im_unbatched_strided_dilated_padded", "col2im", "opset15",
               [cols, Const(i64([5, 5])), Const(i64([2, 3]))], [want],
               attrs={"strides": [2, 1], "dilations": [2, 1], "pads_begin": [1, 1], "pads_end": [1, 1]}, atol=1e-5)

    def patches(x, k, s, r, pads):
        t = torch.from_numpy(x)
        t = F.pad(t, pads)
        n, c = x.shape[:2]
        u = F.unfold(t, kernel_size=k, dilation=r, stride=s)  # [N, C*kh*kw, L]
        oh = (t.shape[2] - r[0] * (k[0] - 1) - 1) // s[0] + 1
        ow = (t.shape[3] - r[1] * (k[1] - 1) - 1) // s[1] + 1
        u = u.reshape(n, c, k[0] * k[1], oh, ow).permute(0, 2, 1, 3, 4).reshape(n, k[0] * k[1] * c, oh, ow)
        return u.numpy()

    x = _arange((1, 2, 5, 5))
    yield Case("data_extract_image_patches_valid", "extract_image_patches", "opset3", [x],
               [patches(x, (2, 2), (2, 2), (1, 1), (0, 0, 0, 0))],
               attrs={"sizes": [2, 2], "strides": [2, 2], "rates": [1, 1], "auto_pad": "valid"})
    x = _arange((1, 1, 6, 6), np.float32)
    yield Case("data_extract_image_patches_rates", "extract_image_patches", "opset3", [x],
               [patches(x, (2, 2), (3, 3), (2, 2), (0, 0, 0, 0))],
               attrs={"sizes": [2, 2], "strides": [3, 3], "rates": [2, 2], "auto_pad": "valid"})
    # same_upper over 5x5 with a 3x3 window, stride 2: output 3x3, total padding 2 per axis.
    x = _arange((1, 1, 5, 5))
    yield Case("data_extract_image_patches_same_upper", "extract_image_patches", "opset3", [x],
               [patches(x, (3, 3), (2, 2), (1, 1), (1, 1, 1, 1))],
               attrs={"sizes": [3, 3], "strides": [2, 2], "rates": [1, 1], "auto_pad": "same_upper"})
    # 4x4, window 2, stride 3: output 2x2, total padding 1 per axis: same_upper puts it at the end,
    # same_lower at the start.
    x = _arange((1, 1, 4, 4))
    yield Case("data_extract_image_patches_same_upper_odd", "extract_image_patches", "opset3", [x],
               [patches(x, (2, 2), (3, 3), (1, 1), (0, 1, 0, 1))],
               attrs={"sizes": [2, 2], "strides": [3, 3], "rates": [1, 1], "auto_pad": "same_upper"})
    yield Case("data_extract_image_patches_same_lower_odd", "extract_image_patches", "opset3", [x],
               [patches(x, (2, 2), (3, 3), (1, 1), (1, 0, 1, 0))],
               attrs={"sizes": [2, 2], "strides": [3, 3], "rates": [1, 1], "auto_pad": "same_lower"})


def element_type_cases():
    # The kernels move elements by width or compare them in their own type: a row per common
    # element type beyond f32.
    h = _arange((3, 4), np.float16)
    ind = i64([[2, 0, 1, 1], [0, 1, 2, 0]])
    yield Case("data_gather_elements_f16", "gather_elements", "opset6", [h, Const(ind)],
               [np.take_along_axis(h, ind, axis=0)], attrs={"axis": 0})
    u = _arange((2, 3, 2), np.uint8)
    gi = i32([[0, 2], [1, 0], [0, 0]])
    yield Case("data_gather_nd_v8_u8", "gather_nd", "opset8", [u, Const(gi)],
               [np.stack([u[tuple(t)] for t in gi])], attrs={"batch_dims": 0})
    li = _arange((2, 3, 2), np.int64)
    yield Case("data_gather_nd_v5_i64_batch", "gather_nd", "opset5", [li, Const(i64([[1], [2]]))],
               [np.stack([li[0, 1], li[1, 2]])], attrs={"batch_dims": 1})
    d = _arange((3, 5), np.int64)
    w = d.copy()
    w[::2, 1:4] = -_arange((2, 3), np.int64)
    yield Case("data_slice_scatter_i64", "slice_scatter", "opset15",
               [d, -_arange((2, 3), np.int64), Const(i32([0, 1])), Const(i32([3, 4])), Const(i32([2, 1])),
                Const(i32([0, 1]))], [w])
    yield Case("data_roll_f16", "roll", "opset7", [h, Const(i64([-1])), Const(i64([0]))], [np.roll(h, -1, axis=0)])
    yield Case("data_roll_u8_3d", "roll", "opset7", [u, Const(i64([1, 1])), Const(i64([2, 1]))],
               [np.roll(u, (1, 1), axis=(2, 1))])
    seq = np.array([[1, 5, 9], [2, 2, 8]], np.int64)
    vals = np.array([[5, 0], [2, 9]], np.int64)
    want = np.stack([np.searchsorted(seq[b], vals[b], side="right") for b in range(2)]).astype(np.int64)
    yield Case("data_search_sorted_i64_right", "search_sorted", "opset15", [seq, vals], [want],
               attrs={"right_mode": True, "output_type": "i64"})
    # 64-bit values above 2^53 compare as themselves, not as doubles (which would merge 2^53 and
    # 2^53 + 1): Python integers give the positions.
    p53 = 1 << 53
    seq = np.array([p53, p53 + 1, p53 + 3], np.int64)
    vals = np.array([p53 + 1, p53 + 2, p53], np.int64)
    for right in (False, True):
        want = [sum(1 for s in seq.tolist() if (s <= v if right else s < v)) for v in vals.tolist()]
        yield Case(f"data_search_sorted_i64_above_2_53_{'right' if right else 'left'}", "search_sorted", "opset15",
                   [seq, vals], [np.array(want, np.int64)], attrs={"right_mode": right, "output_type": "i64"})
    top = (1 << 64) - 1
    bu = np.array([top - 2, top - 1], np.uint64)
    xu = np.array([top - 2, top - 1, top], np.uint64)
    for right in (False, True):
        want = [sum(1 for b in bu.tolist() if (b < v if right else b <= v)) for v in xu.tolist()]
        yield Case(f"data_bucketize_u64_near_2_64_{'right' if right else 'left'}_bound", "bucketize", "opset3",
                   [xu, Const(bu)], [np.array(want, np.int64)],
                   attrs={"output_type": "i64", "with_right_bound": right})
    bh = np.array([0.5, 1.5], np.float16)
    xh = np.array([0.25, 0.5, 1, 2], np.float16)
    yield Case("data_bucketize_f16", "bucketize", "opset3", [xh, Const(bh)],
               [np.digitize(xh, bh, right=True).astype(np.int32)], attrs={"output_type": "i32", "with_right_bound": True})
    img = _arange((1, 2, 4, 4), np.uint8)
    t = torch.from_numpy(img.astype(np.float32))
    patches = F.unfold(t, kernel_size=2, stride=2).reshape(1, 2, 4, 2, 2).permute(0, 2, 1, 3, 4).reshape(1, 8, 2, 2)
    yield Case("data_extract_image_patches_u8", "extract_image_patches", "opset3", [img],
               [patches.numpy().astype(np.uint8)], attrs={"sizes": [2, 2], "strides": [2, 2], "rates": [1, 1],
                                                          "auto_pad": "valid"})
    cols = (np.arange(2 * 4 * 4) % 7).astype(np.float16).reshape(1, 8, 4)
    want = F.fold(torch.from_numpy(cols.astype(np.float32)), output_size=(3, 3), kernel_size=(2, 2)).numpy()
    yield Case("data_col2im_f16", "col2im", "opset15", [cols, Const(i32([3, 3])), Const(i32([2, 2]))],
               [want.astype(np.float16)], attrs={"strides": [1, 1], "dilations": [1, 1], "pads_begin": [0, 0],
                                                "pads_end": [0, 0]})
    rs = _arange((3, 2), np.float16)
    want = rs.copy()
    want[:2, 0] = rs[:2, 0][::-1]
    want[:3, 1] = rs[:3, 1][::-1]
    yield Case("data_reverse_sequence_f16", "reverse_sequence", "opset1", [rs, Const(i64([2, 3]))], [want],
               attrs={"batch_axis": 1, "seq_axis": 0})
    uf = np.array([2.5, -1, 2.5, 0, -1], np.float16)
    vals, first, inverse, counts = np.unique(uf, return_index=True, return_inverse=True, return_counts=True)
    yield Case("data_unique_f16_sorted", "unique", "opset10", [uf],
               [vals, first.astype(np.int64), inverse.astype(np.int64), counts.astype(np.int64)],
               attrs={"sorted": True, "index_element_type": "i64", "count_element_type": "i64"})
    yield Case("data_identity_u8", "identity", "opset16", [u], [u.copy()])
    yield Case("data_reorg_yolo_f16", "reorg_yolo", "opset2", [_arange((1, 8, 2, 4), np.float16)],
               [reorg(_arange((1, 8, 2, 4), np.float16), 2)], attrs={"stride": 2},
               note="the data is read as [N, C / s^2, H * s, W * s], as the YOLO version 2 passthrough layer reads it")
    # Operations whose host evaluation the devices run, over other element types.
    ci = _arange((2, 2), np.int64)
    yield Case("data_concat_u8", "concat", "opset1", [u[:, :, 0], Const(u[:, :, 1])],
               [np.concatenate([u[:, :, 0], u[:, :, 1]], 1)], attrs={"axis": 1})
    yield Case("data_unsqueeze_i64", "unsqueeze", "opset1", [ci, Const(i32([1]))], [ci.reshape(2, 1, 2)])
    yield Case("data_pad_v12_f16_symmetric", "pad", "opset12", [h, Const(i64([1, 0])), Const(i64([0, 2]))],
               [np.pad(h, ((1, 0), (0, 2)), mode="symmetric")], attrs={"pad_mode": "symmetric"})
    yield Case("data_pad_v1_i64_edge", "pad", "opset1", [ci, Const(i64([0, 2])), Const(i64([1, 0]))],
               [np.pad(ci, ((0, 1), (2, 0)), mode="edge")], attrs={"pad_mode": "edge"})
    sd = np.zeros((3, 2), np.float16)
    sw = sd.copy()
    sw[[2, 0]] = np.array([[1, 2], [3, 4]], np.float16)
    yield Case("data_scatter_update_f16", "scatter_update", "opset3",
               [sd, Const(i32([2, 0])), np.array([[1, 2], [3, 4]], np.float16), Const(i32(0))], [sw])
    sc = _arange((1, 4, 2), np.uint8)
    yield Case("data_shuffle_channels_u8", "shuffle_channels", "opset1", [sc],
               [sc.reshape(1, 2, 2, 2).transpose(0, 2, 1, 3).reshape(1, 4, 2)], attrs={"axis": 1, "group": 2})


def host_evaluated_type_cases():
    # Element types beyond f32 for the operations that run their host evaluation.
    h = _arange((2, 3), np.float16)
    l = _arange((2, 3), np.int64)
    u = _arange((2, 3), np.uint8)
    m = np.array([[True, False, True], [False, False, True]])
    yield Case("data_gather_v8_boolean", "gather", "opset8", [m, Const(i64([2, 0])), Const(i64(1))],
               [np.take(m, [2, 0], axis=1)], attrs={"batch_dims": 0})
    yield Case("data_concat_boolean", "concat", "opset1", [m, Const(~m)], [np.concatenate([m, ~m], 0)],
               attrs={"axis": 0})
    yield Case("data_reshape_boolean", "reshape", "opset1", [m, Const(i64([3, 2]))], [m.reshape(3, 2)],
               attrs={"special_zero": False})
    yield Case("data_broadcast_v3_boolean", "broadcast", "opset3", [m[:1], Const(i64([4, 3]))],
               [np.broadcast_to(m[:1], (4, 3)).copy()], attrs={"mode": "numpy"})
    yield Case("data_transpose_boolean", "transpose", "opset1", [m, Const(i64([1, 0]))], [m.T.copy()])
    yield Case("data_strided_slice_boolean", "strided_slice", "opset1",
               [m, Const(i64([0, 2])), Const(i64([2, 0])), Const(i64([1, -1]))], [m[0:2, 2:0:-1]],
               attrs={"begin_mask": [0, 0], "end_mask": [0, 0]})
    yield Case("data_unsqueeze_boolean", "unsqueeze", "opset1", [m, Const(i64([0]))], [m[None]])
    yield Case("data_squeeze_v1_u8", "squeeze", "opset1", [u[None], Const(i64([0]))], [u])
    yield Case("data_transpose_f16", "transpose", "opset1", [h, Const(i64([1, 0]))], [h.T.copy()])
    yield Case("data_transpose_i64", "transpose", "opset1", [l, Const(i64([1, 0]))], [l.T.copy()])
    yield Case("data_tile_u8", "tile", "opset1", [u, Const(i64([2, 2]))], [np.tile(u, (2, 2))])
    yield Case("data_tile_f16", "tile", "opset1", [h, Const(i64([1, 3]))], [np.tile(h, (1, 3))])
    yield Case("data_broadcast_v3_f16", "broadcast", "opset3", [h, Const(i64([2, 2, 3]))],
               [np.broadcast_to(h, (2, 2, 3)).copy()], attrs={"mode": "numpy"})
    yield Case("data_broadcast_v1_i64", "broadcast", "opset1", [l[0], Const(i64([2, 3]))],
               [np.broadcast_to(l[0], (2, 3)).copy()], attrs={"mode": "numpy"})
    yield Case("data_split_i64", "split", "opset1", [l, Const(i64(1))], list(np.split(l, 3, axis=1)),
               attrs={"num_splits": 3})
    yield Case("data_variadic_split_f16", "variadic_split", "opset1", [h, Const(i64(1)), Const(i64([1, 2]))],
               [h[:, :1], h[:, 1:]])
    yield Case("data_slice_f16", "slice", "opset8", [h, Const(i64([2])), Const(i64([0])), Const(i64([-1])),
                                                     Const(i64([1]))], [h[:, 2:0:-1]])
    yield Case("data_slice_u8", "slice", "opset8", [u, Const(i64([1])), Const(i64([3])), Const(i64([1]))], [u[1:3]])
    yield Case("data_reverse_i64", "reverse", "opset1", [l, Const(i64([1]))], [l[:, ::-1]], attrs={"mode": "index"})
    x = _arange((1, 4, 2, 2), np.uint8)
    yield Case("data_depth_to_space_u8", "depth_to_space", "opset1", [x],
               [x.reshape(1, 2, 2, 1, 2, 2).transpose(0, 3, 4, 1, 5, 2).reshape(1, 1, 4, 4)],
               attrs={"block_size": 2, "mode": "blocks_first"})
    xs = _arange((1, 1, 4, 4), np.float16)
    yield Case("data_space_to_depth_f16", "space_to_depth", "opset1", [xs],
               [F.pixel_unshuffle(torch.from_numpy(xs.astype(np.float32)), 2).numpy().astype(np.float16)],
               attrs={"block_size": 2, "mode": "depth_first"})
    sb = _arange((1, 1, 2, 4), np.int32)
    t = sb.reshape(1, 1, 1, 2, 2, 2).transpose(3, 5, 0, 1, 2, 4).reshape(4, 1, 1, 2)
    yield Case("data_space_to_batch_i32", "space_to_batch", "opset2",
               [sb, Const(i64([1, 1, 2, 2])), Const(i64([0, 0, 0, 0])), Const(i64([0, 0, 0, 0]))], [t])
    yield Case("data_batch_to_space_f16", "batch_to_space", "opset2",
               [t.astype(np.float16), Const(i64([1, 1, 2, 2])), Const(i64([0, 0, 0, 0])), Const(i64([0, 0, 0, 0]))],
               [sb.astype(np.float16)])
    oh = i64([2, 0])
    yield Case("data_one_hot_i64_values", "one_hot", "opset1",
               [oh, Const(i64(3)), Const(i64(7)), Const(i64(-7))],
               [np.where(np.eye(3, dtype=bool)[oh], 7, -7).astype(np.int64)], attrs={"axis": -1})
    yield Case("data_eye_f16", "eye", "opset9", [Const(i64(2)), Const(i64(2)), Const(i64(0))],
               [np.eye(2, dtype=np.float16)], attrs={"output_type": "f16"})
    yield Case("data_shape_of_v3_f16_input", "shape_of", "opset3", [h], [i64([2, 3])], attrs={"output_type": "i64"})
    want = l.copy()
    np.put_along_axis(want, i64([[1], [0]]), i64([[9], [8]]), axis=1)
    yield Case("data_scatter_elements_v3_i64", "scatter_elements_update", "opset3",
               [l, Const(i64([[1], [0]])), i64([[9], [8]]), Const(i64(1))], [want])
    want = h.copy()
    want[1] = np.array([7, 8, 9], np.float16)
    yield Case("data_scatter_nd_v4_f16", "scatter_nd_update", "opset4",
               [h, Const(i64([[1]])), np.array([[7, 8, 9]], np.float16)], [want])
    xt = np.array([[3, 1, 2], [0, 5, 4]], np.float16)
    tv, ti = torch.topk(torch.from_numpy(xt.astype(np.float32)), 2, dim=1)
    yield Case("data_topk_opset11_f16", "topk", "opset11", [xt, Const(i64(2))],
               [tv.numpy().astype(np.float16), ti.numpy().astype(np.int32)],
               attrs={"axis": 1, "mode": "max", "sort": "value", "index_element_type": "i32", "stable": True})
    xl = np.array([[30, 10, 20]], np.int64)
    yield Case("data_topk_opset3_i64", "topk", "opset3", [xl, Const(i64(2))],
               [np.array([[10, 20]], np.int64), np.array([[1, 2]], np.int32)],
               attrs={"axis": 1, "mode": "min", "sort": "value", "index_element_type": "i32"})
    table = _arange((3, 2), np.float16)
    yield Case("data_embedding_bag_packed_sum_f16", "embedding_bag_packed_sum", "opset3",
               [table, Const(i32([[0, 2], [1, 1]]))], [np.array([table[0] + table[2], 2 * table[1]], np.float16)])


# Operations whose outputs are sums or steps of the data; every other operation of the family only
# moves, picks or compares elements, and its floating outputs must match exactly.
_ARITHMETIC = {"col2im", "cum_sum", "range", "embedding_bag_offsets", "embedding_bag_offsets_sum",
               "embedding_bag_packed", "embedding_bag_packed_sum", "embedding_segments_sum"}


def _exact_unless_arithmetic(case):
    reduces = case.op.startswith("scatter") and case.attrs.get("reduction", "none") != "none"
    if case.op not in _ARITHMETIC and not reduces:
        case.rtol = 0.0
        case.atol = 0.0
    return case


def _all_cases():
    yield from gather_cases()
    yield from scatter_cases()
    yield from slice_cases()
    yield from join_split_cases()
    yield from shape_change_cases()
    yield from broadcast_tile_pad_cases()
    yield from block_cases()
    yield from reorg_cases()
    yield from reverse_roll_cases()
    yield from index_producer_cases()
    yield from embedding_cases()
    yield from search_cases()
    yield from topk_cases()
    yield from cum_sum_cases()
    yield from patch_cases()
    yield from element_type_cases()
    yield from host_evaluated_type_cases()


def cases():
    for case in _all_cases():
        yield _exact_unless_arithmetic(case)
