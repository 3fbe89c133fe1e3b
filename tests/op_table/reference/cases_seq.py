"""Recurrent cells and sequences, the Fourier transforms, sequence decoders and losses, with
references from torch (nn.RNNCell/GRUCell/LSTMCell and nn.RNN/GRU/LSTM with their weights put in
the gate order the engine's units use), numpy.fft and torch.stft, and the gate equations written
out in numpy where torch has no such unit (peepholes, clip, other activations, a gated unit whose
reset gate acts before the recurrent product)."""

import numpy as np
import torch

from op_table import Case, Const

torch.set_default_dtype(torch.float64)


def _rng(seed):
    return np.random.default_rng(seed)


def _f32(a):
    return np.ascontiguousarray(np.asarray(a, dtype=np.float32))


def _t(a):
    return torch.from_numpy(np.asarray(a, dtype=np.float64))


def _np(t):
    return t.detach().numpy()


# ---------------------------------------------------------------------------------------------
# Gate equations in numpy (float64), for the units torch does not have.

def _sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


_ACTIVATIONS = {
    "sigmoid": lambda x, a, b: _sigmoid(x),
    "tanh": lambda x, a, b: np.tanh(x),
    "relu": lambda x, a, b: np.maximum(x, 0.0),
    "hardsigmoid": lambda x, a, b: np.clip(a * x + b, 0.0, 1.0),
}


def _act(name, alpha=0.2, beta=0.5):
    fn = _ACTIVATIONS[name]
    return lambda x: fn(x, alpha, beta)


def _clip(x, clip):
    return np.clip(x, -clip, clip) if clip > 0 else x


def np_rnn_step(x, h, w, r, b, f=np.tanh, clip=0.0):
    return f(_clip(x @ w.T + h @ r.T + b, clip))


def np_gru_step(x, h, w, r, b, lbr, f=_sigmoid, g=np.tanh, clip=0.0):
    hid = h.shape[-1]
    wz, wr, wh = w[:hid], w[hid:2 * hid], w[2 * hid:]
    rz, rr, rh = r[:hid], r[hid:2 * hid], r[2 * hid:]
    z = f(_clip(x @ wz.T + h @ rz.T + b[:hid], clip))
    rg = f(_clip(x @ wr.T + h @ rr.T + b[hid:2 * hid], clip))
    if lbr:
        cand = g(_clip(x @ wh.T + b[2 * hid:3 * hid] + rg * (h @ rh.T + b[3 * hid:]), clip))
    else:
        cand = g(_clip(x @ wh.T + (rg * h) @ rh.T + b[2 * hid:], clip))
    return (1 - z) * cand + z * h


def np_lstm_step(x, h, c, w, r, b, p=None, f=_sigmoid, g=np.tanh, hh=np.tanh, clip=0.0):
    """Weights in the order f, i, c, o; peepholes in the order i, o, f."""
    hid = h.shape[-1]
    gates = x @ w.T + h @ r.T + b
    gf, gi, gc, go = (gates[..., k * hid:(k + 1) * hid] for k in range(4))
    if p is not None:
        gi = gi + p[:hid] * c
        gf = gf + p[2 * hid:] * c
    i = f(_clip(gi, clip))
    fg = f(_clip(gf, clip))
    cc = g(_clip(gc, clip))
    c_new = fg * c + i * cc
    if p is not None:
        go = go + p[hid:2 * hid] * c_new
    o = f(_clip(go, clip))
    return o * hh(c_new), c_new


def np_sweep(step, x, lengths, reverse, *state):
    """Runs `step(x_t, *state) -> state tuple` over each row of x [batch, steps, input] up to its
    length, forward or backward; returns Y [batch, steps, hidden] (zeros past the length) and the
    last states."""
    batch, steps, _ = x.shape
    hid = state[0].shape[-1]
    y = np.zeros((batch, steps, hid))
    last = [s.copy() for s in state]
    for n in range(batch):
        cur = tuple(s[n:n + 1] for s in state)
        order = range(lengths[n] - 1, -1, -1) if reverse else range(lengths[n])
        for t in order:
            cur = step(x[n:n + 1, t], *cur)
            y[n, t] = cur[0][0]
        for k, s in enumerate(cur):
            last[k][n] = s[0]
    return y, last


# ---------------------------------------------------------------------------------------------
# torch's gate blocks in the engine's orders.

def _blocks(a, order, hid):
    return np.concatenate([a[k * hid:(k + 1) * hid] for k in order], axis=0)


# torch LSTM i, f, g, o -> f, i, c, o
_LSTM_FROM_TORCH = (1, 0, 2, 3)
# torch GRU r, z, n -> z, r, h
_GRU_FROM_TORCH = (1, 0, 2)


