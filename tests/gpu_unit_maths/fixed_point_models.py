"""Reference models of the GPU units' host arithmetic, written from the definitions with Python's
exact integers (>> is an arithmetic shift, // is replaced by a truncating division where the C
arithmetic truncates) and numpy.float32 for every single-precision step."""

import math

import numpy as np

F = np.float32


def clamp(v, lo, hi):
    return max(lo, min(hi, v))


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def round_half_away(x):
    # x is a float32 or a float64 value; the float64 sum below is exact for both.
    x = float(x)
    return int(math.copysign(math.floor(abs(x) + 0.5), x))


# ---------------------------------------------------------------------------------------------
# Second-kernel vectors of the three-stage unit.

def second_kernel_vectors(gain_a, gain_b, a, b, c):
    p = [clamp((gain_a * b[k] + 512) >> 10, 0, 255) for k in range(4)]
    q = [clamp(((gain_b * a[k] + 512) >> 10) + ((c[k] + 4) >> 3), 0, 16383) for k in range(4)]
    return p, q


# ---------------------------------------------------------------------------------------------
# Control loop of the adaptive-levels unit. state = [s, update_b, headroom, smoothed, gain, offset].

def control_loop(state, levels):
    s, update_b, headroom, smoothed, gain, offset = state
    if not 0 <= s <= 31:
        return None
    n = next((i for i, v in enumerate(levels) if v > 2048), 31)
    m = next((i for i, v in enumerate(levels) if v > 1024), 31)
    t = 17 - s

    def shift(v):
        return ((1 << (t - 1)) + v) >> t if t > 0 else v << (s - 17)

    e = shift(n * 4096) - smoothed
    g = shift(min(m, n - 2) * 4096)
    f = (1 if e > 0 else 0) + s - 5
    h = ((1 << (f - 1)) + abs(e)) >> f if f > 0 else abs(e) << (-f)
    w = update_b + ((min(h, 4) * (256 - update_b) + 2) >> 2)
    b1 = smoothed + ((e * w + 128) >> 8)
    o1 = offset + (((g - offset) * w + 128) >> 8)
    o2 = min(o1, (b1 * headroom + 64) >> 7)
    if b1 - o2 != 0:
        gain = clamp(trunc_div(32768, b1 - o2), 0, 1023)
    return [s, update_b, headroom, clamp(b1, 0, 4095), gain, clamp(o2, -4096, 4095)]


def level_reciprocals(levels):
    out = []
    for v in levels:
        if v == 0:
            out.append(0)
            continue
        r = round_half_away(F(1048576.0) / F(v))
        out.append(0 if r < 1 else min(r, 4095))
    return out


# ---------------------------------------------------------------------------------------------
# Multi-frame merge: fit, adaptation, rescaling, reciprocals and limits.

def ceil_log2(m):
    mant, k = math.frexp(float(m))
    return k - 1 if mant == 0.5 else k


def fit_channel(sums, c, black, gain, offset):
    """sums: six lists of four ints. Returns (fitted, C, D, gain, offset) for channel c."""
    n = sums[5][c]
    if n == 0:
        return False, 0.0, 0.0, gain, offset
    u = lambda v: np.uint64(v).astype(F)
    m = u(sums[1][c]) / u(n)
    t = ceil_log2(m) if m > 0 else 0
    g = F(math.ldexp(1.0, -t))
    g2 = g * g
    a = u(sums[0][c]) * g
    b = u(sums[1][c]) * g
    q = u(sums[2][c]) * g2
    d = u(sums[4][c]) * g2
    e = u(n)
    with np.errstate(all='ignore'):
        A2 = e * e + a * a
        A4 = (e + q) * a
        A5 = q * q + a * a
        det = A2 * A5 - A4 * A4
        B1 = d * q + b * a
        B6 = e * b + d * a
        C = (B1 * A2 - B6 * A4) / det
        D = (B6 * A5 - B1 * A4) / (g * det)
    if not (np.isfinite(C) and np.isfinite(D)):
        return False, 0.0, 0.0, gain, offset
    fixed_gain = round_half_away(F(1024.0) * C)
    fixed_offset = (black << 3) + clamp(round_half_away(F(8.0) * D), -2**31, 2**31 - 1)
    return True, float(C), float(D), clamp(fixed_gain, 0, 131071), clamp(fixed_offset, -524288, 524287)


def adapt(gain1, offset1, fit_gains, fit_offsets, reciprocal, base):
    """The second frame's adaptation toward already fitted values; returns gain1, offset1, settled."""
    settled = True
    g_out, o_out = [], []
    for c in range(4):
        gn = clamp(fit_gains[c], 0, 131071)
        on = clamp(fit_offsets[c], -524288, 524287)
        dev = ((gn * reciprocal[c] + 512) >> 10) - 1024
        step = min((abs(dev) + 32) >> 6, 4)
        if step > 2:
            settled = False
        k = base + (((256 - base) * step + 2) >> 2)
        g_out.append(clamp((((gn - gain1[c]) * k + 128) >> 8) + gain1[c], 0, 131071))
        o_out.append(clamp((((on - offset1[c]) * k + 128) >> 8) + offset1[c], -524288, 524287))
    return g_out, o_out, settled


def rescale(gains, offsets, now, prev, black, gain_width, offset_width):
    g_out, o_out = [], []
    for c in range(4):
        r = F(1.0) if prev[c] == 0 else F(now[c]) / F(prev[c])
        g = round_half_away(F(gains[c]) * r)
        o = round_half_away((1.0 - float(r)) * float(F(black)) * 8.0 + float(F(offsets[c]) * r))
        g_out.append(clamp(g, 0, (1 << gain_width) - 1))
        o_out.append(clamp(o, -(1 << offset_width), (1 << offset_width) - 1))
    return g_out, o_out


def reciprocal_gains(gains):
    return [0 if v == 0 else round_half_away(F(1048576.0) / F(v)) for v in gains]


def round_shift(x, n):
    return (x + (1 << (n - 1))) >> n if n > 0 else x << (-n)


def limits(bit_depth, gains, offsets, black):
    out = []
    for c in range(4):
        t = (1 << bit_depth) * gains[c]
        t = round_shift(t, 7)
        t = t + offsets[c]
        t = round_shift(t, 3)
        diff = (t - black) % (1 << 32)
        out.append(diff if diff < 32767 else 32767)
    return out
