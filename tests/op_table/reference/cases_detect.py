"""Rows of the operation table for the detection family: region pooling, anchor boxes, box
suppression and the detection post-processing operations.

Every expected value is computed here in numpy from the operation's definition (bilinear sampling,
box overlap, greedy suppression written out below), independently of the engine's code."""

import math

import numpy as np

from op_table import Case, Const

F32 = np.float32
F16 = np.float16


def _rng(seed):
    return np.random.default_rng(seed)


# ---------------------------------------------------------------- region pooling helpers


def _bilinear(plane, y, x):
    """Bilinear value of a [H, W] plane at (y, x), float64, with the box-pooling border rule: a
    point more than one cell outside samples 0, one within a cell of an edge moves onto it."""
    h, w = plane.shape
    if y < -1.0 or y > h or x < -1.0 or x > w:
        return 0.0
    y = max(y, 0.0)
    x = max(x, 0.0)
    y0, x0 = int(y), int(x)
    if y0 >= h - 1:
        y0 = y1 = h - 1
        y = float(y0)
    else:
        y1 = y0 + 1
    if x0 >= w - 1:
        x0 = x1 = w - 1
        x = float(x0)
    else:
        x1 = x0 + 1
    ly, lx = y - y0, x - x0
    hy, hx = 1.0 - ly, 1.0 - lx
    return (hy * hx * plane[y0, x0] + hy * lx * plane[y0, x1] + ly * hx * plane[y1, x0]
            + ly * lx * plane[y1, x1])


def _roi_align(feature, boxes, batch, ph, pw, ratio, scale, mode, aligned):
    """Box-aligned pooling: each bin of a box averages (or takes the largest of, from 0) a grid of
    bilinear samples. aligned: asymmetric (box extent at least 1), half_pixel_for_nn (-0.5 after
    scaling), half_pixel (+0.5 before and -0.5 after scaling)."""
    f = feature.astype(np.float64)
    out = np.zeros((boxes.shape[0], f.shape[1], ph, pw))
    off_in, off_out = {"asymmetric": (0.0, 0.0), "half_pixel_for_nn": (0.0, -0.5),
                       "half_pixel": (0.5, -0.5)}[aligned]
    for r, box in enumerate(boxes.astype(np.float64)):
        x1, y1, x2, y2 = [(v + off_in) * scale + off_out for v in box]
        bw, bh = x2 - x1, y2 - y1
        if aligned == "asymmetric":
            bw, bh = max(bw, 1.0), max(bh, 1.0)
        bin_w, bin_h = bw / pw, bh / ph
        sx = ratio if ratio > 0 else int(math.ceil(bin_w))
        sy = ratio if ratio > 0 else int(math.ceil(bin_h))
        for c in range(f.shape[1]):
            plane = f[batch[r], c]
            for i in range(ph):
                for j in range(pw):
                    vals = [_bilinear(plane, y1 + i * bin_h + (iy + 0.5) * bin_h / sy,
                                      x1 + j * bin_w + (ix + 0.5) * bin_w / sx)
                            for iy in range(sy) for ix in range(sx)]
                    out[r, c, i, j] = max([0.0] + vals) if mode == "max" else sum(vals) / (sx * sy)
    return out


def _roi_align_rotated(feature, boxes, batch, ph, pw, ratio, scale, clockwise):
    """Rotated boxes (centre, size, angle in radians): the bin grid lives in the box's frame, which
    is turned by the angle (counter-clockwise unless clockwise) about the scaled centre, shifted by
    half a cell."""
    f = feature.astype(np.float64)
    out = np.zeros((boxes.shape[0], f.shape[1], ph, pw))
    for r, box in enumerate(boxes.astype(np.float64)):
        cx, cy = box[0] * scale - 0.5, box[1] * scale - 0.5
        bw, bh = box[2] * scale, box[3] * scale
        theta = -box[4] if clockwise else box[4]
        ct, st = math.cos(theta), math.sin(theta)
        bin_w, bin_h = bw / pw, bh / ph
        sx = ratio if ratio > 0 else int(math.ceil(bw / pw))
        sy = ratio if ratio > 0 else int(math.ceil(bh / ph))
        for c in range(f.shape[1]):
            plane = f[batch[r], c]
            for i in range(ph):
                for j in range(pw):
                    acc = 0.0
                    for iy in range(sy):
                        yy = -bh / 2 + i * bin_h + (iy + 0.5) * bin_h / sy
                        for ix in range(sx):
                            xx = -bw / 2 + j * bin_w + (ix + 0.5) * bin_w / sx
                            acc += _bilinear(plane, yy * ct - xx * st + cy, yy * st + xx * ct + cx)
                    out[r, c, i, j] = acc / max(sx * sy, 1)
    return out


def _roi_pool_max(feature, boxes, ph, pw, scale):
    f = feature.astype(np.float64)
    n, c, h, w = f.shape
    out = np.zeros((boxes.shape[0], c, ph, pw))
    for r, box in enumerate(boxes.astype(np.float64)):
        b = int(box[0])
        # Half-way values are avoided in the rows, so rounding direction does not matter.
        sw, sh, ew, eh = [int(np.floor(v * scale + 0.5)) for v in box[1:]]
        bin_w = max(ew - sw + 1, 1) / pw
        bin_h = max(eh - sh + 1, 1) / ph
        for i in range(ph):
            h0 = min(max(int(math.floor(i * bin_h)) + sh, 0), h)
            h1 = min(max(int(math.ceil((i + 1) * bin_h)) + sh, 0), h)
            for j in range(pw):
                w0 = min(max(int(math.floor(j * bin_w)) + sw, 0), w)
                w1 = min(max(int(math.ceil((j + 1) * bin_w)) + sw, 0), w)
                if h1 > h0 and w1 > w0:
                    out[r, :, i, j] = f[b, :, h0:h1, w0:w1].max(axis=(1, 2))
    return out


def _lerp_point(plane, y, x):
    """Bilinear value at a point inside the plane from its floor and ceiling neighbours."""
    t, btm, l, rt = int(math.floor(y)), int(math.ceil(y)), int(math.floor(x)), int(math.ceil(x))
    dy, dx = y - t, x - l
    upper = plane[t, l] + (plane[t, rt] - plane[t, l]) * dx
    lower = plane[btm, l] + (plane[btm, rt] - plane[btm, l]) * dx
    return upper + (lower - upper) * dy


def _roi_pool_bilinear(feature, boxes, ph, pw):
    """Box corners are fractions of the map; output cell (i, j) is the bilinear value at point i of
    ph evenly spaced rows spanning the box (its centre row when ph is 1), and likewise for j."""
    f = feature.astype(np.float64)
    n, c, h, w = f.shape
    out = np.zeros((boxes.shape[0], c, ph, pw))
    for r, box in enumerate(boxes.astype(np.float64)):
        b = int(box[0])
        x1, y1, x2, y2 = box[1:]
        ys = np.linspace(y1 * (h - 1), y2 * (h - 1), ph) if ph > 1 else [0.5 * (y1 + y2) * (h - 1)]
        xs = np.linspace(x1 * (w - 1), x2 * (w - 1), pw) if pw > 1 else [0.5 * (x1 + x2) * (w - 1)]
        for i, y in enumerate(ys):
            for j, x in enumerate(xs):
                if 0 <= y <= h - 1 and 0 <= x <= w - 1:
                    for ch in range(c):
                        out[r, ch, i, j] = _lerp_point(f[b, ch], y, x)
    return out


def _psroi_average(feature, boxes, out_c, size, scale):
    """Position-sensitive average: cell (c, i, j) averages the whole cells of its bin in channel
    (c * size + i) * size + j; the corners are rounded, the far one taken one cell out, then scaled."""
    f = feature.astype(np.float64)
    n, ch, h, w = f.shape
    out = np.zeros((boxes.shape[0], out_c, size, size))
    for r, box in enumerate(boxes.astype(np.float64)):
        b = int(box[0])
        sw, sh = np.round(box[1]) * scale, np.round(box[2]) * scale
        ew, eh = (np.round(box[3]) + 1) * scale, (np.round(box[4]) + 1) * scale
        bin_w, bin_h = max(ew - sw, 0.1) / size, max(eh - sh, 0.1) / size
        for c in range(out_c):
            for i in range(size):
                h0 = min(max(int(math.floor(i * bin_h + sh)), 0), h)
                h1 = min(max(int(math.ceil((i + 1) * bin_h + sh)), 0), h)
                for j in range(size):
                    w0 = min(max(int(math.floor(j * bin_w + sw)), 0), w)
                    w1 = min(max(int(math.ceil((j + 1) * bin_w + sw)), 0), w)
                    if h1 > h0 and w1 > w0:
                        out[r, c, i, j] = f[b, (c * size + i) * size + j, h0:h1, w0:w1].mean()
    return out


def _psroi_bilinear(feature, boxes, out_c, size, scale, bins_x, bins_y):
    """Position-sensitive bilinear: the box (fractions of the map, scaled) is split into bins_y by
    bins_x parts; part (sy, sx) is read from channel (c * bins_y + sy) * bins_x + sx at point (i, j)
    of a size-by-size grid spanning the part; the cell averages its parts (outside points add 0)."""
    f = feature.astype(np.float64)
    n, ch, h, w = f.shape
    out = np.zeros((boxes.shape[0], out_c, size, size))
    for r, box in enumerate(boxes.astype(np.float64)):
        b = int(box[0])
        x1, y1, x2, y2 = box[1:] * scale
        bin_w, bin_h = (x2 - x1) / bins_x, (y2 - y1) / bins_y
        for c in range(out_c):
            for i in range(size):
                for j in range(size):
                    acc = 0.0
                    for sy in range(bins_y):
                        py = y1 + sy * bin_h
                        y = (i * bin_h * (h - 1) / (size - 1) + py * (h - 1)) if size > 1 else (py + bin_h / 2) * (h - 1)
                        for sx in range(bins_x):
                            px = x1 + sx * bin_w
                            x = (j * bin_w * (w - 1) / (size - 1) + px * (w - 1)) if size > 1 else (px + bin_w / 2) * (w - 1)
                            if 0 <= y <= h - 1 and 0 <= x <= w - 1:
                                acc += _lerp_point(f[b, (c * bins_y + sy) * bins_x + sx], y, x)
                    out[r, c, i, j] = acc / (bins_x * bins_y)
    return out