def _torch_unit_weights(module, suffix, kind, hid):
    w_ih = _np(getattr(module, "weight_ih" + suffix))
    w_hh = _np(getattr(module, "weight_hh" + suffix))
    b_ih = _np(getattr(module, "bias_ih" + suffix))
    b_hh = _np(getattr(module, "bias_hh" + suffix))
    if kind == "lstm":
        order = _LSTM_FROM_TORCH
    elif kind == "gru":
        order = _GRU_FROM_TORCH
    else:
        order = (0,)
    w = _blocks(w_ih, order, hid)
    r = _blocks(w_hh, order, hid)
    if kind == "gru":
        bi = _blocks(b_ih, order, hid)
        bh = _blocks(b_hh, order, hid)
        # torch's GRU applies the reset gate to (R h + Rb): the linear_before_reset form.
        b = np.concatenate([bi[:2 * hid] + bh[:2 * hid], bi[2 * hid:], bh[2 * hid:]])
    else:
        b = _blocks(b_ih, order, hid) + _blocks(b_hh, order, hid)
    return w, r, b


def _rounded_params(module):
    # Parameters rounded to f32 first, so the engine's f32 weights are exactly torch's.
    with torch.no_grad():
        for p in module.parameters():
            p.copy_(p.float().double())


def _torch_sequence(kind, x, lengths, hid, bidirectional, nonlinearity="tanh", seed=0):
    torch.manual_seed(seed)
    batch, steps, input_size = x.shape
    dirs = 2 if bidirectional else 1
    if kind == "lstm":
        m = torch.nn.LSTM(input_size, hid, batch_first=True, bidirectional=bidirectional)
    elif kind == "gru":
        m = torch.nn.GRU(input_size, hid, batch_first=True, bidirectional=bidirectional)
    else:
        m = torch.nn.RNN(input_size, hid, batch_first=True, bidirectional=bidirectional, nonlinearity=nonlinearity)
    _rounded_params(m)
    rng = _rng(seed + 1)
    h0 = _f32(rng.uniform(-1, 1, (batch, dirs, hid)))
    c0 = _f32(rng.uniform(-1, 1, (batch, dirs, hid)))
    packed = torch.nn.utils.rnn.pack_padded_sequence(_t(x), torch.tensor(lengths), batch_first=True,
                                                     enforce_sorted=False)
    h0t = _t(h0).transpose(0, 1).contiguous()
    c0t = _t(c0).transpose(0, 1).contiguous()
    with torch.no_grad():
        if kind == "lstm":
            out, (hn, cn) = m(packed, (h0t, c0t))
        else:
            out, hn = m(packed, h0t)
            cn = None
    y, _ = torch.nn.utils.rnn.pad_packed_sequence(out, batch_first=True, total_length=steps)
    y = _np(y).reshape(batch, steps, dirs, hid).transpose(0, 2, 1, 3)
    suffixes = ["_l0", "_l0_reverse"][:dirs]
    ws, rs, bs = zip(*(_torch_unit_weights(m, s, kind, hid) for s in suffixes))
    res = {
        "y": _f32(y), "h": _f32(_np(hn).transpose(1, 0, 2)), "h0": h0, "c0": c0,
        "w": _f32(np.stack(ws)), "r": _f32(np.stack(rs)), "b": _f32(np.stack(bs)),
    }
    if cn is not None:
        res["c"] = _f32(_np(cn).transpose(1, 0, 2))
    return res


def recurrent_cases():
    rng = _rng(7)
    batch, input_size, hid = 3, 4, 5

    # Plain unit: torch's RNNCell (tanh, and relu).
    for nonlin in ("tanh", "relu"):
        torch.manual_seed(11)
        cell = torch.nn.RNNCell(input_size, hid, nonlinearity=nonlin)
        _rounded_params(cell)
        x = _f32(rng.uniform(-1, 1, (batch, input_size)))
        h = _f32(rng.uniform(-1, 1, (batch, hid)))
        with torch.no_grad():
            want = _np(cell(_t(x), _t(h)))
        w, r, b = _torch_unit_weights(cell, "", "rnn", hid)
        yield Case(f"seq_rnn_cell_{nonlin}_torch", "rnn_cell", "opset1",
                   [x, h, Const(_f32(w)), Const(_f32(r)), Const(_f32(b))], [_f32(want)],
                   attrs={"hidden_size": hid, "activations": nonlin, "clip": 0.0})

    # Plain unit with clip and the hard sigmoid with its parameters: numpy.
    x = _f32(rng.uniform(-2, 2, (batch, input_size)))
    h = _f32(rng.uniform(-1, 1, (batch, hid)))
    w = _f32(rng.uniform(-1, 1, (hid, input_size)))
    r = _f32(rng.uniform(-1, 1, (hid, hid)))
    b = _f32(rng.uniform(-1, 1, (hid,)))
    want = np_rnn_step(x.astype(np.float64), h, w, r, b, f=_act("hardsigmoid", 0.3, 0.4), clip=0.7)
    yield Case("seq_rnn_cell_hardsigmoid_clip", "rnn_cell", "opset1", [x, h, w, r, b], [_f32(want)],
               attrs={"hidden_size": hid, "activations": "hardsigmoid", "activations_alpha": [0.3],
                      "activations_beta": [0.4], "clip": 0.7})

    # Gated unit, reset after the recurrent product: torch's GRUCell.
    torch.manual_seed(12)
    cell = torch.nn.GRUCell(input_size, hid)
    _rounded_params(cell)
    x = _f32(rng.uniform(-1, 1, (batch, input_size)))
    h = _f32(rng.uniform(-1, 1, (batch, hid)))
    with torch.no_grad():
        want = _np(cell(_t(x), _t(h)))
    w, r, b = _torch_unit_weights(cell, "", "gru", hid)
    yield Case("seq_gru_cell_linear_before_reset_torch", "gru_cell", "opset3",
               [x, h, Const(_f32(w)), Const(_f32(r)), Const(_f32(b))], [_f32(want)],
               attrs={"hidden_size": hid, "linear_before_reset": True})

    # Gated unit, reset before the recurrent product, with clip: numpy.
    w = _f32(rng.uniform(-1, 1, (3 * hid, input_size)))
    r = _f32(rng.uniform(-1, 1, (3 * hid, hid)))
    b = _f32(rng.uniform(-1, 1, (3 * hid,)))
    x = _f32(rng.uniform(-2, 2, (batch, input_size)))
    want = np_gru_step(x.astype(np.float64), h, w, r, b, lbr=False, clip=1.5)
    yield Case("seq_gru_cell_reset_first_clip", "gru_cell", "opset3", [x, h, w, r, b], [_f32(want)],
               attrs={"hidden_size": hid, "linear_before_reset": False, "clip": 1.5,
                      "activations": "sigmoid, tanh"})
    want = np_gru_step(x.astype(np.float64), h, w, r, b, lbr=False, f=_act("hardsigmoid", 0.25, 0.45),
                       g=_act("relu"))
    yield Case("seq_gru_cell_hardsigmoid_relu", "gru_cell", "opset3", [x, h, w, r, b], [_f32(want)],
               attrs={"hidden_size": hid, "activations": "hardsigmoid, relu", "activations_alpha": [0.25],
                      "activations_beta": [0.45]})

    # Long short-term memory: torch's LSTMCell, f32 and f16.
    torch.manual_seed(13)
    cell = torch.nn.LSTMCell(input_size, hid)
    _rounded_params(cell)
    x = _f32(rng.uniform(-1, 1, (batch, input_size)))
    h = _f32(rng.uniform(-1, 1, (batch, hid)))
    c = _f32(rng.uniform(-1, 1, (batch, hid)))
    with torch.no_grad():
        hn, cn = cell(_t(x), (_t(h), _t(c)))
    w, r, b = _torch_unit_weights(cell, "", "lstm", hid)
    yield Case("seq_lstm_cell_v4_torch", "lstm_cell", "opset4",
               [x, h, c, Const(_f32(w)), Const(_f32(r)), Const(_f32(b))], [_f32(_np(hn)), _f32(_np(cn))],
               attrs={"hidden_size": hid})
    f16 = [a.astype(np.float16) for a in (x, h, c, w, r, b)]
    with torch.no_grad():
        c16 = torch.nn.LSTMCell(input_size, hid)
        # The same unit on the f16-rounded values, computed in double.
        for name in ("weight_ih", "weight_hh", "bias_ih", "bias_hh"):
            getattr(c16, name).copy_(getattr(cell, name).half().double())
        hn16, cn16 = c16(_t(f16[0].astype(np.float64)), (_t(f16[1].astype(np.float64)), _t(f16[2].astype(np.float64))))
    w16, r16, b16 = _torch_unit_weights(c16, "", "lstm", hid)
    yield Case("seq_lstm_cell_v4_f16_torch", "lstm_cell", "opset4",
               [f16[0], f16[1], f16[2], Const(w16.astype(np.float16)), Const(r16.astype(np.float16)),
                Const(b16.astype(np.float16))],
               [_np(hn16).astype(np.float16), _np(cn16).astype(np.float16)], attrs={"hidden_size": hid},
               rtol=2e-3, atol=2e-3,
               note="f16 inputs and outputs: the engine computes in f32 and rounds to f16 once")
    # A clip and other activations: numpy.
    w, r, b = _f32(w), _f32(r), _f32(b)
    want_h, want_c = np_lstm_step(x.astype(np.float64), h, c, w, r, b, f=_act("hardsigmoid"),
                                  g=_act("relu"), hh=_act("tanh"), clip=0.5)
    yield Case("seq_lstm_cell_v4_activations_clip", "lstm_cell", "opset4",
               [x, h, c, Const(w), Const(r), Const(b)], [_f32(want_h), _f32(want_c)],
               attrs={"hidden_size": hid, "activations": "hardsigmoid, relu, tanh", "clip": 0.5})

    # The peephole cell: its blocks are stacked in the declared format; torch's own stacking is
    # i, f, g, o, the format "ifco". Zero peepholes leave torch's unit.
    zero_p = np.zeros(3 * hid, np.float32)
    w_t = _f32(_np(cell.weight_ih))
    r_t = _f32(_np(cell.weight_hh))
    b_t = _f32(_np(cell.bias_ih) + _np(cell.bias_hh))
    yield Case("seq_lstm_cell_v1_ifco_torch", "lstm_cell", "opset1",
               [x, h, c, Const(w_t), Const(r_t), Const(b_t), Const(zero_p)], [_f32(_np(hn)), _f32(_np(cn))],
               attrs={"hidden_size": hid, "weights_format": "ifco", "input_forget": False})
    # Format "iofc": torch's blocks i, f, g, o put as i, o, f, c.
    iofc = (0, 3, 1, 2)
    yield Case("seq_lstm_cell_v1_iofc_torch", "lstm_cell", "opset1",
               [x, h, c, Const(_blocks(w_t, iofc, hid)), Const(_blocks(r_t, iofc, hid)), Const(_blocks(b_t, iofc, hid)),
                Const(zero_p)], [_f32(_np(hn)), _f32(_np(cn))],
               attrs={"hidden_size": hid, "weights_format": "iofc", "input_forget": False})
    # Peepholes (stacked i, o, f) and clip, format "fico": numpy.
    p = _f32(rng.uniform(-1, 1, (3 * hid,)))
    want_h, want_c = np_lstm_step(x.astype(np.float64), h, c, w, r, b, p=p, clip=0.9)
    yield Case("seq_lstm_cell_v1_peepholes_clip", "lstm_cell", "opset1",
               [x, h, c, w, r, b, p], [_f32(want_h), _f32(want_c)],
               attrs={"hidden_size": hid, "weights_format": "fico", "clip": 0.9, "input_forget": False,
                      "activations": "sigmoid, tanh, tanh"})

    # Sequences through torch's nn.RNN/GRU/LSTM over packed rows of different lengths.
    steps = 4
    x = _f32(_rng(21).uniform(-1, 1, (batch, steps, input_size)))
    lengths = [4, 2, 3]
    full = [4, 4, 4]
    for kind, op, direction, lens, extra in (
            ("lstm", "lstm_sequence", "forward", full, {}),
            ("lstm", "lstm_sequence", "bidirectional", lengths, {}),
            ("gru", "gru_sequence", "forward", lengths, {"linear_before_reset": True}),
            ("gru", "gru_sequence", "bidirectional", full, {"linear_before_reset": True}),
            ("rnn", "rnn_sequence", "forward", lengths, {}),
            ("rnn", "rnn_sequence", "bidirectional", lengths, {})):
        ref = _torch_sequence(kind, x, lens, hid, direction == "bidirectional", seed=31)
        lens_arr = np.array(lens, np.int32 if kind == "gru" else np.int64)
        if kind == "lstm":
            inputs = [x, ref["h0"], ref["c0"], Const(lens_arr), Const(ref["w"]), Const(ref["r"]), Const(ref["b"])]
            outputs = [ref["y"], ref["h"], ref["c"]]
        else:
            inputs = [x, ref["h0"], Const(lens_arr), Const(ref["w"]), Const(ref["r"]), Const(ref["b"])]
            outputs = [ref["y"], ref["h"]]
        tag = "full" if lens is full else "lengths"
        yield Case(f"seq_{op}_{direction}_{tag}_torch", op, "opset5", inputs, outputs,
                   attrs={"hidden_size": hid, "direction": direction, **extra})

    # Reverse sweeps, other activations and clip: numpy over the gate equations.
    rng = _rng(41)
    lens = np.array([3, 4, 1], np.int64)
    x64 = x.astype(np.float64)
    h0 = _f32(rng.uniform(-1, 1, (batch, 1, hid)))
    c0 = _f32(rng.uniform(-1, 1, (batch, 1, hid)))
    w = _f32(rng.uniform(-0.8, 0.8, (1, 4 * hid, input_size)))
    r = _f32(rng.uniform(-0.8, 0.8, (1, 4 * hid, hid)))
    b = _f32(rng.uniform(-0.8, 0.8, (1, 4 * hid)))
    y, (hl, cl) = np_sweep(lambda xt, hh, cc: np_lstm_step(xt, hh, cc, w[0], r[0], b[0], clip=0.6), x64, lens, True,
                           h0[:, 0].astype(np.float64), c0[:, 0].astype(np.float64))
    yield Case("seq_lstm_sequence_reverse_clip", "lstm_sequence", "opset5",
               [x, h0, c0, lens, w, r, b], [_f32(y[:, None]), _f32(hl[:, None]), _f32(cl[:, None])],
               attrs={"hidden_size": hid, "direction": "reverse", "clip": 0.6})
    w = _f32(rng.uniform(-0.8, 0.8, (1, 3 * hid, input_size)))
    r = _f32(rng.uniform(-0.8, 0.8, (1, 3 * hid, hid)))
    b = _f32(rng.uniform(-0.8, 0.8, (1, 3 * hid)))
    y, (hl,) = np_sweep(lambda xt, hh: (np_gru_step(xt, hh, w[0], r[0], b[0], lbr=False),), x64, lens, True,
                        h0[:, 0].astype(np.float64))
    yield Case("seq_gru_sequence_reverse_reset_first", "gru_sequence", "opset5",
               [x, h0, lens, w, r, b], [_f32(y[:, None]), _f32(hl[:, None])],
               attrs={"hidden_size": hid, "direction": "reverse", "linear_before_reset": False})
    w = _f32(rng.uniform(-0.8, 0.8, (1, hid, input_size)))
    r = _f32(rng.uniform(-0.8, 0.8, (1, hid, hid)))
    b = _f32(rng.uniform(-0.8, 0.8, (1, hid)))
    y, (hl,) = np_sweep(lambda xt, hh: (np_rnn_step(xt, hh, w[0], r[0], b[0], f=_act("relu"), clip=0.8),), x64,
                        lens, True, h0[:, 0].astype(np.float64))
    yield Case("seq_rnn_sequence_reverse_relu_clip", "rnn_sequence", "opset5",
               [x, h0, lens.astype(np.int32), w, r, b], [_f32(y[:, None]), _f32(hl[:, None])],
               attrs={"hidden_size": hid, "direction": "reverse", "activations": "relu", "clip": 0.8})