def _region_pooling_cases():
    cases = []
    rng = _rng(7)
    feature = rng.uniform(-1.0, 2.0, (2, 3, 6, 7)).astype(F32)
    boxes = np.array([[0.5, 0.7, 4.6, 3.9], [1.2, 0.3, 2.1, 5.4], [3.3, 2.2, 6.8, 5.9],
                      [4.0, 4.0, 4.3, 4.2], [-0.8, -0.4, 7.9, 6.6]], F32)
    batch = np.array([0, 1, 1, 0, 1], np.int32)
    for version in ("opset3", "opset9"):
        for mode in ("avg", "max"):
            for ratio in (0, 2):
                attrs = {"pooled_h": 2, "pooled_w": 3, "sampling_ratio": ratio, "spatial_scale": 0.9, "mode": mode}
                aligned_modes = ("asymmetric", "half_pixel_for_nn", "half_pixel") if version == "opset9" else ("asymmetric",)
                for aligned in aligned_modes:
                    a = dict(attrs)
                    if version == "opset9":
                        a["aligned_mode"] = aligned
                    expected = _roi_align(feature, boxes, batch, 2, 3, ratio, 0.9, mode, aligned)
                    cases.append(Case(f"detect_roi_align_{version}_{mode}_{aligned}_r{ratio}", "roi_align", version,
                                      [feature, boxes, Const(batch)], [expected.astype(F32)], attrs=a,
                                      note="max pools from 0: bins of negative samples give 0"
                                      if mode == "max" else ""))
    # The first form takes an inverted box as one of extent 1 from its first corner.
    inverted = np.array([[4.0, 4.0, 3.0, 3.5], [2.5, 1.0, 2.0, 0.5]], F32)
    for mode in ("avg", "max"):
        expected = _roi_align(feature, inverted, np.array([1, 0]), 2, 2, 0, 1.0, mode, "asymmetric")
        cases.append(Case(f"detect_roi_align_opset3_inverted_{mode}", "roi_align", "opset3",
                          [feature, inverted, Const(np.array([1, 0], np.int64))], [expected.astype(F32)],
                          attrs={"pooled_h": 2, "pooled_w": 2, "sampling_ratio": 0, "spatial_scale": 1.0,
                                 "mode": mode}))
    # f16: values and arithmetic of the 16-bit form; tolerance of f16 rounding of every step.
    f16_feature = feature.astype(F16)
    f16_boxes = boxes.astype(F16)
    for version, extra in (("opset3", {}), ("opset9", {"aligned_mode": "half_pixel"})):
        expected = _roi_align(f16_feature.astype(np.float64), f16_boxes.astype(np.float64), batch, 2, 3, 2, 0.9,
                              "avg", extra.get("aligned_mode", "asymmetric"))
        cases.append(Case(f"detect_roi_align_{version}_f16", "roi_align", version, [f16_feature, f16_boxes, Const(batch)],
                          [expected.astype(F16)],
                          attrs={"pooled_h": 2, "pooled_w": 3, "sampling_ratio": 2, "spatial_scale": 0.9, "mode": "avg",
                                 **extra}, rtol=1e-2, atol=1e-2,
                          note="f16 computes every step in f16; compared against f64 within f16 rounding"))

    rboxes = np.array([[3.0, 2.5, 4.0, 2.0, 0.0], [3.5, 3.0, 3.2, 2.4, 0.6], [2.0, 4.0, 5.0, 1.5, -1.1],
                       [4.5, 2.0, 2.0, 3.0, 2.5]], F32)
    rbatch = np.array([1, 0, 1, 0], np.int64)
    for clockwise in (False, True):
        for ratio in (0, 2):
            expected = _roi_align_rotated(feature, rboxes, rbatch, 3, 2, ratio, 1.1, clockwise)
            cases.append(Case(f"detect_roi_align_rotated_cw{int(clockwise)}_r{ratio}", "roi_align_rotated", "opset15",
                              [feature, rboxes, Const(rbatch)], [expected.astype(F32)],
                              attrs={"pooled_h": 3, "pooled_w": 2, "sampling_ratio": ratio, "spatial_scale": 1.1,
                                     "clockwise_mode": clockwise}, atol=1e-5))
    expected = _roi_align_rotated(feature.astype(F16), rboxes.astype(F16), rbatch, 3, 2, 2, 1.1, False)
    cases.append(Case("detect_roi_align_rotated_f16", "roi_align_rotated", "opset15",
                      [feature.astype(F16), rboxes.astype(F16), Const(rbatch)], [expected.astype(F16)],
                      attrs={"pooled_h": 3, "pooled_w": 2, "sampling_ratio": 2, "spatial_scale": 1.1,
                             "clockwise_mode": False}, rtol=1e-2, atol=1e-2, note="f16 output rounding"))

    pboxes = np.array([[0, 0.2, 0.6, 5.3, 4.2], [1, 2.2, 1.1, 3.3, 7.7], [1, 4.1, 3.2, 4.1, 3.2],
                       [0, -3.0, -2.2, 1.3, 1.4]], F32)
    for ph, pw in ((2, 2), (3, 4)):
        expected = _roi_pool_max(feature, pboxes, ph, pw, 1.0)
        cases.append(Case(f"detect_roi_pooling_max_{ph}x{pw}", "roi_pooling", "opset2", [feature, pboxes],
                          [expected.astype(F32)],
                          attrs={"output_size": [ph, pw], "pooled_h": ph, "pooled_w": pw, "spatial_scale": 1.0,
                                 "method": "max"}))
    expected = _roi_pool_max(feature, pboxes, 2, 3, 0.55)
    cases.append(Case("detect_roi_pooling_max_scaled", "roi_pooling", "opset2", [feature, pboxes], [expected.astype(F32)],
                      attrs={"output_size": [2, 3], "pooled_h": 2, "pooled_w": 3, "spatial_scale": 0.55,
                             "method": "max"}))
    nboxes = np.array([[0, 0.1, 0.2, 0.7, 0.9], [1, 0.0, 0.0, 1.0, 1.0], [1, 0.45, 0.3, 0.55, 0.35],
                       [0, 0.8, 0.5, 1.3, 0.9]], F32)
    for ph, pw in ((2, 3), (1, 1), (3, 2)):
        expected = _roi_pool_bilinear(feature, nboxes, ph, pw)
        cases.append(Case(f"detect_roi_pooling_bilinear_{ph}x{pw}", "roi_pooling", "opset2", [feature, nboxes],
                          [expected.astype(F32)],
                          attrs={"output_size": [ph, pw], "pooled_h": ph, "pooled_w": pw, "spatial_scale": 1.0,
                                 "method": "bilinear"}))
    expected = _roi_pool_max(feature.astype(F16), pboxes.astype(F16), 2, 2, 1.0)
    cases.append(Case("detect_roi_pooling_max_f16", "roi_pooling", "opset2", [feature.astype(F16), pboxes.astype(F16)],
                      [expected.astype(F16)],
                      attrs={"output_size": [2, 2], "pooled_h": 2, "pooled_w": 2, "spatial_scale": 1.0,
                             "method": "max"}))

    group, out_c = 2, 3
    gfeature = rng.uniform(-1.0, 1.0, (2, out_c * group * group, 8, 9)).astype(F32)
    gboxes = np.array([[0, 1.2, 0.6, 6.7, 5.2], [1, 0.0, 2.0, 8.0, 7.0], [1, 3.0, 3.0, 3.4, 3.2],
                       [0, -2.0, -1.0, 2.0, 3.0]], F32)
    for scale in (1.0, 0.5):
        expected = _psroi_average(gfeature, gboxes, out_c, group, scale)
        cases.append(Case(f"detect_psroi_pooling_average_s{int(scale * 10)}", "psroi_pooling", "opset1",
                          [gfeature, gboxes], [expected.astype(F32)],
                          attrs={"output_dim": out_c, "group_size": group, "spatial_scale": scale, "mode": "average",
                                 "spatial_bins_x": 1, "spatial_bins_y": 1}))
    bins_x, bins_y = 2, 3
    bfeature = rng.uniform(-1.0, 1.0, (2, out_c * bins_x * bins_y, 6, 5)).astype(F32)
    bboxes = np.array([[0, 0.1, 0.2, 0.8, 0.9], [1, 0.0, 0.0, 1.0, 1.0], [1, 0.3, 0.5, 0.4, 0.6]], F32)
    for size in (3, 1):
        expected = _psroi_bilinear(bfeature, bboxes, out_c, size, 1.0, bins_x, bins_y)
        cases.append(Case(f"detect_psroi_pooling_bilinear_g{size}", "psroi_pooling", "opset1", [bfeature, bboxes],
                          [expected.astype(F32)],
                          attrs={"output_dim": out_c, "group_size": size, "spatial_scale": 1.0, "mode": "bilinear",
                                 "spatial_bins_x": bins_x, "spatial_bins_y": bins_y}))
    expected = _psroi_bilinear(bfeature.astype(F16), bboxes.astype(F16), out_c, 3, 1.0, bins_x, bins_y)
    cases.append(Case("detect_psroi_pooling_bilinear_f16", "psroi_pooling", "opset1",
                      [bfeature.astype(F16), bboxes.astype(F16)], [expected.astype(F16)],
                      attrs={"output_dim": out_c, "group_size": 3, "spatial_scale": 1.0, "mode": "bilinear",
                             "spatial_bins_x": bins_x, "spatial_bins_y": bins_y}, rtol=1e-2, atol=1e-2,
                      note="f16 output rounding"))
    expected = _roi_pool_bilinear(feature.astype(F16), nboxes.astype(F16), 2, 3)
    cases.append(Case("detect_roi_pooling_bilinear_f16", "roi_pooling", "opset2",
                      [feature.astype(F16), nboxes.astype(F16)], [expected.astype(F16)],
                      attrs={"output_size": [2, 3], "pooled_h": 2, "pooled_w": 3, "spatial_scale": 1.0,
                             "method": "bilinear"}, rtol=1e-2, atol=1e-2, note="f16 output rounding"))
    expected = _psroi_average(gfeature.astype(F16), gboxes.astype(F16), out_c, group, 1.0)
    cases.append(Case("detect_psroi_pooling_average_f16", "psroi_pooling", "opset1",
                      [gfeature.astype(F16), gboxes.astype(F16)], [expected.astype(F16)],
                      attrs={"output_dim": out_c, "group_size": group, "spatial_scale": 1.0, "mode": "average",
                             "spatial_bins_x": 1, "spatial_bins_y": 1}, rtol=1e-2, atol=1e-2,
                      note="f16 output rounding"))
    return cases




# ---------------------------------------------------------------- box suppression helpers


def _corner_box(v, encoding):
    """(x_min, y_min, x_max, y_max) of a box given as y1, x1, y2, x2 (corner, either order) or as
    x centre, y centre, width, height (center)."""
    v = [float(t) for t in v]
    if encoding == "corner":
        y1, x1, y2, x2 = v
    else:
        x1, x2 = v[0] - v[2] / 2, v[0] + v[2] / 2
        y1, y2 = v[1] - v[3] / 2, v[1] + v[3] / 2
    return min(x1, x2), min(y1, y2), max(x1, x2), max(y1, y2)


def _iou(a, b, encoding):
    ax1, ay1, ax2, ay2 = _corner_box(a, encoding)
    bx1, by1, bx2, by2 = _corner_box(b, encoding)
    area_a, area_b = (ax2 - ax1) * (ay2 - ay1), (bx2 - bx1) * (by2 - by1)
    if area_a <= 0 or area_b <= 0:
        return 0.0
    w, h = min(ax2, bx2) - max(ax1, bx1), min(ay2, by2) - max(ay1, by1)
    if w <= 0 or h <= 0:
        return 0.0
    inter = w * h
    return inter / (area_a + area_b - inter)


def _rotated_iou(a, b, clockwise):
    """Overlap of two rotated rectangles (centre, size, angle in radians) by OpenCV's rectangle
    intersection; OpenCV turns its angles clockwise in image coordinates."""
    import cv2
    sign = 1.0 if clockwise else -1.0
    ra = ((float(a[0]), float(a[1])), (float(a[2]), float(a[3])), sign * math.degrees(float(a[4])))
    rb = ((float(b[0]), float(b[1])), (float(b[2]), float(b[3])), sign * math.degrees(float(b[4])))
    kind, points = cv2.rotatedRectangleIntersection(ra, rb)
    if kind == cv2.INTERSECT_NONE or points is None or len(points) < 3:
        return 0.0
    inter = cv2.contourArea(cv2.convexHull(points))
    area_a, area_b = float(a[2] * a[3]), float(b[2] * b[3])
    return inter / (area_a + area_b - inter)