# ---------------------------------------------------------------------------------------------
# Fourier transforms: numpy.fft.

def _pairs(c):
    return _f32(np.stack([c.real, c.imag], axis=-1))


def _complex(pairs):
    return pairs[..., 0].astype(np.float64) + 1j * pairs[..., 1].astype(np.float64)


def _lengths(shape, axes, sizes, real_inverse=False):
    out = []
    for i, (a, s) in enumerate(zip(axes, sizes)):
        n = shape[a]
        if real_inverse and i == len(axes) - 1:
            n = 2 * (n - 1)
        out.append(n if s == -1 else s)
    return out


def spectral_cases():
    rng = _rng(51)
    pair_data = _f32(rng.uniform(-1, 1, (2, 6, 8, 2)))
    c = _complex(pair_data)
    real_data = _f32(rng.uniform(-1, 1, (2, 6, 8)))
    for op, fn in (("dft", np.fft.fftn), ("idft", np.fft.ifftn)):
        yield Case(f"seq_{op}_last_axis", op, "opset7", [pair_data, Const(np.array([-1], np.int64))],
                   [_pairs(fn(c, axes=[2]))], atol=1e-5)
        yield Case(f"seq_{op}_two_axes_odd_length", op, "opset7", [pair_data, Const(np.array([0, 1], np.int32))],
                   [_pairs(fn(c, axes=[0, 1]))], atol=1e-5)
        # Signal sizes: axis 1 cut from 6 to 5 (not a power of two), axis 2 padded from 8 to 10.
        yield Case(f"seq_{op}_signal_size", op, "opset7",
                   [pair_data, Const(np.array([2, 1], np.int64)), Const(np.array([10, 5], np.int64))],
                   [_pairs(fn(c, s=[10, 5], axes=[2, 1]))], atol=1e-5)
        yield Case(f"seq_{op}_signal_size_keep", op, "opset7",
                   [pair_data, Const(np.array([1, 2], np.int64)), Const(np.array([-1, 4], np.int64))],
                   [_pairs(fn(c, s=[6, 4], axes=[1, 2]))], atol=1e-5)
    half = pair_data.astype(np.float16)
    yield Case("seq_dft_f16", "dft", "opset7", [half, Const(np.array([1, 2], np.int64))],
               [_pairs(np.fft.fftn(_complex(half), axes=[1, 2])).astype(np.float16)], rtol=2e-3, atol=2e-2,
               note="f16 values summed over 48 points: the engine sums in double, rounds once")

    yield Case("seq_rdft_last_axis", "rdft", "opset9", [real_data, Const(np.array([2], np.int64))],
               [_pairs(np.fft.rfftn(real_data, axes=[2]))], atol=1e-5)
    yield Case("seq_rdft_two_axes_halves_last_listed", "rdft", "opset9", [real_data, Const(np.array([2, 1], np.int64))],
               [_pairs(np.fft.rfftn(real_data, axes=[2, 1]))], atol=1e-5)
    yield Case("seq_rdft_signal_size", "rdft", "opset9",
               [real_data, Const(np.array([0, -1], np.int64)), Const(np.array([3, 7], np.int64))],
               [_pairs(np.fft.rfftn(real_data, s=[3, 7], axes=[0, 2]))], atol=1e-5)

    spec = _f32(rng.uniform(-1, 1, (2, 6, 5, 2)))
    cs = _complex(spec)
    yield Case("seq_irdft_last_axis", "irdft", "opset9", [spec, Const(np.array([2], np.int64))],
               [_f32(np.fft.irfftn(cs, axes=[2]))], atol=1e-5)
    yield Case("seq_irdft_two_axes", "irdft", "opset9", [spec, Const(np.array([1, 2], np.int64))],
               [_f32(np.fft.irfftn(cs, axes=[1, 2]))], atol=1e-5)
    # An odd output length (9 from a half spectrum of 5) and a cut of axis 0.
    yield Case("seq_irdft_signal_size", "irdft", "opset9",
               [spec, Const(np.array([0, 2], np.int64)), Const(np.array([1, 9], np.int64))],
               [_f32(np.fft.irfftn(cs, s=[1, 9], axes=[0, 2]))], atol=1e-5)
    yield Case("seq_irdft_signal_size_keep_and_pad", "irdft", "opset9",
               [spec, Const(np.array([2, 1], np.int64)), Const(np.array([-1, 7], np.int64))],
               [_f32(np.fft.irfftn(cs, s=_lengths(spec.shape, [2, 1], [-1, 7], real_inverse=True), axes=[2, 1]))],
               atol=1e-5)


def _torch_stft(signal, window, frame_size, step):
    out = torch.stft(_t(signal), n_fft=frame_size, hop_length=step, win_length=len(window), window=_t(window),
                     center=False, onesided=True, return_complex=True)
    return _np(torch.view_as_real(out))  # [batch,] bins, frames, 2


def frame_spectrum_cases():
    rng = _rng(61)
    signal = _f32(rng.uniform(-1, 1, (2, 48)))
    hann = _f32(np.hanning(16))
    want = _torch_stft(signal, hann, 16, 4)
    yield Case("seq_frame_spectrum_batch_transposed", "frame_spectrum", "opset15",
               [signal, hann, Const(np.array(16, np.int64)), Const(np.array(4, np.int64))], [_f32(want)],
               attrs={"transpose_frames": True}, atol=1e-5)
    yield Case("seq_frame_spectrum_batch_frames_first", "frame_spectrum", "opset15",
               [signal, hann, Const(np.array(16, np.int64)), Const(np.array(4, np.int64))],
               [_f32(np.swapaxes(want, 1, 2))], attrs={"transpose_frames": False}, atol=1e-5)
    # One signal, an odd frame size (not a power of two), a window shorter than the frame
    # (centred in it by torch as well) and a step that leaves samples over.
    one = _f32(rng.uniform(-1, 1, (40,)))
    short = _f32(rng.uniform(0, 1, (6,)))
    want = _torch_stft(one, short, 9, 5)
    yield Case("seq_frame_spectrum_short_window", "frame_spectrum", "opset15",
               [one, short, Const(np.array(9, np.int32)), Const(np.array(5, np.int32))],
               [_f32(np.swapaxes(want, 0, 1))], attrs={"transpose_frames": False}, atol=1e-5)
    short7 = _f32(rng.uniform(0, 1, (7,)))
    want = _torch_stft(one, short7, 10, 3)
    yield Case("seq_frame_spectrum_odd_window_even_frame", "frame_spectrum", "opset15",
               [one, short7, Const(np.array(10, np.int64)), Const(np.array(3, np.int64))], [_f32(want)],
               attrs={"transpose_frames": True}, atol=1e-5)