def _suppress(boxes, scores, max_per_class, iou_threshold, score_threshold, overlap, sigma=0.0):
    """Greedy suppression per batch and class; returns (batch, class, box, score) in grouped order.
    Hard: a candidate overlapping a kept box by more than the threshold is dropped. Soft (sigma >
    0): every remaining score decays by exp(-0.5 iou^2 / sigma), scores at or below the score
    threshold drop out."""
    selected = []
    batches, classes, count = scores.shape
    for b in range(batches):
        for c in range(classes):
            cand = [(int(i), float(scores[b, c, i])) for i in range(count) if scores[b, c, i] > score_threshold]
            kept = []
            if sigma <= 0:
                cand.sort(key=lambda t: -t[1])
                for i, s in cand:
                    if len(kept) >= min(max_per_class, count):
                        break
                    if all(overlap(boxes[b, i], boxes[b, j]) <= iou_threshold for j in kept):
                        kept.append(i)
                        selected.append((b, c, i, s))
            else:
                while cand and len(kept) < min(max_per_class, count):
                    best = max(range(len(cand)), key=lambda k: (cand[k][1], -k))
                    i, s = cand.pop(best)
                    kept.append(i)
                    selected.append((b, c, i, s))
                    cand = [(k, t * math.exp(-0.5 * overlap(boxes[b, k], boxes[b, i]) ** 2 / sigma)) for k, t in cand]
                    cand = [(k, t) for k, t in cand if t > score_threshold]
    return selected


def _nms_boxes(rng, batches, count, encoding):
    centres = rng.uniform(0.0, 10.0, (batches, count, 2))
    sizes = rng.uniform(1.5, 4.0, (batches, count, 2))
    # A few near copies so that suppression has work to do.
    centres[:, 1::3] = centres[:, 0::3][:, : centres[:, 1::3].shape[1]] + rng.uniform(-0.4, 0.4, centres[:, 1::3].shape)
    if encoding == "center":
        return np.concatenate([centres, sizes], axis=2).astype(F32)
    y1, x1 = centres[..., 1] - sizes[..., 1] / 2, centres[..., 0] - sizes[..., 0] / 2
    y2, x2 = y1 + sizes[..., 1], x1 + sizes[..., 0]
    # Some boxes have their corners the other way round.
    flip = rng.uniform(size=y1.shape) < 0.3
    y1, y2 = np.where(flip, y2, y1), np.where(flip, y1, y2)
    return np.stack([y1, x1, y2, x2], axis=2).astype(F32)


def _padded_indices(selected, rows, dtype):
    out = np.full((max(rows, len(selected)), 3), -1, dtype)
    for k, (b, c, i, _) in enumerate(selected):
        out[k] = (b, c, i)
    return out


def _suppression_cases():
    cases = []
    rng = _rng(11)
    batches, classes, count = 2, 3, 9
    for encoding in ("corner", "center"):
        boxes = _nms_boxes(rng, batches, count, encoding)
        scores = rng.uniform(0.0, 1.0, (batches, classes, count)).astype(F32)
        iou = lambda a, b: _iou(a, b, encoding)
        for max_count, iou_thr, score_thr in ((4, 0.3, 0.2), (20, 0.5, 0.0), (0, 0.5, 0.0)):
            hard = _suppress(boxes, scores, max_count, iou_thr, score_thr, iou)
            for descending in (False, True):
                order = sorted(hard, key=lambda t: -t[3]) if descending else hard
                rows = batches * classes * min(max_count, count)
                consts = [Const(np.array(max_count, np.int64)), Const(np.array(iou_thr, F32)),
                          Const(np.array(score_thr, F32))]
                tag = f"{encoding}_k{max_count}_d{int(descending)}"
                base = {"box_encoding": encoding, "sort_result_descending": descending}
                cases.append(Case(f"detect_nms_opset1_{tag}", "non_max_suppression", "opset1",
                                  [boxes, scores] + consts, [_padded_indices(order, rows, np.int64)], attrs=base,
                                  note="rows padded with -1 to batches x classes x min(boxes, count)"))
                for version in ("opset3", "opset4"):
                    for index_type, dtype in (("i64", np.int64), ("i32", np.int32)):
                        cases.append(Case(f"detect_nms_{version}_{tag}_{index_type}", "non_max_suppression", version,
                                          [boxes, scores] + consts, [_padded_indices(order, rows, dtype)],
                                          attrs={**base, "output_type": index_type},
                                          note="rows padded with -1 to batches x classes x min(boxes, count)"))
                for version in ("opset5", "opset9"):
                    for sigma in (0.0, 0.4):
                        chosen = hard if sigma == 0 else _suppress(boxes, scores, max_count, iou_thr, score_thr, iou, sigma)
                        if descending:
                            chosen = sorted(chosen, key=lambda t: -t[3])
                        for index_type, dtype in (("i64", np.int64), ("i32", np.int32)):
                            indices = _padded_indices(chosen, 0, dtype)
                            selected_scores = np.array([[b, c, s] for b, c, _, s in chosen], F32).reshape(-1, 3)
                            cases.append(Case(
                                f"detect_nms_{version}_{tag}_s{int(sigma * 10)}_{index_type}", "non_max_suppression",
                                version, [boxes, scores] + consts + [Const(np.array(sigma, F32))],
                                [indices, selected_scores, np.array([len(chosen)], dtype)],
                                attrs={**base, "output_type": index_type},
                                note="exactly the selections, no padding"))
    # f16 boxes and scores (scores distinct in f16); selected scores come out as f32.
    boxes16 = _nms_boxes(rng, batches, count, "corner").astype(F16)
    scores16 = (rng.permutation(batches * classes * count).reshape(batches, classes, count) / 64.0).astype(F16)
    iou16 = lambda a, b: _iou(a, b, "corner")
    chosen = _suppress(boxes16.astype(np.float64), scores16.astype(np.float64), 4, 0.4, 0.1, iou16)
    consts16 = [Const(np.array(4, np.int64)), Const(np.array(0.4, F32)), Const(np.array(0.1, F32))]
    cases.append(Case("detect_nms_opset4_f16", "non_max_suppression", "opset4", [boxes16, scores16] + consts16,
                      [_padded_indices(chosen, batches * classes * 4, np.int64)],
                      attrs={"box_encoding": "corner", "sort_result_descending": False, "output_type": "i64"},
                      note="rows padded with -1 to batches x classes x min(boxes, count)"))
    cases.append(Case("detect_nms_opset9_f16", "non_max_suppression", "opset9",
                      [boxes16, scores16] + consts16 + [Const(np.array(0.0, F32))],
                      [_padded_indices(chosen, 0, np.int64),
                       np.array([[b, c, s_] for b, c, _, s_ in chosen], F32).reshape(-1, 3),
                       np.array([len(chosen)], np.int64)],
                      attrs={"box_encoding": "corner", "sort_result_descending": False, "output_type": "i64"}))
    # The count and the thresholds as run-time inputs, the soft-suppression parameter left out.
    boxes = _nms_boxes(rng, 1, 7, "corner")
    scores = rng.uniform(0.0, 1.0, (1, 2, 7)).astype(F32)
    chosen = _suppress(boxes, scores, 3, 0.4, 0.1, lambda a, b: _iou(a, b, "corner"))
    cases.append(Case("detect_nms_opset5_runtime_thresholds", "non_max_suppression", "opset5",
                      [boxes, scores, np.array(3, np.int64), np.array(0.4, F32), np.array(0.1, F32)],
                      [_padded_indices(chosen, 0, np.int64),
                       np.array([[b, c, s] for b, c, _, s in chosen], F32).reshape(-1, 3),
                       np.array([len(chosen)], np.int64)],
                      attrs={"box_encoding": "corner", "sort_result_descending": False, "output_type": "i64"}, refused_on={"ACC": "without an upper bound"},
               note='ACC sizes its graph arguments when it compiles: an output whose length comes from run-time values has no upper bound'))

    # Rotated boxes: centre, size, angle.
    rboxes = np.concatenate([rng.uniform(0, 8, (2, 8, 2)), rng.uniform(1.0, 4.0, (2, 8, 2)),
                             rng.uniform(-1.5, 1.5, (2, 8, 1))], axis=2).astype(F32)
    rboxes[:, 1::2, :2] = rboxes[:, 0::2, :2] + rng.uniform(-0.5, 0.5, (2, 4, 2)).astype(F32)
    rscores = rng.uniform(0.0, 1.0, (2, 2, 8)).astype(F32)
    for clockwise in (True, False):
        for descending in (False, True):
            chosen = _suppress(rboxes, rscores, 5, 0.3, 0.05, lambda a, b: _rotated_iou(a, b, clockwise))
            if descending:
                chosen = sorted(chosen, key=lambda t: -t[3])
            cases.append(Case(f"detect_nms_rotated_cw{int(clockwise)}_d{int(descending)}", "nms_rotated", "opset13",
                              [rboxes, rscores, Const(np.array(5, np.int64)), Const(np.array(0.3, F32)),
                               Const(np.array(0.05, F32))],
                              [_padded_indices(chosen, 0, np.int64),
                               np.array([[b, c, s] for b, c, _, s in chosen], F32).reshape(-1, 3),
                               np.array([len(chosen)], np.int64)],
                              attrs={"sort_result_descending": descending, "output_type": "i64",
                                     "clockwise": clockwise}))
    return cases


# ---------------------------------------------------------------- anchor boxes


def _prior_box(layer, image, min_sizes=(), max_sizes=(), aspect_ratios=(), densities=(), fixed_ratios=(),
               fixed_sizes=(), clip=False, flip=False, step=0.0, offset=0.0, variances=(), scale_all_sizes=True,
               max_before_ratios=True):
    """Anchor boxes of a grid of layer cells over an image: per position the fixed-size density
    grids, then per min size its square box, the box of side sqrt(min * max) and the ratio boxes,
    normalised by the image size; then a row of variances."""
    h, w = int(layer[0]), int(layer[1])
    ih, iw = float(image[0]), float(image[1])
    ratios = [1.0]
    for r in aspect_ratios:
        if any(abs(r - e) < 1e-6 for e in ratios):
            continue
        ratios.append(r)
        if flip:
            ratios.append(1.0 / r)
    sizes = list(min_sizes)
    s = step
    if not scale_all_sizes:
        s = ih / h if s == -1 else s * ih
        sizes = [m * ih for m in sizes]
    step_x, step_y = (iw / w, ih / h) if s == 0 else (s, s)
    boxes = []
    for row in range(h):
        for col in range(w):
            if s == 0:
                cx, cy = (col + 0.5) * step_x, (row + 0.5) * step_y
            else:
                cx, cy = (offset + col) * s, (offset + row) * s

            def grid(f, d, hw, hh):
                hu = float(int(f) >> 1)
                shift = int(f / d)
                for gy in range(d):
                    for gx in range(d):
                        x = gx * shift + (cx - hu + shift * 0.5)
                        y = gy * shift + (cy - hu + shift * 0.5)
                        boxes.append([max((x - hw) / iw, 0), max((y - hh) / ih, 0), min((x + hw) / iw, 1),
                                      min((y + hh) / ih, 1)])

            for j, f in enumerate(fixed_sizes):
                d = int(densities[j])
                if not fixed_ratios:
                    if densities:
                        grid(f, d, int(f) * 0.5, int(f) * 0.5)
                    for r in ratios:
                        if abs(r - 1) >= 1e-6:
                            grid(f, d, f * 0.5 * math.sqrt(r), f * 0.5 / math.sqrt(r))
                else:
                    for r in fixed_ratios:
                        grid(f, d, f * 0.5 * math.sqrt(r), f * 0.5 / math.sqrt(r))
            for i, m in enumerate(sizes):
                square = [[(cx - m / 2) / iw, (cy - m / 2) / ih, (cx + m / 2) / iw, (cy + m / 2) / ih]]
                big = []
                if i < len(max_sizes):
                    v = math.sqrt(m * max_sizes[i]) / 2
                    big = [[(cx - v) / iw, (cy - v) / ih, (cx + v) / iw, (cy + v) / ih]]
                turned = []
                if scale_all_sizes or i == len(sizes) - 1:
                    b = m if scale_all_sizes else sizes[0]
                    for r in ratios:
                        if abs(r - 1) >= 1e-6:
                            hw, hh = b * 0.5 * math.sqrt(r), b * 0.5 / math.sqrt(r)
                            turned.append([(cx - hw) / iw, (cy - hh) / ih, (cx + hw) / iw, (cy + hh) / ih])
                boxes += square + (big + turned if max_before_ratios else turned + big)
    first = np.array(boxes, np.float64).reshape(-1)
    if clip:
        first = np.clip(first, 0.0, 1.0)
    var = list(variances) or [0.1]
    second = np.tile(np.array(var * (4 if len(var) == 1 else 1), np.float64), len(boxes))
    return np.stack([first, second]).astype(F32)