# ---------------------------------------------------------------------------------------------
# Connectionist temporal classification: greedy decoding from numpy's argmax, the loss from
# torch.nn.functional.ctc_loss (on the log-softmax of the scores) or, for alignments that keep
# repeated labels, a sum over every path in numpy.

def _greedy(scores_tc, blank, merge):
    out, prev = [], -1
    for c in np.argmax(scores_tc, axis=-1):
        if c != blank and not (merge and c == prev):
            out.append(int(c))
        prev = c
    return out


def _torch_ctc(logits, logit_lengths, targets, target_lengths, blank):
    lp = torch.log_softmax(_t(logits), dim=-1).transpose(0, 1)
    return _np(torch.nn.functional.ctc_loss(lp, torch.tensor(targets, dtype=torch.long), torch.tensor(logit_lengths),
                                            torch.tensor(target_lengths), blank=blank, reduction="none"))


def _all_paths_ctc(logits, length, target, blank, merge):
    import itertools
    lp = _np(torch.log_softmax(_t(logits[:length]), dim=-1))
    total = 0.0
    for path in itertools.product(range(logits.shape[-1]), repeat=length):
        labels, prev = [], None
        for c in path:
            if c != blank and not (merge and c == prev):
                labels.append(c)
            prev = c
        if labels == list(target):
            total += np.exp(sum(lp[t, c] for t, c in enumerate(path)))
    return -np.log(total)


def ctc_cases():
    rng = _rng(71)
    steps, batch, classes = 6, 3, 4
    scores = _f32(rng.uniform(0, 1, (steps, batch, classes)))
    # Repeats and blanks (class 3) on purpose in row 0.
    scores[:, 0] = _f32(np.eye(classes)[[1, 1, 3, 1, 2, 2]] + 0.1 * rng.uniform(0, 1, (steps, classes)))
    mask = np.ones((steps, batch), np.float32)
    mask[4:, 1] = 0
    mask[2:, 2] = 0
    for merge in (True, False):
        want = np.full((batch, steps, 1, 1), -1, np.float32)
        for n in range(batch):
            length = int(np.argmin(np.append(mask[:, n], 0)))
            dec = _greedy(scores[:length, n], classes - 1, merge)
            want[n, :len(dec), 0, 0] = dec
        yield Case(f"seq_ctc_greedy_decoder_merge_{str(merge).lower()}", "ctc_greedy_decoder", "opset1",
                   [scores, mask], [want], attrs={"ctc_merge_repeated": merge})

    bt = _f32(np.transpose(scores, (1, 0, 2)))
    lengths = np.array([6, 4, 2], np.int32)
    for merge, blank, itype in ((True, None, "i32"), (False, 0, "i64"), (True, 1, "i64")):
        b = classes - 1 if blank is None else blank
        dec = np.full((batch, steps), -1, np.int64)
        counts = np.zeros(batch, np.int64)
        for n in range(batch):
            d = _greedy(bt[n, :lengths[n]], b, merge)
            dec[n, :len(d)] = d
            counts[n] = len(d)
        inputs = [bt, lengths] + ([] if blank is None else [Const(np.array(blank, np.int32))])
        dtype = np.int32 if itype == "i32" else np.int64
        yield Case(f"seq_ctc_greedy_decoder_seq_len_merge_{str(merge).lower()}_blank_{b}",
                   "ctc_greedy_decoder_seq_len", "opset6", inputs, [dec.astype(dtype), counts.astype(np.int32)],
                   attrs={"merge_repeated": merge, "classes_index_type": itype, "sequence_length_type": "i32"})

    # The loss.
    rng = _rng(73)
    n, t, c = 3, 8, 5
    logits = _f32(rng.uniform(-2, 2, (n, t, c)))
    logit_lengths = np.array([8, 6, 7], np.int64)
    # Labels are [batch, steps] like the scores; the label lengths say how many count.
    labels = np.array([[1, 2, 2, 3, 0, 0, 0, 0], [0, 1, 0, 0, 2, 2, 2, 2], [3, 3, 1, 1, 0, 0, 0, 0]], np.int64)
    label_lengths = np.array([4, 2, 3], np.int64)
    flags = {"preprocess_collapse_repeated": False, "ctc_merge_repeated": True, "unique": False}
    want = _torch_ctc(logits, logit_lengths, labels, label_lengths, blank=c - 1)
    yield Case("seq_ctc_loss_default_blank", "ctc_loss", "opset4",
               [logits, logit_lengths, labels, label_lengths], [_f32(want)], attrs=flags, rtol=1e-4)
    want = _torch_ctc(logits, logit_lengths, labels, label_lengths, blank=2)
    yield Case("seq_ctc_loss_blank_input", "ctc_loss", "opset4",
               [logits, logit_lengths.astype(np.int32), labels.astype(np.int32), label_lengths.astype(np.int32),
                Const(np.array(2, np.int32))], [_f32(want)], attrs=flags, rtol=1e-4)
    # Collapsing repeated labels first: [1 2 2 3] -> [1 2 3], [3 3 1] -> [3 1].
    collapsed = np.array([[1, 2, 3], [0, 1, 0], [3, 1, 0]], np.int64)
    want = _torch_ctc(logits, logit_lengths, collapsed, np.array([3, 2, 2]), blank=c - 1)
    yield Case("seq_ctc_loss_collapse_repeated", "ctc_loss", "opset4",
               [logits, logit_lengths, labels, label_lengths], [_f32(want)],
               attrs={**flags, "preprocess_collapse_repeated": True}, rtol=1e-4)
    # Unique labels: [1 2 2 3] -> [1 2 3], [0 1] stays, [3 3 1] -> [3 1].
    yield Case("seq_ctc_loss_unique", "ctc_loss", "opset4",
               [logits, logit_lengths, labels, label_lengths], [_f32(want)],
               attrs={**flags, "unique": True}, rtol=1e-4)
    # Alignments that keep repeats: every path of a short sequence, summed.
    n, t, c = 2, 5, 3
    logits = _f32(rng.uniform(-2, 2, (n, t, c)))
    logit_lengths = np.array([5, 4], np.int64)
    labels = np.array([[0, 0, 1, 1, 1], [1, 0, 0, 1, 1]], np.int64)
    label_lengths = np.array([3, 2], np.int64)
    for merge in (False, True):
        want = [_all_paths_ctc(logits[k], logit_lengths[k], labels[k, :label_lengths[k]], c - 1, merge)
                for k in range(n)]
        yield Case(f"seq_ctc_loss_all_paths_merge_{str(merge).lower()}", "ctc_loss", "opset4",
                   [logits, logit_lengths, labels, label_lengths], [_f32(want)],
                   attrs={**flags, "ctc_merge_repeated": merge}, rtol=1e-4)
    half = logits.astype(np.float16)
    want = [_all_paths_ctc(half[k].astype(np.float64), logit_lengths[k], labels[k, :label_lengths[k]], c - 1, True)
            for k in range(n)]
    yield Case("seq_ctc_loss_f16", "ctc_loss", "opset4", [half, logit_lengths, labels, label_lengths],
               [np.array(want, np.float16)], attrs=flags, rtol=2e-3, atol=1e-3,
               note="f16 scores and loss: computed in double from the f16 values, rounded once")


# ---------------------------------------------------------------------------------------------
# Random values. The pytorch convention draws MT19937 words seeded with the global seed: torch.rand
# (24 bits per float) and numpy's MT19937 with the classic seeding give them. The tensorflow
# convention runs Philox4x32-10 keyed by the global seed with the op seed as the counter's high
# half: written out below from the published algorithm and checked on its known-answer vector.

_M32 = 0xFFFFFFFF


def _philox4x32_10(counter, key):
    c = list(counter)
    k0, k1 = key
    for r in range(10):
        p0 = 0xD2511F53 * c[0]
        p1 = 0xCD9E8D57 * c[2]
        c = [((p1 >> 32) ^ c[1] ^ k0) & _M32, p1 & _M32, ((p0 >> 32) ^ c[3] ^ k1) & _M32, p0 & _M32]
        k0 = (k0 + 0x9E3779B9) & _M32
        k1 = (k1 + 0xBB67AE85) & _M32
    return c