def _prior_box_clustered(layer, image, widths, heights, clip=True, step_w=0.0, step_h=0.0, step=0.0, offset=0.0,
                         variances=()):
    h, w = int(layer[0]), int(layer[1])
    ih, iw = float(image[0]), float(image[1])
    sx = step_w or step
    sy = step_h or step
    if sx == 0 and sy == 0:
        sx, sy = iw / w, ih / h
    boxes = []
    for row in range(h):
        for col in range(w):
            cx, cy = (col + offset) * sx, (row + offset) * sy
            for bw, bh in zip(widths, heights):
                boxes.append([(cx - bw / 2) / iw, (cy - bh / 2) / ih, (cx + bw / 2) / iw, (cy + bh / 2) / ih])
    first = np.array(boxes, np.float64).reshape(-1)
    if clip:
        first = np.clip(first, 0.0, 1.0)
    var = list(variances) or [0.1]
    second = np.tile(np.array(var * (4 if len(var) == 1 else 1), np.float64), len(boxes))
    return np.stack([first, second]).astype(F32)


def _anchor_cases():
    cases = []
    keys = {"min_sizes": "min_size", "max_sizes": "max_size", "aspect_ratios": "aspect_ratio",
            "densities": "density", "fixed_ratios": "fixed_ratio", "fixed_sizes": "fixed_size", "clip": "clip",
            "flip": "flip", "step": "step", "offset": "offset", "variances": "variance",
            "scale_all_sizes": "scale_all_sizes", "max_before_ratios": "min_max_aspect_ratios_order"}
    configs = [
        ("sizes_ratios", [3, 4], [24, 32],
         dict(min_sizes=[2.0, 5.0], max_sizes=[4.0, 9.0], aspect_ratios=[2.0, 3.0], flip=True, offset=0.5,
              variances=[0.1, 0.1, 0.2, 0.2])),
        ("clip_step", [2, 3], [20, 30],
         dict(min_sizes=[8.0], aspect_ratios=[0.5], flip=False, clip=True, step=9.0, offset=0.25,
              variances=[0.2])),
        ("image_fractions", [2, 2], [40, 40],
         dict(min_sizes=[0.2, 0.45], aspect_ratios=[2.0], flip=True, step=0.3, offset=0.5, scale_all_sizes=False)),
        ("fixed_density", [2, 2], [16, 16], dict(fixed_sizes=[4.0], densities=[2.0], offset=0.5)),
        ("fixed_ratio_density", [2, 3], [18, 27],
         dict(fixed_sizes=[6.0], densities=[3.0], fixed_ratios=[1.0, 2.0], aspect_ratios=[2.0], offset=0.5,
              variances=[0.1, 0.1, 0.2, 0.2])),
    ]
    for version in ("opset1", "opset8"):
        for tag, layer, image, cfg in configs:
            expected = _prior_box(layer, image, **cfg)
            attrs = {keys[k]: (float(v) if k in ("step", "offset") else v) for k, v in cfg.items()}
            cases.append(Case(f"detect_prior_box_{version}_{tag}", "prior_box", version,
                              [Const(np.array(layer, np.int64)), Const(np.array(image, np.int64))], [expected],
                              attrs=attrs))
    # The later form's order flag: the ratio boxes before the max box.
    cfg = dict(min_sizes=[2.0, 5.0], max_sizes=[4.0, 9.0], aspect_ratios=[2.0], flip=True, offset=0.5)
    cases.append(Case("detect_prior_box_opset8_ratios_before_max", "prior_box", "opset8",
                      [Const(np.array([3, 2], np.int32)), Const(np.array([30, 20], np.int32))],
                      [_prior_box([3, 2], [30, 20], max_before_ratios=False, **cfg)],
                      attrs={**{keys[k]: v for k, v in cfg.items()}, "min_max_aspect_ratios_order": False}))
    # Sizes as model inputs: the output's shape is known only when the model runs.
    cases.append(Case("detect_prior_box_opset1_runtime_sizes", "prior_box", "opset1",
                      [np.array([2, 3], np.int32), np.array([16, 24], np.int32)],
                      [_prior_box([2, 3], [16, 24], min_sizes=[3.0], aspect_ratios=[2.0], flip=True)],
                      attrs={"min_size": [3.0], "aspect_ratio": [2.0], "flip": True}, refused_on={"ACC": "without an upper bound"},
               note='ACC sizes its graph arguments when it compiles: an output whose length comes from run-time values has no upper bound'))

    for tag, layer, image, cfg in (
            ("derived_step", [2, 3], [20, 30], dict(widths=[4.0, 9.0, 2.5], heights=[6.0, 3.0, 2.5], offset=0.5,
                                                    variances=[0.1, 0.1, 0.2, 0.2])),
            ("own_steps_noclip", [3, 2], [24, 16], dict(widths=[5.0, 3.0], heights=[3.0, 7.0], step_w=7.0,
                                                         step_h=6.0, offset=0.5, clip=False)),
            ("common_step", [2, 2], [10, 10], dict(widths=[3.0], heights=[4.0], step=4.0, offset=0.3,
                                                    variances=[0.2]))):
        attrs = {"width": cfg["widths"], "height": cfg["heights"], "clip": cfg.get("clip", True),
                 "step_w": cfg.get("step_w", 0.0), "step_h": cfg.get("step_h", 0.0), "step": cfg.get("step", 0.0),
                 "offset": cfg["offset"]}
        if "variances" in cfg:
            attrs["variance"] = cfg["variances"]
        cases.append(Case(f"detect_prior_box_clustered_{tag}", "prior_box_clustered", "opset1",
                          [Const(np.array(layer, np.int64)), Const(np.array(image, np.int64))],
                          [_prior_box_clustered(layer, image, **cfg)], attrs=attrs))
    cases.append(Case("detect_prior_box_clustered_runtime_sizes", "prior_box_clustered", "opset1",
                      [np.array([3, 2], np.int64), np.array([30, 20], np.int64)],
                      [_prior_box_clustered([3, 2], [30, 20], [4.0, 6.0], [5.0, 2.0], offset=0.5)],
                      attrs={"width": [4.0, 6.0], "height": [5.0, 2.0], "offset": 0.5}, refused_on={"ACC": "without an upper bound"},
               note='ACC sizes its graph arguments when it compiles: an output whose length comes from run-time values has no upper bound'))
    return cases


# ---------------------------------------------------------------- two-stage detector box stages


def _prior_grid(priors, feature_shape, image_shape, flatten, h=0, w=0, stride_x=0.0, stride_y=0.0):
    """Every prior shifted to the centre of every cell of the feature map's grid."""
    height, width = feature_shape[2], feature_shape[3]
    sx = stride_x or image_shape[3] / (w or width)
    sy = stride_y or image_shape[2] / (h or height)
    ys, xs = np.meshgrid((np.arange(height) + 0.5) * sy, (np.arange(width) + 0.5) * sx, indexing="ij")
    shift = np.stack([xs, ys, xs, ys], axis=-1)[:, :, None, :]
    out = priors.astype(np.float64)[None, None, :, :] + shift
    return (out.reshape(-1, 4) if flatten else out).astype(priors.dtype)


def _top_rois(boxes, probs, count):
    order = np.argsort(-probs.astype(np.float64), kind="stable")[:count]
    out = np.zeros((count, 4), boxes.dtype)
    out[: len(order)] = boxes[order]
    return out


def _pyramid_pool(rois, levels, scales, size, ratio, aligned):
    """Each box pooled from the level its size picks: floor(2 + log2(sqrt(area) / 224)), area in
    whole pixels, clamped to the levels; box-aligned averaging of bilinear samples there."""
    out = np.zeros((rois.shape[0], levels[0].shape[1], size, size))
    offset = 0.5 if aligned else 0.0
    for r, box in enumerate(rois.astype(np.float64)):
        area = (box[2] - box[0] + 1) * (box[3] - box[1] + 1)
        level = min(max(int(math.floor(2 + math.log2(math.sqrt(area) / 224 + 1e-6))), 0), len(levels) - 1)
        scale = 1.0 / scales[level]
        x1, y1, x2, y2 = [v * scale - offset for v in box]
        bw, bh = x2 - x1, y2 - y1
        if not aligned:
            bw, bh = max(bw, 1.0), max(bh, 1.0)
        sx = ratio if ratio > 0 else int(math.ceil(bw / size))
        sy = ratio if ratio > 0 else int(math.ceil(bh / size))
        f = levels[level][0].astype(np.float64)
        for c in range(f.shape[0]):
            for i in range(size):
                for j in range(size):
                    vals = [_bilinear(f[c], y1 + i * bh / size + (iy + 0.5) * bh / size / sy,
                                      x1 + j * bw / size + (ix + 0.5) * bw / size / sx)
                            for iy in range(sy) for ix in range(sx)]
                    out[r, c, i, j] = sum(vals) / max(sx * sy, 1)
    return out