# The known-answer vectors of the Random123 distribution.
assert _philox4x32_10([0, 0, 0, 0], [0, 0]) == [0x6627E8D5, 0xE169C58D, 0xBC57AC4C, 0x9B00DBD8]
assert _philox4x32_10([_M32] * 4, [_M32, _M32]) == [0x408F276D, 0x41C83B0E, 0xA20BC7C6, 0x6D5451FD]


def _philox_words(global_seed, op_seed, blocks):
    key = [global_seed & _M32, global_seed >> 32]
    words = []
    for n in range(blocks):
        counter = [n & _M32, (n >> 32) & _M32, op_seed & _M32, op_seed >> 32]
        words += _philox4x32_10(counter, key)
    return np.array(words, np.uint64)


def _mt_words(seed, count):
    bg = np.random.MT19937()
    bg._legacy_seeding(seed)
    return bg.random_raw(count).astype(np.uint64)


def random_cases():
    shape = np.array([2, 5], np.int64)
    n = 10
    # pytorch convention, f32: torch.rand's floats, scaled in f32.
    torch.manual_seed(1234)
    u = torch.rand(n, dtype=torch.float32).numpy()
    lo, hi = np.float32(-2.0), np.float32(3.0)
    yield Case("seq_random_uniform_pytorch_f32", "random_uniform", "opset8",
               [Const(shape), Const(np.array([lo])), Const(np.array([hi]))],
               [(u * (hi - lo) + lo).astype(np.float32).reshape(2, 5)],
               attrs={"output_type": "f32", "global_seed": 1234, "op_seed": 9, "alignment": "pytorch"}, rtol=0, atol=0)
    # pytorch convention, i32: the words modulo the range.
    w = _mt_words(77, n)
    yield Case("seq_random_uniform_pytorch_i32", "random_uniform", "opset8",
               [Const(shape), Const(np.array([-5], np.int32)), Const(np.array([12], np.int32))],
               [((w % 17).astype(np.int64) - 5).astype(np.int32).reshape(2, 5)],
               attrs={"output_type": "i32", "global_seed": 77, "op_seed": 0, "alignment": "pytorch"})
    # tensorflow convention, f32: the low 23 bits as the mantissa of a float in [1, 2), minus 1.
    w = _philox_words(150, 10, 3)[:n]
    u = ((w & 0x7FFFFF) | 0x3F800000).astype(np.uint32).view(np.float32) - np.float32(1.0)
    yield Case("seq_random_uniform_tensorflow_f32", "random_uniform", "opset8",
               [Const(shape), Const(np.array([lo])), Const(np.array([hi]))],
               [(u * (hi - lo) + lo).astype(np.float32).reshape(2, 5)],
               attrs={"output_type": "f32", "global_seed": 150, "op_seed": 10, "alignment": "tensorflow"},
               rtol=0, atol=0)
    # tensorflow convention, i64: two words per value, the second one high.
    w = _philox_words(7, 3, 5)
    pairs = (w[1::2] << np.uint64(32)) + w[0::2]
    yield Case("seq_random_uniform_tensorflow_i64", "random_uniform", "opset8",
               [Const(np.array([3, 3], np.int32)), Const(np.array([100], np.int64)), Const(np.array([1100], np.int64))],
               [((pairs[:9] % np.uint64(1000)).astype(np.int64) + 100).reshape(3, 3)],
               attrs={"output_type": "i64", "global_seed": 7, "op_seed": 3, "alignment": "tensorflow"})

    # Multinomial sampling: the generator is the engine's choice, so rows with a single class of
    # probability above 0 fix the values; other rows compare shape and type only.
    probs = np.array([[0, 0, 1, 0], [0.7, 0, 0, 0], [0, 0, 0, 2.5]], np.float32)
    want = np.array([[2] * 5, [0] * 5, [3] * 5], np.int64)
    yield Case("seq_multinomial_single_class_rows", "multinomial", "opset13",
               [probs, Const(np.array(5, np.int64))], [want],
               attrs={"convert_type": "i64", "with_replacement": True, "log_probs": False, "global_seed": 3,
                      "op_seed": 4})
    with np.errstate(divide="ignore"):
        logp = np.log(probs)
    yield Case("seq_multinomial_log_probs", "multinomial", "opset13",
               [logp, Const(np.array([3], np.int32))], [want[:, :3].astype(np.int32)],
               attrs={"convert_type": "i32", "with_replacement": True, "log_probs": True, "global_seed": 5,
                      "op_seed": 6})
    # Without replacement: a class of probability 1 - 1e-30 is drawn first by any sampler, then
    # it leaves the row and the class of 1e-30 is the only one left.
    rows = np.array([[1, 0, 0, 1e-30], [0, 1e-30, 1, 0]], np.float32)
    yield Case("seq_multinomial_without_replacement", "multinomial", "opset13",
               [rows, Const(np.array(2, np.int64))], [np.array([[0, 3], [2, 1]], np.int64)],
               attrs={"convert_type": "i64", "with_replacement": False, "log_probs": False, "global_seed": 8,
                      "op_seed": 9})


def cases():
    yield from recurrent_cases()
    yield from spectral_cases()
    yield from frame_spectrum_cases()
    yield from ctc_cases()
    yield from random_cases()