def _detectron_cases():
    cases = []
    rng = _rng(23)
    priors = np.array([[-8, -8, 8, 8], [-16, -4, 16, 4], [-3.5, -9, 3.5, 9]], F32)
    for flatten in (False, True):
        for tag, extra in (("derived", {}), ("strides", {"stride_x": 6.0, "stride_y": 5.0})):
            feature = rng.uniform(size=(1, 2, 3, 4)).astype(F32)
            image = rng.uniform(size=(1, 3, 24, 40)).astype(F32)
            attrs = {"flatten": flatten, "h": 0, "w": 0, "stride_x": extra.get("stride_x", 0.0),
                     "stride_y": extra.get("stride_y", 0.0)}
            cases.append(Case(f"detect_prior_grid_{tag}_f{int(flatten)}", "detectron_prior_grid_generator", "opset6",
                              [priors, feature, image],
                              [_prior_grid(priors, feature.shape, image.shape, flatten, **extra)], attrs=attrs))
    feature = rng.uniform(size=(1, 2, 3, 4)).astype(F16)
    image = rng.uniform(size=(1, 3, 24, 40)).astype(F16)
    cases.append(Case("detect_prior_grid_f16", "detectron_prior_grid_generator", "opset6",
                      [priors.astype(F16), feature, image],
                      [_prior_grid(priors.astype(F16), feature.shape, image.shape, True)],
                      attrs={"flatten": True, "h": 0, "w": 0, "stride_x": 0.0, "stride_y": 0.0}))

    boxes = rng.uniform(0, 50, (9, 4)).astype(F32)
    probs = rng.uniform(size=9).astype(F32)
    for count in (4, 9):
        cases.append(Case(f"detect_topk_rois_{count}", "detectron_topk_rois", "opset6", [boxes, probs],
                          [_top_rois(boxes, probs, count)], attrs={"max_rois": count}))
    cases.append(Case("detect_topk_rois_more_than_boxes", "detectron_topk_rois", "opset6", [boxes, probs],
                      [_top_rois(boxes, probs, 12)], attrs={"max_rois": 12},
                      note="rows beyond the number of boxes are 0"))
    # Pyramid pooling: levels 0..3 of strides 4, 8, 16, 32; boxes of about 40, 100, 250 and 600
    # pixels go to levels 0 (clamped), 1, 2 and 3.
    scales_ = [4, 8, 16, 32]
    levels = [rng.uniform(-1, 1, (1, 3, 160 // s_, 192 // s_)).astype(F32) for s_ in scales_]
    rois = np.array([[10, 12, 50, 48], [20, 30, 118, 132], [5, 8, 250, 260], [0, 0, 600, 620],
                     [60, 40, 95, 90], [100, 20, 180, 160]], F32)
    for aligned in (False, True):
        for ratio in (0, 2):
            pooled = _pyramid_pool(rois, levels, scales_, 3, ratio, aligned)
            cases.append(Case(f"detect_roi_feature_extractor_a{int(aligned)}_r{ratio}", "detectron_roi_feature_extractor",
                              "opset6", [rois] + levels, [pooled.astype(F32), rois],
                              attrs={"output_size": 3, "sampling_ratio": ratio, "pyramid_scales": scales_,
                                     "aligned": aligned}, atol=1e-5))
    levels16 = [lv.astype(F16) for lv in levels]
    pooled = _pyramid_pool(rois.astype(F16), levels16, scales_, 2, 2, True)
    cases.append(Case("detect_roi_feature_extractor_f16", "detectron_roi_feature_extractor", "opset6",
                      [rois.astype(F16)] + levels16, [pooled.astype(F16), rois.astype(F16)],
                      attrs={"output_size": 2, "sampling_ratio": 2, "pyramid_scales": scales_, "aligned": True},
                      rtol=1e-2, atol=1e-2, note="f16 output rounding"))
    cases.append(Case("detect_topk_rois_f16", "detectron_topk_rois", "opset6", [boxes.astype(F16), probs.astype(F16)],
                      [_top_rois(boxes.astype(F16), probs.astype(F16), 5)], attrs={"max_rois": 5}))
    return cases


# ---------------------------------------------------------------- region proposals


def _proposal(scores, deltas, info, base_size, pre_nms, post_nms, nms_thresh, stride, min_size, ratios, scales,
              clip_before=True, clip_after=False, normalize=False, size_scale=1.0, coord_scale=1.0):
    """Region proposals with whole-pixel boxes (x2 - x1 + 1 wide): anchors (ratio-major, rounded
    ratio sizes) shifted to every cell, adjusted by the deltas, clipped, scored by the foreground
    half of the scores (0 below the smallest size), the best pre_nms by score through greedy
    suppression (overlap above the threshold drops), post_nms rows per image; missing rows are
    (-1, 0, 0, 0, 0) with score 0."""
    n, two_a, h, w = scores.shape
    a = two_a // 2
    anchors = []
    centre = 0.5 * (base_size - 1)
    for r in ratios:
        rw = np.round(np.sqrt(base_size * base_size / r))
        rh = np.round(rw * r)
        for sc in scales:
            hw, hh = 0.5 * (rw * sc - 1), 0.5 * (rh * sc - 1)
            anchors.append([centre - hw, centre - hh, centre + hw, centre + hh])
    anchors = np.array(anchors)
    img_h, img_w = float(info[0]), float(info[1])
    min_h = min_size * float(info[2])
    min_w = min_size * float(info[3] if len(info) == 4 else info[2])
    rois = np.zeros((n, post_nms, 5))
    probs = np.zeros((n, post_nms))
    for b in range(n):
        ys, xs = np.meshgrid(np.arange(h) * stride, np.arange(w) * stride, indexing="ij")
        # Order: cell row, cell column, anchor.
        shifted = anchors[None, None] + np.stack([xs, ys, xs, ys], -1)[:, :, None, :]
        d = deltas[b].astype(np.float64).reshape(a, 4, h, w).transpose(2, 3, 0, 1)
        bw = shifted[..., 2] - shifted[..., 0] + 1
        bh = shifted[..., 3] - shifted[..., 1] + 1
        cx, cy = shifted[..., 0] + 0.5 * bw, shifted[..., 1] + 0.5 * bh
        px, py = d[..., 0] / coord_scale * bw + cx, d[..., 1] / coord_scale * bh + cy
        pw, ph = np.exp(d[..., 2] / size_scale) * bw, np.exp(d[..., 3] / size_scale) * bh
        box = np.stack([px - 0.5 * pw, py - 0.5 * ph, px + 0.5 * pw, py + 0.5 * ph], -1).reshape(-1, 4)
        if clip_before:
            box[:, 0::2] = np.clip(box[:, 0::2], 0, img_w - 1)
            box[:, 1::2] = np.clip(box[:, 1::2], 0, img_h - 1)
        fg = scores[b, a:].astype(np.float64).transpose(1, 2, 0).reshape(-1)
        big = ((box[:, 2] - box[:, 0] + 1) >= min_w) & ((box[:, 3] - box[:, 1] + 1) >= min_h)
        fg = np.where(big, fg, 0.0)
        order = np.argsort(-fg, kind="stable")[:pre_nms]
        kept = []
        for i in order:
            if len(kept) >= post_nms:
                break
            ok = True
            for j in kept:
                iw = max(0.0, min(box[i, 2], box[j, 2]) - max(box[i, 0], box[j, 0]) + 1)
                ih = max(0.0, min(box[i, 3], box[j, 3]) - max(box[i, 1], box[j, 1]) + 1)
                inter = iw * ih
                area_i = (box[i, 2] - box[i, 0] + 1) * (box[i, 3] - box[i, 1] + 1)
                area_j = (box[j, 2] - box[j, 0] + 1) * (box[j, 3] - box[j, 1] + 1)
                if inter / (area_i + area_j - inter) > nms_thresh:
                    ok = False
                    break
            if ok:
                kept.append(i)
        rois[b, :, 0] = -1
        for r, i in enumerate(kept):
            x = box[i].copy()
            if clip_after:
                x[0::2] = np.clip(x[0::2], 0, img_w)
                x[1::2] = np.clip(x[1::2], 0, img_h)
            if normalize:
                x[0::2] /= img_w
                x[1::2] /= img_h
            rois[b, r] = [b, *x]
            probs[b, r] = fg[i]
    return rois.reshape(-1, 5).astype(scores.dtype), probs.reshape(-1).astype(scores.dtype)


def _proposal_cases():
    cases = []
    rng = _rng(31)
    ratios, scales = [0.5, 1.0, 2.0], [2.0, 4.0]
    a = len(ratios) * len(scales)
    n, h, w = 2, 4, 5
    scores = rng.uniform(0, 1, (n, 2 * a, h, w)).astype(F32)
    deltas = rng.uniform(-0.3, 0.3, (n, 4 * a, h, w)).astype(F32)
    info = np.array([64, 80, 1.0], F32)
    configs = [
        ("default", dict(pre_nms=60, post_nms=12, nms_thresh=0.6), {}),
        ("padded", dict(pre_nms=10, post_nms=16, nms_thresh=0.5), {}),
        ("clip_after_normalize", dict(pre_nms=80, post_nms=10, nms_thresh=0.7),
         dict(clip_before=False, clip_after=True, normalize=True)),
        ("scaled_deltas", dict(pre_nms=50, post_nms=8, nms_thresh=0.7), dict(size_scale=2.0, coord_scale=4.0)),
    ]
    for version in ("opset1", "opset4"):
        for tag, main, extra in configs:
            rois, probs = _proposal(scores, deltas, info, 8, main["pre_nms"], main["post_nms"], main["nms_thresh"], 16,
                                    4, ratios, scales, **extra)
            attrs = {"base_size": 8, "pre_nms_topn": main["pre_nms"], "post_nms_topn": main["post_nms"],
                     "nms_thresh": main["nms_thresh"], "feat_stride": 16, "min_size": 4, "ratio": ratios,
                     "scale": scales, "clip_before_nms": extra.get("clip_before", True),
                     "clip_after_nms": extra.get("clip_after", False), "normalize": extra.get("normalize", False),
                     "box_size_scale": extra.get("size_scale", 1.0),
                     "box_coordinate_scale": extra.get("coord_scale", 1.0), "framework": ""}
            outputs = [rois] if version == "opset1" else [rois, probs]
            cases.append(Case(f"detect_proposal_{version}_{tag}", "proposal", version, [scores, deltas, info], outputs,
                              attrs=attrs, atol=1e-4,
                              note="rows beyond the survivors are (-1, 0, 0, 0, 0), score 0" if tag == "padded" else ""))
    # f16: scores distinct in f16 so that the order is the same in every precision.
    distinct = (rng.permutation(n * 2 * a * h * w).reshape(n, 2 * a, h, w) / 512.0).astype(F16)
    rois16, probs16 = _proposal(distinct, deltas.astype(F16), info.astype(F16), 8, 60, 12, 0.6, 16, 4, ratios, scales)
    cases.append(Case("detect_proposal_opset4_f16", "proposal", "opset4",
                      [distinct, deltas.astype(F16), info.astype(F16)], [rois16, probs16],
                      attrs={"base_size": 8, "pre_nms_topn": 60, "post_nms_topn": 12, "nms_thresh": 0.6,
                             "feat_stride": 16, "min_size": 4, "ratio": ratios, "scale": scales},
                      rtol=2e-3, atol=5e-2, note="f16 output rounding of coordinates up to 80"))
    # The smallest size filters boxes out (score 0); an image description with a width scale.
    info4 = np.array([64, 80, 2.0, 3.0], F32)
    rois, probs = _proposal(scores, deltas, info4, 8, 40, 6, 0.6, 16, 9, ratios, scales)
    cases.append(Case("detect_proposal_opset4_min_size", "proposal", "opset4", [scores, deltas, info4], [rois, probs],
                      attrs={"base_size": 8, "pre_nms_topn": 40, "post_nms_topn": 6, "nms_thresh": 0.6,
                             "feat_stride": 16, "min_size": 9, "ratio": ratios, "scale": scales}, atol=1e-4))
    return cases


# ---------------------------------------------------------------- multi-class box selection


def _xy_iou(a, b, normalized):
    extra = 0.0 if normalized else 1.0
    ax1, ax2 = sorted((float(a[0]), float(a[2])))
    ay1, ay2 = sorted((float(a[1]), float(a[3])))
    bx1, bx2 = sorted((float(b[0]), float(b[2])))
    by1, by2 = sorted((float(b[1]), float(b[3])))
    w = min(ax2, bx2) - max(ax1, bx1) + extra
    h = min(ay2, by2) - max(ay1, by1) + extra
    if w <= 0 or h <= 0:
        return 0.0
    inter = w * h
    return inter / ((ax2 - ax1 + extra) * (ay2 - ay1 + extra) + (bx2 - bx1 + extra) * (by2 - by1 + extra) - inter)


def _select(boxes, scores, **rules):
    """Multi-class selection over boxes [B, N, 4] and scores [B, C, N]; a row's index is b N + n."""
    b_count, c_count, n = scores.shape
    items = [[(c, boxes[b], scores[b, c], b * n) for c in range(c_count)] for b in range(b_count)]
    return _select_items(items, boxes.reshape(-1, 4), **rules)


def _select_per_class(boxes, scores, owned, **rules):
    """The form of boxes per class [C, M, 4], scores [C, M] and a box count per batch item: item b
    owns the next owned[b] boxes of every class; a row's index is c M + m."""
    c_count, m = scores.shape
    items, first = [], 0
    for k in owned:
        items.append([(c, boxes[c, first:first + k], scores[c, first:first + k], c * m + first)
                      for c in range(c_count)])
        first += k
    return _select_items(items, boxes.reshape(-1, 4), **rules)


def _select_items(items, flat_boxes, order="none", across=False, score_threshold=0.0, nms_top_k=-1, keep_top_k=-1,
                  background=-1, normalized=True, iou_threshold=0.0, eta=1.0, decay=None, sigma=2.0,
                  post_threshold=0.0):
    """Per item and class (the background skipped): decay None is greedy suppression (overlap above
    the threshold drops; the threshold shrinks by eta after each kept box while above 0.5); decay
    "linear"/"gaussian" scales each score by its worst decay against the better boxes, measured
    against their own largest overlap (Gaussian: exp((m^2 - iou^2) sigma), linear:
    (1 - iou) / (1 - m)), kept above post_threshold. Then keep_top_k per item, ordering, and rows
    (class, score, box), flattened indices, counts per item."""
    rows, counts = [], []
    for b, classes in enumerate(items):
        item = []
        for c, cboxes, cscores, first in classes:
            if c == background:
                continue
            cand = [(float(cscores[i]), i) for i in range(len(cscores)) if cscores[i] > score_threshold]
            cand.sort(key=lambda t: -t[0])
            if nms_top_k >= 0:
                cand = cand[:nms_top_k]
            iou = lambda i, j: _xy_iou(cboxes[i], cboxes[j], normalized)
            if decay is None:
                thr, kept = iou_threshold, []
                for sc, i in cand:
                    if all(iou(i, j) <= thr for _, j in kept):
                        kept.append((sc, i))
                        if eta < 1 and thr > 0.5:
                            thr *= eta
                item += [(b, c, first + i, sc) for sc, i in kept]
            else:
                m = [max([iou(cand[i][1], cand[j][1]) for j in range(i)] or [0.0]) for i in range(len(cand))]
                for i, (sc, bi) in enumerate(cand):
                    f = 1.0
                    for j in range(i):
                        r = iou(bi, cand[j][1])
                        d = math.exp((m[j] ** 2 - r ** 2) * sigma) if decay == "gaussian" else (1 - r) / (1 - m[j])
                        f = min(f, d)
                    if sc * f > post_threshold:
                        item.append((b, c, first + bi, sc * f))
        if keep_top_k >= 0 and len(item) > keep_top_k:
            item = sorted(item, key=lambda t: -t[3])[:keep_top_k]
        if order == "score":
            item.sort(key=lambda t: -t[3])
        elif order == "classid":
            item.sort(key=lambda t: (t[1], -t[3]))
        counts.append(len(item))
        rows += item
    if across and order == "score":
        rows.sort(key=lambda t: -t[3])
    elif across and order == "classid":
        rows.sort(key=lambda t: (t[1], -t[3]))
    selected = np.array([[c, sc, *flat_boxes[k]] for b, c, k, sc in rows], np.float64).reshape(-1, 6)
    indices = np.array([k for b, c, k, sc in rows], np.int64).reshape(-1, 1)
    return selected, indices, np.array(counts, np.int64)


def _selection_boxes(rng, batches, count, scale):
    centres = rng.uniform(0.2, 0.8, (batches, count, 2)) * scale
    centres[:, 1::2] = centres[:, 0::2][:, : centres[:, 1::2].shape[1]] + rng.uniform(-0.05, 0.05, centres[:, 1::2].shape) * scale
    sizes = rng.uniform(0.1, 0.35, (batches, count, 2)) * scale
    return np.concatenate([centres - sizes / 2, centres + sizes / 2], axis=2).astype(F32)


def _selection_cases():
    cases = []
    rng = _rng(41)
    batches, classes, count = 2, 3, 10
    boxes = _selection_boxes(rng, batches, count, 1.0)
    pixel_boxes = _selection_boxes(rng, batches, count, 40.0)
    scores = rng.uniform(0, 1, (batches, classes, count)).astype(F32)
    common = [
        ("classid", dict(order="classid", iou_threshold=0.3, score_threshold=0.1)),
        ("score_topk", dict(order="score", iou_threshold=0.5, nms_top_k=4, keep_top_k=7, score_threshold=0.05)),
        ("across_batch", dict(order="score", across=True, iou_threshold=0.4, keep_top_k=6)),
        ("none_background", dict(order="none", iou_threshold=0.4, background=1)),
        ("eta", dict(order="classid", iou_threshold=0.9, eta=0.7, score_threshold=0.2)),
        ("pixels", dict(order="classid", iou_threshold=0.3, normalized=False)),
    ]
    for version in ("opset8", "opset9"):
        for tag, cfg in common:
            b = pixel_boxes if not cfg.get("normalized", True) else boxes
            for index_type, dtype in (("i64", np.int64), ("i32", np.int32)):
                sel, idx, cnt = _select(b, scores, **cfg)
                attrs = {"sort_result_type": cfg.get("order", "none"), "output_type": index_type,
                         "nms_top_k": cfg.get("nms_top_k", -1), "keep_top_k": cfg.get("keep_top_k", -1),
                         "sort_result_across_batch": cfg.get("across", False),
                         "iou_threshold": cfg.get("iou_threshold", 0.0),
                         "score_threshold": cfg.get("score_threshold", 0.0),
                         "background_class": cfg.get("background", -1), "nms_eta": cfg.get("eta", 1.0),
                         "normalized": cfg.get("normalized", True)}
                cases.append(Case(f"detect_multiclass_nms_{version}_{tag}_{index_type}", "multiclass_nms", version,
                                  [b, scores], [sel.astype(F32), idx.astype(dtype), cnt.astype(dtype)], attrs=attrs,
                                  note="exactly the selected rows"))
    sel, idx, cnt = _select(boxes.astype(F16).astype(np.float64), scores.astype(F16).astype(np.float64),
                            order="classid", iou_threshold=0.3)
    cases.append(Case("detect_multiclass_nms_opset9_f16", "multiclass_nms", "opset9",
                      [boxes.astype(F16), scores.astype(F16)], [sel.astype(F16), idx, cnt],
                      attrs={"sort_result_type": "classid", "output_type": "i64", "iou_threshold": 0.3,
                             "score_threshold": 0.0, "nms_top_k": -1, "keep_top_k": -1, "background_class": -1,
                             "nms_eta": 1.0, "normalized": True, "sort_result_across_batch": False}))

    # Boxes per class with a box count per batch item.
    per_class_boxes = _selection_boxes(rng, classes, 11, 1.0)
    per_class_scores = rng.uniform(0, 1, (classes, 11)).astype(F32)
    for tag, owned, cfg in (("per_class_boxes", [4, 7], dict(order="classid", iou_threshold=0.3)),
                            ("per_class_boxes_score", [6, 0, 5], dict(order="score", iou_threshold=0.4,
                                                                     keep_top_k=5, background=0))):
        for count_type, dtype in (("i64", np.int64), ("i32", np.int32)):
            sel, idx, cnt = _select_per_class(per_class_boxes, per_class_scores, owned, **cfg)
            cases.append(Case(f"detect_multiclass_nms_opset9_{tag}_{count_type}", "multiclass_nms", "opset9",
                              [per_class_boxes, per_class_scores, np.array(owned, dtype)],
                              [sel.astype(F32), idx.astype(np.int64), cnt.astype(np.int64)],
                              attrs={"sort_result_type": cfg["order"], "output_type": "i64",
                                     "iou_threshold": cfg["iou_threshold"], "score_threshold": 0.0, "nms_top_k": -1,
                                     "keep_top_k": cfg.get("keep_top_k", -1),
                                     "background_class": cfg.get("background", -1), "nms_eta": 1.0,
                                     "normalized": True, "sort_result_across_batch": False},
                              note="a row's index is c M + m in the boxes flattened to rows of 4"))

    matrix = [
        ("linear_classid", dict(order="classid", decay="linear", score_threshold=0.1, post_threshold=0.05)),
        ("gaussian_score", dict(order="score", decay="gaussian", sigma=2.0, score_threshold=0.1, post_threshold=0.1,
                                nms_top_k=6, keep_top_k=8)),
        ("gaussian_across", dict(order="score", across=True, decay="gaussian", sigma=0.5, post_threshold=0.2)),
        ("linear_background_pixels", dict(order="classid", decay="linear", background=0, post_threshold=0.1,
                                          normalized=False)),
    ]
    for tag, cfg in matrix:
        b = pixel_boxes if not cfg.get("normalized", True) else boxes
        sel, idx, cnt = _select(b, scores, **cfg)
        attrs = {"sort_result_type": cfg["order"], "output_type": "i32", "nms_top_k": cfg.get("nms_top_k", -1),
                 "keep_top_k": cfg.get("keep_top_k", -1), "sort_result_across_batch": cfg.get("across", False),
                 "score_threshold": cfg.get("score_threshold", 0.0), "background_class": cfg.get("background", -1),
                 "decay_function": cfg["decay"], "gaussian_sigma": cfg.get("sigma", 2.0),
                 "post_threshold": cfg["post_threshold"], "normalized": cfg.get("normalized", True)}
        cases.append(Case(f"detect_matrix_nms_{tag}", "matrix_nms", "opset8", [b, scores],
                          [sel.astype(F32), idx.astype(np.int32), cnt.astype(np.int32)], attrs=attrs,
                          note="exactly the selected rows; scores are the decayed scores"))
    return cases


# ---------------------------------------------------------------- single-shot detections


def _detections(loc, conf, priors, classes, background=0, top_k=-1, keep_top_k=-1, code="corner",
                share_location=True, nms_threshold=0.45, confidence_threshold=0.0, variance_in_target=False,
                clip_before=False, clip_after=False):
    """Per image: priors decoded by their predictions (corner offsets, or centre-size in log space,
    scaled by the priors' variances), greedy suppression per class above the confidence threshold
    (top_k best first), the keep_top_k best kept; rows by image, label, descending score; free
    rows (-1, 0, ...)."""
    n = loc.shape[0]
    p_count = priors.shape[2] // 4
    loc_classes = 1 if share_location else classes
    if keep_top_k > 0:
        rows = n * keep_top_k
    elif keep_top_k == -1 and top_k > 0:
        rows = n * top_k * classes
    else:
        rows = n * p_count * classes
    out = []
    for b in range(n):
        pr = priors[0 if priors.shape[0] == 1 else b].astype(np.float64)
        boxes = pr[0].reshape(p_count, 4)
        var = np.ones((p_count, 4)) if variance_in_target else pr[1].reshape(p_count, 4)
        l = loc[b].astype(np.float64).reshape(p_count, loc_classes, 4)
        if code == "corner":
            dec = boxes[:, None, :] + var[:, None, :] * l
        else:
            pw, ph = boxes[:, 2] - boxes[:, 0], boxes[:, 3] - boxes[:, 1]
            cx, cy = (boxes[:, 0] + boxes[:, 2]) / 2, (boxes[:, 1] + boxes[:, 3]) / 2
            x = var[:, None, 0] * l[..., 0] * pw[:, None] + cx[:, None]
            y = var[:, None, 1] * l[..., 1] * ph[:, None] + cy[:, None]
            w = np.exp(var[:, None, 2] * l[..., 2]) * pw[:, None]
            h = np.exp(var[:, None, 3] * l[..., 3]) * ph[:, None]
            dec = np.stack([x - w / 2, y - h / 2, x + w / 2, y + h / 2], -1)
        if clip_before:
            dec = np.clip(dec, 0, 1)
        sc = conf[b].astype(np.float64).reshape(p_count, classes)
        kept = {}
        for c in range(classes):
            if c == background:
                continue
            cand = sorted([(sc[p, c], p) for p in range(p_count) if sc[p, c] > confidence_threshold],
                          key=lambda t: -t[0])
            if top_k > -1:
                cand = cand[:top_k]
            lc = 0 if share_location else c
            chosen = []
            for s_, p in cand:
                if all(_xy_iou(dec[p, lc], dec[q, lc], True) <= nms_threshold for _, q in chosen):
                    chosen.append((s_, p))
            if chosen:
                kept[c] = chosen
        total = sum(len(v) for v in kept.values())
        if keep_top_k > -1 and total > keep_top_k:
            flat = sorted([(s_, c, p) for c, v in kept.items() for s_, p in v], key=lambda t: -t[0])[:keep_top_k]
            kept = {}
            for s_, c, p in flat:
                kept.setdefault(c, []).append((s_, p))
        for c in sorted(kept):
            lc = 0 if share_location else c
            for s_, p in sorted(kept[c], key=lambda t: -t[0]):
                box = dec[p, lc]
                if clip_after:
                    box = np.clip(box, 0, 1)
                out.append([b, c, s_, *box])
    while len(out) < rows:
        out.append([-1, 0, 0, 0, 0, 0, 0])
    return np.array(out, np.float64).reshape(1, 1, rows, 7).astype(F32)


def _detection_output_cases():
    cases = []
    rng = _rng(53)
    n, p_count, classes = 2, 12, 4
    centres = rng.uniform(0.15, 0.85, (p_count, 2))
    centres[1::2] = centres[0::2] + rng.uniform(-0.04, 0.04, (p_count // 2, 2))
    sizes = rng.uniform(0.1, 0.4, (p_count, 2))
    prior_boxes = np.concatenate([centres - sizes / 2, centres + sizes / 2], 1).reshape(-1)
    variances = np.tile([0.1, 0.1, 0.2, 0.2], p_count)
    priors = np.stack([prior_boxes, variances])[None].astype(F32)
    conf = rng.uniform(0, 1, (n, p_count * classes)).astype(F32)
    configs = [
        ("corner_keep", dict(code="corner", keep_top_k=10, nms_threshold=0.3, confidence_threshold=0.2)),
        ("center_topk", dict(code="center_size", top_k=5, nms_threshold=0.4, confidence_threshold=0.1,
                             clip_after=True)),
        ("center_all_rows", dict(code="center_size", nms_threshold=0.5, confidence_threshold=0.6, background=-1,
                                 clip_before=True)),
        ("per_class_locations", dict(code="center_size", share_location=False, keep_top_k=12, nms_threshold=0.35,
                                     confidence_threshold=0.15)),
        ("variance_in_target", dict(code="corner", variance_in_target=True, keep_top_k=8, nms_threshold=0.45,
                                    confidence_threshold=0.3, background=2)),
    ]
    for tag, cfg in configs:
        loc_classes = 1 if cfg.get("share_location", True) else classes
        loc = rng.uniform(-0.5, 0.5, (n, p_count * loc_classes * 4)).astype(F32)
        if cfg.get("variance_in_target"):
            loc *= 0.1
        pri = priors[:, :1] if cfg.get("variance_in_target") else priors
        expected = _detections(loc, conf, pri, classes, **cfg)
        attrs = {"background_label_id": cfg.get("background", 0), "top_k": cfg.get("top_k", -1),
                 "variance_encoded_in_target": cfg.get("variance_in_target", False),
                 "keep_top_k": [cfg.get("keep_top_k", -1)],
                 "code_type": "caffe.PriorBoxParameter.CORNER" if cfg["code"] == "corner"
                 else "caffe.PriorBoxParameter.CENTER_SIZE",
                 "share_location": cfg.get("share_location", True), "nms_threshold": cfg["nms_threshold"],
                 "confidence_threshold": cfg["confidence_threshold"], "clip_after_nms": cfg.get("clip_after", False),
                 "clip_before_nms": cfg.get("clip_before", False), "decrease_label_id": False, "normalized": True,
                 "input_height": 1, "input_width": 1, "objectness_score": 0.0}
        for version in ("opset1", "opset8"):
            a = dict(attrs)
            if version == "opset1":
                a["num_classes"] = classes
            cases.append(Case(f"detect_detection_output_{version}_{tag}", "detection_output", version,
                              [loc, conf, pri], [expected], attrs=a, atol=1e-5,
                              note="rows beyond the detections are (-1, 0, 0, 0, 0, 0, 0)"))
    return cases


# ---------------------------------------------------------------- proposals from given anchors


def _generate(info, anchors, deltas, scores, min_size, nms_threshold, pre_nms, post_nms, offset):
    """Anchors [cells * A, 4] (cell-major) moved by deltas [4 A, cells], sizes capped at
    log(1000/16), the far corner pulled in by the offset (1 for whole-pixel boxes), clipped,
    dropped below the scaled smallest size; the pre_nms best through greedy suppression; at most
    post_nms survive. Returns boxes [k, 4], scores [k]."""
    a_count, cells = scores.shape
    anchors = anchors.astype(np.float64).reshape(cells, a_count, 4)
    d = deltas.astype(np.float64).reshape(a_count, 4, cells).transpose(2, 0, 1)
    sc = scores.astype(np.float64).T
    w = anchors[..., 2] - anchors[..., 0] + offset
    h = anchors[..., 3] - anchors[..., 1] + offset
    cx, cy = anchors[..., 0] + 0.5 * w, anchors[..., 1] + 0.5 * h
    cap = math.log(1000.0 / 16.0)
    px, py = d[..., 0] * w + cx, d[..., 1] * h + cy
    pw, ph = np.exp(np.minimum(d[..., 2], cap)) * w, np.exp(np.minimum(d[..., 3], cap)) * h
    box = np.stack([px - 0.5 * pw, py - 0.5 * ph, px + 0.5 * pw - offset, py + 0.5 * ph - offset], -1)
    box[..., 0::2] = np.clip(box[..., 0::2], 0, float(info[1]) - offset)
    box[..., 1::2] = np.clip(box[..., 1::2], 0, float(info[0]) - offset)
    box, sc = box.reshape(-1, 4), sc.reshape(-1)
    min_h = min_size * float(info[2])
    min_w = min_size * float(info[3] if len(info) == 4 else info[2])
    ok = ((box[:, 2] - box[:, 0] + offset) >= min_w) & ((box[:, 3] - box[:, 1] + offset) >= min_h)
    box, sc = box[ok], sc[ok]
    order = np.argsort(-sc, kind="stable")[:pre_nms]
    kept = []
    for i in order:
        if len(kept) >= post_nms:
            break
        good = True
        for j in kept:
            iw = max(0.0, min(box[i, 2], box[j, 2]) - max(box[i, 0], box[j, 0]) + offset)
            ih = max(0.0, min(box[i, 3], box[j, 3]) - max(box[i, 1], box[j, 1]) + offset)
            inter = iw * ih
            total = ((box[i, 2] - box[i, 0] + offset) * (box[i, 3] - box[i, 1] + offset)
                     + (box[j, 2] - box[j, 0] + offset) * (box[j, 3] - box[j, 1] + offset) - inter)
            if inter / total > nms_threshold:
                good = False
                break
        if good:
            kept.append(i)
    return box[kept].reshape(-1, 4), sc[kept]


def _anchor_grid(rng, h, w, a_count, stride):
    ys, xs = np.meshgrid(np.arange(h) * stride, np.arange(w) * stride, indexing="ij")
    sizes = rng.uniform(6, 24, (a_count, 2))
    grid = []
    for y, x in zip(ys.reshape(-1), xs.reshape(-1)):
        for sw, sh in sizes:
            grid.append([x - sw / 2, y - sh / 2, x + sw / 2, y + sh / 2])
    return np.array(grid, F32).reshape(h, w, a_count, 4)


def _generation_cases():
    cases = []
    rng = _rng(61)
    h, w, a_count = 4, 5, 3
    anchors = _anchor_grid(rng, h, w, a_count, 8.0)
    for tag, cfg in (("default", dict(min_size=2.0, nms_threshold=0.5, pre_nms=40, post_nms=15)),
                     ("padded_min_size", dict(min_size=9.0, nms_threshold=0.4, pre_nms=12, post_nms=20))):
        info = np.array([36.0, 44.0, 1.0], F32)
        deltas = rng.uniform(-0.4, 0.4, (4 * a_count, h, w)).astype(F32)
        scores = rng.uniform(0, 1, (a_count, h, w)).astype(F32)
        boxes, sc = _generate(info, anchors, deltas.reshape(4 * a_count, -1), scores.reshape(a_count, -1),
                              cfg["min_size"], cfg["nms_threshold"], cfg["pre_nms"], cfg["post_nms"], 1.0)
        rows = np.zeros((cfg["post_nms"], 4))
        rows[: len(boxes)] = boxes
        probs = np.zeros(cfg["post_nms"])
        probs[: len(sc)] = sc
        cases.append(Case(f"detect_detectron_generate_proposals_{tag}", "detectron_generate_proposals", "opset6",
                          [info, anchors.reshape(-1, 4), deltas, scores], [rows.astype(F32), probs.astype(F32)],
                          attrs={"min_size": cfg["min_size"], "nms_threshold": cfg["nms_threshold"],
                                 "pre_nms_count": cfg["pre_nms"], "post_nms_count": cfg["post_nms"]}, atol=1e-4,
                          note="rows beyond the survivors are 0"))

    n = 2
    for tag, normalized, cfg, info in (
            ("pixels", False, dict(min_size=2.0, nms_threshold=0.5, pre_nms=40, post_nms=12),
             np.array([[36.0, 44.0, 1.0], [30.0, 40.0, 1.0]], F32)),
            ("pixels_scales", False, dict(min_size=4.0, nms_threshold=0.6, pre_nms=30, post_nms=25),
             np.array([[36.0, 44.0, 2.0, 1.5], [30.0, 40.0, 1.0, 2.0]], F32)),
            ("normalized", True, dict(min_size=0.05, nms_threshold=0.5, pre_nms=40, post_nms=10),
             np.array([[1.0, 1.0, 1.0], [1.0, 1.0, 1.0]], F32))):
        anc = anchors / np.array([44.0, 36.0, 44.0, 36.0], F32) if normalized else anchors
        deltas = rng.uniform(-0.4, 0.4, (n, 4 * a_count, h, w)).astype(F32)
        scores = rng.uniform(0, 1, (n, a_count, h, w)).astype(F32)
        all_boxes, all_scores, counts = [], [], []
        for b in range(n):
            bx, sc = _generate(info[b], anc.reshape(-1, 4), deltas[b].reshape(4 * a_count, -1),
                               scores[b].reshape(a_count, -1), cfg["min_size"], cfg["nms_threshold"],
                               cfg["pre_nms"], cfg["post_nms"], 0.0 if normalized else 1.0)
            all_boxes.append(bx)
            all_scores.append(sc)
            counts.append(len(sc))
        for count_type, dtype in (("i64", np.int64), ("i32", np.int32)):
            cases.append(Case(f"detect_generate_proposals_{tag}_{count_type}", "generate_proposals", "opset9",
                              [info, anc.astype(F32), deltas, scores],
                              [np.concatenate(all_boxes).astype(F32), np.concatenate(all_scores).astype(F32),
                               np.array(counts, dtype)],
                              attrs={"min_size": cfg["min_size"], "nms_threshold": cfg["nms_threshold"],
                                     "pre_nms_count": cfg["pre_nms"], "post_nms_count": cfg["post_nms"],
                                     "normalized": normalized, "nms_eta": 1.0, "roi_num_type": count_type},
                              atol=1e-4, note="exactly the surviving proposals of every image in turn"))
    return cases


def _class_detections(rois, deltas, scores, info, weights, max_delta, score_threshold, nms_threshold, post_nms,
                      max_detections, agnostic=False):
    """Boxes refined per class (whole pixels, deltas over their weights, size deltas capped),
    clipped; greedy suppression per class but class 0; the best max_detections of all classes by
    descending score; free rows 0. Class-agnostic: class 1's deltas refine the box of every class."""
    n, k = scores.shape
    b = rois.astype(np.float64)
    w, h = b[:, 2] - b[:, 0] + 1, b[:, 3] - b[:, 1] + 1
    cx, cy = b[:, 0] + 0.5 * w, b[:, 1] + 0.5 * h
    d = deltas.astype(np.float64).reshape(n, k, 4) / np.array(weights, np.float64)
    if agnostic:
        d = np.repeat(d[:, 1:2, :], k, axis=1)
    px, py = d[..., 0] * w[:, None] + cx[:, None], d[..., 1] * h[:, None] + cy[:, None]
    pw = np.exp(np.minimum(d[..., 2], max_delta)) * w[:, None]
    ph = np.exp(np.minimum(d[..., 3], max_delta)) * h[:, None]
    ref = np.stack([px - 0.5 * pw, py - 0.5 * ph, px + 0.5 * pw - 1, py + 0.5 * ph - 1], -1)
    ref[..., 0::2] = np.clip(ref[..., 0::2], 0, float(info[1]) - 1)
    ref[..., 1::2] = np.clip(ref[..., 1::2], 0, float(info[0]) - 1)

    def iou(p, q):
        iw = max(0.0, min(p[2], q[2]) - max(p[0], q[0]) + 1)
        ih = max(0.0, min(p[3], q[3]) - max(p[1], q[1]) + 1)
        inter = iw * ih
        return inter / ((p[2] - p[0] + 1) * (p[3] - p[1] + 1) + (q[2] - q[0] + 1) * (q[3] - q[1] + 1) - inter)

    found = []
    for c in range(1, k):
        cand = sorted([(float(scores[i, c]), i) for i in range(n) if scores[i, c] > score_threshold],
                      key=lambda t: -t[0])
        kept = []
        for s_, i in cand:
            if len(kept) >= post_nms:
                break
            if all(iou(ref[i, c], ref[j, c]) <= nms_threshold for _, j in kept):
                kept.append((s_, i))
        found += [(s_, c, i) for s_, i in kept]
    found = sorted(found, key=lambda t: -t[0])[:max_detections]
    boxes = np.zeros((max_detections, 4))
    classes = np.zeros(max_detections, np.int32)
    out_scores = np.zeros(max_detections)
    for r, (s_, c, i) in enumerate(found):
        boxes[r], classes[r], out_scores[r] = ref[i, c], c, s_
    return boxes.astype(F32), classes, out_scores.astype(F32)


def _class_detection_cases():
    cases = []
    rng = _rng(71)
    n, k = 14, 4
    centres = rng.uniform(10, 50, (n, 2))
    centres[1::2] = centres[0::2] + rng.uniform(-2, 2, (n // 2, 2))
    sizes = rng.uniform(8, 24, (n, 2))
    rois = np.concatenate([centres - sizes / 2, centres + sizes / 2], 1).astype(F32)
    info = np.array([[60.0, 64.0, 1.0]], F32)
    for tag, agnostic, cfg in (
            ("default", False, dict(weights=[10.0, 10.0, 5.0, 5.0], max_delta=4.135, score_threshold=0.05,
                                    nms_threshold=0.5, post_nms=6, max_detections=12)),
            ("padded", False, dict(weights=[1.0, 1.0, 1.0, 1.0], max_delta=0.2, score_threshold=0.6,
                                   nms_threshold=0.3, post_nms=3, max_detections=16)),
            ("class_agnostic", True, dict(weights=[10.0, 10.0, 5.0, 5.0], max_delta=4.135, score_threshold=0.05,
                                          nms_threshold=0.5, post_nms=6, max_detections=12)),
            ("class_agnostic_padded", True, dict(weights=[2.0, 2.0, 1.0, 1.0], max_delta=0.2, score_threshold=0.3,
                                                 nms_threshold=0.4, post_nms=4, max_detections=20))):
        deltas = rng.uniform(-0.5, 0.5, (n, 4 * k)).astype(F32)
        scores = rng.uniform(0, 1, (n, k)).astype(F32)
        boxes, classes, sc = _class_detections(rois, deltas, scores, info[0], agnostic=agnostic, **cfg)
        cases.append(Case(f"detect_detectron_detection_output_{tag}", "detectron_detection_output", "opset6",
                          [rois, deltas, scores, info], [boxes, classes, sc],
                          attrs={"score_threshold": cfg["score_threshold"], "nms_threshold": cfg["nms_threshold"],
                                 "max_delta_log_wh": cfg["max_delta"], "num_classes": k,
                                 "post_nms_count": cfg["post_nms"], "max_detections_per_image": cfg["max_detections"],
                                 "class_agnostic_box_regression": agnostic, "deltas_weights": cfg["weights"]},
                          atol=1e-4, note="rows beyond the detections are 0"
                          + ("; one regression, class 1's deltas, for every class" if agnostic else "")))
    return cases


# ---------------------------------------------------------------- position-sensitive pooling with offsets


def _deformable_psroi(feature, rois, offsets, out_c, size, scale, bins_x, bins_y, trans_std, part):
    """Boxes rounded to cells, scaled, shifted by half a cell; bin (i, j) of channel c reads
    channel (c size + i) size + j, moved by offset * trans_std * box extent (offset grid cell
    floor(i / size * part)), averaging the bilinear values of its samples inside the map."""
    f = feature.astype(np.float64)
    _, ch, h, w = f.shape
    out = np.zeros((rois.shape[0], out_c, size, size))
    classes = 1 if offsets is None else offsets.shape[1] // 2
    per_class = max(out_c // classes, 1)
    for r, box in enumerate(rois.astype(np.float64)):
        b = int(box[0])
        sw, sh = math.floor(box[1] + 0.5) * scale - 0.5, math.floor(box[2] + 0.5) * scale - 0.5
        ew, eh = (math.floor(box[3] + 0.5) + 1) * scale - 0.5, (math.floor(box[4] + 0.5) + 1) * scale - 0.5
        bw, bh = max(ew - sw, 0.1), max(eh - sh, 0.1)
        for c in range(out_c):
            cls = min(c // per_class, classes - 1)
            for i in range(size):
                for j in range(size):
                    tx = ty = 0.0
                    if offsets is not None:
                        pi, pj = int(math.floor(i / size * part)), int(math.floor(j / size * part))
                        tx = offsets[r, 2 * cls, pi, pj] * trans_std
                        ty = offsets[r, 2 * cls + 1, pi, pj] * trans_std
                    x0 = j * bw / size + sw + tx * bw
                    y0 = i * bh / size + sh + ty * bh
                    plane = f[b, (c * size + i) * size + j]
                    vals = []
                    for iy in range(bins_y):
                        for ix in range(bins_x):
                            x, y = x0 + ix * bw / size / bins_x, y0 + iy * bh / size / bins_y
                            if x < -0.5 or x > w - 0.5 or y < -0.5 or y > h - 0.5:
                                continue
                            vals.append(_lerp_point(plane, min(max(y, 0), h - 1), min(max(x, 0), w - 1)))
                    out[r, c, i, j] = sum(vals) / len(vals) if vals else 0.0
    return out


def _deformable_cases():
    cases = []
    rng = _rng(83)
    out_c, size = 2, 3
    feature = rng.uniform(-1, 1, (2, out_c * size * size, 10, 12)).astype(F32)
    rois = np.array([[0, 1.2, 0.7, 8.3, 7.9], [1, 3.1, 2.2, 10.8, 9.4], [1, 0.0, 0.0, 2.2, 2.4],
                     [0, -2.2, -1.1, 5.3, 4.2]], F32)
    for tag, scale, bins, part, classes, trans in (("no_offsets", 1.0, 2, 0, 0, 0.0),
                                                   ("offsets", 0.8, 2, 3, 1, 0.1),
                                                   ("class_offsets", 1.0, 3, 2, 2, 0.2)):
        offsets = rng.uniform(-1, 1, (4, 2 * classes, part, part)).astype(F32) if classes else None
        expected = _deformable_psroi(feature, rois, offsets, out_c, size, scale, bins, bins, trans, part)
        inputs = [feature, rois] + ([offsets] if offsets is not None else [])
        attrs = {"output_dim": out_c, "spatial_scale": scale, "group_size": size, "mode": "bilinear_deformable",
                 "spatial_bins_x": bins, "spatial_bins_y": bins, "trans_std": trans, "part_size": max(part, 1)}
        cases.append(Case(f"detect_deformable_psroi_{tag}", "deformable_psroi_pooling", "opset1", inputs,
                          [expected.astype(F32)], attrs=attrs, atol=1e-5))
    offsets = rng.uniform(-1, 1, (4, 2, 2, 2)).astype(F16)
    expected = _deformable_psroi(feature.astype(F16), rois.astype(F16), offsets, out_c, size, 1.0, 2, 2, 0.1, 2)
    cases.append(Case("detect_deformable_psroi_f16", "deformable_psroi_pooling", "opset1",
                      [feature.astype(F16), rois.astype(F16), offsets], [expected.astype(F16)],
                      attrs={"output_dim": out_c, "spatial_scale": 1.0, "group_size": size,
                             "mode": "bilinear_deformable", "spatial_bins_x": 2, "spatial_bins_y": 2,
                             "trans_std": 0.1, "part_size": 2}, rtol=1e-2, atol=1e-2, note="f16 output rounding"))
    return cases


def cases():
    return (_region_pooling_cases() + _suppression_cases() + _anchor_cases() + _detectron_cases()
            + _proposal_cases() + _selection_cases() + _detection_output_cases() + _generation_cases()
            + _class_detection_cases() + _deformable_cases())
