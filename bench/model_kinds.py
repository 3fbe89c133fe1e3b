#!/usr/bin/python3
"""The single operations of the model kinds beyond image classifiers, on the engine's two host
devices beside ONNX Runtime: recurrent sequences (LSTM, GRU, RNN from torch.nn, one and two
directions), resize (nearest, linear, cubic), padding (reflect, edge, constant; symmetric against
numpy), instance normalisation and group normalisation.

Each case is a torch.nn module (or functional call) with random weights (fixed seed) on a random
input. The engine's model is written directly in the XML description (bench/onnx_to_xml.py's
writer), one operation and the reshapes that give torch's output layout; the same module is
exported to ONNX (opset 13) for ONNX Runtime. The reference output is PyTorch's (numpy's for the
symmetric padding, which torch lacks).

Beside the single operations, whole models of the same kinds (NETWORKS): a style-transfer network
(reflection padding, instance normalisation, nearest upsampling), the backbone with FPN of
torchvision's fasterrcnn_mobilenet_v3_large_fpn, the backbone and head of
ssdlite320_mobilenet_v3_large (without the post-processing), a 1-D convolutional audio model
(dilations, 16,000 samples), two U-Nets (bilinear and transposed-convolution upsampling), a
YOLO-style detector (swish, nearest upsampling), a decoder-only transformer (a causal mask; also
exported with ONNX op set 17, which writes layer normalisation as one operation), a
Conformer encoder (a depthwise 1-D convolution of 31 taps), torchvision's two-stage detector
(Faster R-CNN on MobileNet v3 at 320, its region heads and post-processing, whose values after the
proposals have shapes known only when the model runs), ESPCN's super-resolution (tanh, a pixel
shuffle), a 2-layer LSTM language model (sequence 64), a bidirectional LSTM tagger and a GRU
encoder; and MobileNet v2 in five runs of its blocks (mobilenet_v2_blocks_A_B, features[A:B]), which
show where the whole network's time goes at each resolution. The convolutional ones are exported to
ONNX and mapped by bench/onnx_to_xml.py; the recurrent ones are written directly (one sequence
operation a layer, then the linear read-out), as the single cases are. A model of several outputs
returns them flattened and concatenated, since the program checks one.

    model_kinds.py check [--build B] [--program P] [--cases a,b] [--devices ACC,GFX]
        writes the small case of every kind and runs it once on each device (bench_real_networks
        --check): the output must lie within 1e-4 of the reference (1e-3 for the recurrent kinds),
        max abs difference / max abs reference. The CTest model_kinds.small runs this.
    model_kinds.py run [--build B] [--cases a,b] [--threads 1,8] [--sides ACC,GFX,ORT] [--runs 10]
                       [--first-core 0] [--statistic median|min] [--rounds 1]
        times the full-size cases in fresh processes pinned with taskset (core 0 for one thread,
        0-7 for eight) and prints the milliseconds (median of the runs, or the fastest run: on a
        machine that others share, the fastest is the steadier measure) and the ratios ORT / ours,
        and the steps of each model's plan that run host evaluation. A model whose input has a
        dynamic batch runs at each of its batches (name@batch); a fresh process runs one batch, so
        its median is of the runs after the first of that shape, which builds the shape's plan.
        --rounds N runs each cell in N fresh processes, the sides of a cell taking turns (ACC, GFX,
        ORT, ACC, ...), and prints the median over them: one process's figures move by 10-40% on a
        shared machine, and a slow spell then falls on every side alike.

Both take --output DIR: the folder of the cases' files, by default <build>/model_kinds/. Missing
files are written there, so a build folder that others share wants a folder of one's own.

ONNX Runtime is installed as real_networks.py installs it (npm install onnxruntime-node
--ignore-scripts into <build>/ort/); it is a baseline only, never a dependency of the library.
"""

import argparse
import os
import statistics
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import real_networks  # noqa: E402  (the ORT installation and the pinned runs)

SEED = 0
RECURRENT_TOLERANCE = 1e-3
TOLERANCE = 1e-4


# ---- the cases: (kind, parameters); the full-size ones are the single operations of the issue's
# model kinds, the small ones run in the CTest.

FULL = {
    "lstm": ("lstm", dict(steps=64, features=256, hidden=512, bidirectional=False)),
    "lstm_bidirectional": ("lstm", dict(steps=64, features=256, hidden=256, bidirectional=True)),
    "gru": ("gru", dict(steps=64, features=256, hidden=512, bidirectional=False)),
    "rnn": ("rnn", dict(steps=64, features=256, hidden=512, bidirectional=False)),
    # Eight sequences at once: the rows of a step share each tile of R that the core reads.
    "lstm_batch8": ("lstm", dict(steps=64, features=256, hidden=512, bidirectional=False, batch=8)),
    "resize_nearest": ("resize", dict(shape=(1, 32, 256, 256), mode="nearest")),
    "resize_linear": ("resize", dict(shape=(1, 32, 128, 128), mode="bilinear_align_corners")),
    "resize_cubic": ("resize", dict(shape=(1, 32, 128, 128), mode="bicubic")),
    "pad_reflect": ("pad", dict(shape=(1, 32, 256, 256), pads=(4, 4, 4, 4), mode="reflect")),
    "pad_edge": ("pad", dict(shape=(1, 32, 256, 256), pads=(4, 4, 4, 4), mode="replicate")),
    "instance_norm": ("instance_norm", dict(shape=(1, 32, 256, 256))),
    "group_norm": ("group_norm", dict(shape=(1, 32, 256, 256), groups=8)),
}

NETWORKS = {
    "style_transfer": ("network", dict(net="style_transfer", shape=(1, 3, 256, 256), width=32)),
    "fasterrcnn_fpn": ("network", dict(net="fasterrcnn_fpn", shape=(1, 3, 320, 320))),
    "ssdlite": ("network", dict(net="ssdlite", shape=(1, 3, 320, 320))),
    "audio_conv1d": ("network", dict(net="audio", shape=(1, 1, 16000), width=64)),
    # A U-Net of four levels (32 to 256 channels over 256x256), its decoder upsampling by bilinear
    # resizes or by transposed convolutions of a 2x2 window and step 2, each joined to the
    # encoder's tensor of its level.
    # torchvision's Faster R-CNN on MobileNet v3 at 320 with its region heads and post-processing:
    # every value after the proposals has a shape known only when the model runs.
    # Its thresholds, overlaps and cut-off at 100 detections turn a rounding of the products (that
    # the thread count changes) into another detection now and then, ONNX Runtime's too: the
    # outputs are checked loosely.
    "two_stage_detector": ("network", dict(net="two_stage_detector", shape=(1, 3, 320, 320),
                                           interpreted_reference=True, tolerance=0.1)),
    "unet_bilinear": ("network", dict(net="unet", shape=(1, 3, 256, 256), width=32, transposed=False)),
    "unet_transposed": ("network", dict(net="unet", shape=(1, 3, 256, 256), width=32, transposed=True)),
    # A YOLO-style detector (blocks of 1x1 and 3x3 convolutions with swish, a pyramid of nearest
    # upsampling, concatenations and three 1x1 heads).
    "yolo_style": ("network", dict(net="yolo", shape=(1, 3, 320, 320), width=16)),
    # A decoder-only transformer over 128 positions of 384 features (6 heads, 6 layers, a causal
    # mask written as masked_fill, GELU's tanh form), and a 4-block Conformer encoder over 400
    # frames of 80 features (two convolutions of step 2, attention, a convolution module of a
    # gated 1x1 convolution and a depthwise one of 31 taps).
    "gpt_decoder": ("network", dict(net="gpt", shape=(1, 128, 384), width=384, heads=6, layers=6)),
    # The same decoder exported with op set 17, which writes layer normalisation as one operation.
    "gpt_decoder_opset17": ("network", dict(net="gpt", shape=(1, 128, 384), width=384, heads=6, layers=6,
                                            opset=17)),
    "conformer": ("network", dict(net="conformer", shape=(1, 1, 400, 80), width=144, layers=4, taps=31)),
    # ESPCN's super-resolution by 3 (tanh between its convolutions, a pixel shuffle at the end).
    "espcn": ("network", dict(net="espcn", shape=(1, 1, 224, 224), width=64, scale=3)),
    # A LLaMA-style decoder over 128 positions of 512 features (8 heads, 4 layers): RMS
    # normalisation written with pow and rsqrt, rotary position embeddings (negated halves), a
    # causal mask and SwiGLU; a super-resolution body of 3x3 convolutions with PReLU; and a
    # backbone of convolutions with mish (written as softplus, tanh and a product at op set 13).
    "rms_decoder": ("network", dict(net="rms_decoder", shape=(1, 128, 512), width=512, heads=8, layers=4,
                                    hidden=1376)),
    "prelu_net": ("network", dict(net="prelu_net", shape=(1, 3, 128, 128), width=64)),
    "mish_net": ("network", dict(net="mish_net", shape=(1, 3, 256, 256), width=32)),
    # Darknet's blocks: convolutions with batch normalisation and a leaky rectifier of 0.1 (LeakyRelu,
    # a parametric rectifier of one slope), 1x1 and 3x3 in turn, with residual sums.
    "darknet": ("network", dict(net="darknet", shape=(1, 3, 256, 256), width=32)),
    "lstm_language_model": ("recurrent_net", dict(cell="lstm", layers=2, steps=64, features=256, hidden=512,
                                                  bidirectional=False, out=1000)),
    "lstm_tagger": ("recurrent_net", dict(cell="lstm", layers=1, steps=64, features=256, hidden=256,
                                          bidirectional=True, out=32)),
    "gru_encoder": ("recurrent_net", dict(cell="gru", layers=1, steps=64, features=256, hidden=512,
                                          bidirectional=False, out=0)),
    # A model whose input has a dynamic batch, run at batches 1 and 3 (on "GFX" by default: check
    # and run take --devices / --sides).
    "mobilenet_v2_dynamic": ("dynamic", dict(net="mobilenet_v2", shape=(1, 3, 224, 224), batches=(1, 3))),
    # One convolution, of a dynamic batch and of a static one.
    "conv_dynamic": ("dynamic", dict(net="single_conv", shape=(1, 64, 56, 56), batches=(1, 3))),
    "conv_static": ("network", dict(net="single_conv", shape=(1, 64, 56, 56))),
    # The convolutions of large windows of the style-transfer and audio models, alone.
    "conv9x9_3_to_32": ("network", dict(net="window_conv", shape=(1, 3, 264, 264), out=32, window=9)),
    "conv9x9_32_to_3": ("network", dict(net="window_conv", shape=(1, 32, 264, 264), out=3, window=9)),
    "conv1d_80_taps_step_4": ("network", dict(net="window_conv", shape=(1, 1, 16000), out=64, window=80, stride=4,
                                              padding=38)),
    # The audio model's 3-tap convolutions of 64 channels over 4,000 positions (dilations 1, 2 and 8,
    # and its last, of step 2 into 128 channels).
    "conv1d_64_3_taps": ("network", dict(net="window_conv", shape=(1, 64, 4000), out=64, window=3, padding=1)),
    "conv1d_64_3_taps_dilated_2": ("network", dict(net="window_conv", shape=(1, 64, 4000), out=64, window=3,
                                                   padding=2, dilation=2)),
    "conv1d_64_3_taps_dilated_8": ("network", dict(net="window_conv", shape=(1, 64, 4000), out=64, window=3,
                                                   padding=8, dilation=8)),
    "conv1d_64_3_taps_step_2": ("network", dict(net="window_conv", shape=(1, 64, 4000), out=128, window=3,
                                                padding=1, stride=2)),
    # The FPN backbone's first expanding 1x1 convolution (16 channels to 64 over 160x160).
    "conv1x1_16_to_64_at_160": ("network", dict(net="window_conv", shape=(1, 16, 160, 160), out=64, window=1)),
    # The FPN's 3x3 layer blocks of 256 channels over 10x10.
    "conv3x3_256_at_10": ("network", dict(net="window_conv", shape=(1, 256, 10, 10), out=256, window=3, padding=1)),
    # The style-transfer network's residual convolution (3x3, 128 channels at 64x64).
    "conv3x3_128_at_64": ("network", dict(net="window_conv", shape=(1, 128, 64, 64), out=128, window=3, padding=1)),
    # MobileNet v2 in parts: the stem and first block, the blocks at each resolution.
    "mobilenet_v2_blocks_0_2": ("network", dict(net="mobilenet_v2_part", features=(0, 2), shape=(1, 3, 224, 224))),
    "mobilenet_v2_blocks_2_4": ("network", dict(net="mobilenet_v2_part", features=(2, 4), shape=(1, 16, 112, 112))),
    "mobilenet_v2_blocks_4_7": ("network", dict(net="mobilenet_v2_part", features=(4, 7), shape=(1, 24, 56, 56))),
    "mobilenet_v2_blocks_7_14": ("network", dict(net="mobilenet_v2_part", features=(7, 14), shape=(1, 32, 28, 28))),
    "mobilenet_v2_blocks_14_19": ("network",
                                  dict(net="mobilenet_v2_part", features=(14, 19), shape=(1, 96, 14, 14))),
}
FULL.update(NETWORKS)

SMALL = {
    "lstm_small": ("lstm", dict(steps=7, features=12, hidden=20, bidirectional=False)),
    "lstm_bidirectional_small": ("lstm", dict(steps=6, features=9, hidden=17, bidirectional=True)),
    "gru_small": ("gru", dict(steps=7, features=12, hidden=20, bidirectional=True)),
    "rnn_small": ("rnn", dict(steps=7, features=12, hidden=20, bidirectional=True)),
    "resize_nearest_small": ("resize", dict(shape=(1, 3, 10, 12), mode="nearest")),
    "resize_linear_small": ("resize", dict(shape=(1, 3, 10, 12), mode="bilinear_align_corners")),
    "resize_cubic_small": ("resize", dict(shape=(1, 3, 10, 12), mode="bicubic")),
    "pad_reflect_small": ("pad", dict(shape=(1, 3, 10, 12), pads=(3, 2, 1, 4), mode="reflect")),
    "pad_edge_small": ("pad", dict(shape=(1, 3, 10, 12), pads=(3, 2, 1, 4), mode="replicate")),
    "pad_symmetric_small": ("pad", dict(shape=(1, 3, 10, 12), pads=(3, 2, 1, 4), mode="symmetric")),
    "instance_norm_small": ("instance_norm", dict(shape=(1, 4, 9, 11))),
    "group_norm_small": ("group_norm", dict(shape=(2, 6, 9, 11), groups=3)),
    "style_transfer_small": ("network", dict(net="style_transfer", shape=(1, 3, 24, 28), width=4)),
    "fasterrcnn_fpn_small": ("network", dict(net="fasterrcnn_fpn", shape=(1, 3, 64, 64))),
    "ssdlite_small": ("network", dict(net="ssdlite", shape=(1, 3, 64, 64))),
    "audio_conv1d_small": ("network", dict(net="audio", shape=(1, 1, 1600), width=8)),
    "unet_bilinear_small": ("network", dict(net="unet", shape=(1, 3, 32, 40), width=8, transposed=False)),
    "unet_transposed_small": ("network", dict(net="unet", shape=(1, 3, 32, 40), width=8, transposed=True)),
    "yolo_style_small": ("network", dict(net="yolo", shape=(1, 3, 64, 64), width=8)),
    "gpt_decoder_small": ("network", dict(net="gpt", shape=(1, 12, 32), width=32, heads=4, layers=2)),
    "gpt_decoder_opset17_small": ("network", dict(net="gpt", shape=(1, 12, 32), width=32, heads=4, layers=2,
                                                  opset=17)),
    "conformer_small": ("network", dict(net="conformer", shape=(1, 1, 40, 24), width=16, layers=2, taps=7)),
    "espcn_small": ("network", dict(net="espcn", shape=(1, 1, 20, 18), width=16, scale=3)),
    "rms_decoder_small": ("network", dict(net="rms_decoder", shape=(1, 12, 32), width=32, heads=4, layers=2,
                                          hidden=48)),
    "prelu_net_small": ("network", dict(net="prelu_net", shape=(1, 3, 20, 18), width=8)),
    "mish_net_small": ("network", dict(net="mish_net", shape=(1, 3, 24, 20), width=8)),
    "darknet_small": ("network", dict(net="darknet", shape=(1, 3, 24, 20), width=8)),
    "lstm_language_model_small": ("recurrent_net", dict(cell="lstm", layers=2, steps=6, features=10, hidden=14,
                                                        bidirectional=False, out=23)),
    "lstm_tagger_small": ("recurrent_net", dict(cell="lstm", layers=1, steps=6, features=10, hidden=13,
                                                bidirectional=True, out=7)),
    "gru_encoder_small": ("recurrent_net", dict(cell="gru", layers=1, steps=6, features=10, hidden=15,
                                                bidirectional=False, out=0)),
    "conv_dynamic_small": ("dynamic", dict(net="small_conv", shape=(1, 3, 16, 18), batches=(1, 3))),
}

RECURRENT_KINDS = ("lstm", "gru", "rnn", "recurrent_net")


def input_of(kind, p, batch=1):
    import torch

    generator = torch.Generator().manual_seed(SEED + batch)
    if kind in ("lstm", "gru", "rnn", "recurrent_net"):
        shape = (p.get("batch", 1), p["steps"], p["features"])
    else:
        shape = (batch,) + tuple(p["shape"][1:])
    return torch.randn(*shape, generator=generator)


def runs_of(stem, kind, p):
    """The runs of a case: (label, input file, reference file, input shape or None), one per batch
    for a model whose input has a dynamic batch."""
    if kind != "dynamic":
        return [("", stem + ".input.f32", stem + ".output.f32", None)]
    return [(f"@{b}", f"{stem}.b{b}.input.f32", f"{stem}.b{b}.output.f32", (b,) + tuple(p["shape"][1:]))
            for b in p["batches"]]


def module_of(kind, p):
    """The torch module of the case (eval mode, random weights)."""
    import torch
    import torch.nn.functional as F

    torch.manual_seed(SEED)
    if kind in ("network", "dynamic"):
        return network_of(p)
    if kind == "recurrent_net":
        return recurrent_network_of(p)
    if kind in ("lstm", "gru", "rnn"):
        cls = {"lstm": torch.nn.LSTM, "gru": torch.nn.GRU, "rnn": torch.nn.RNN}[kind]
        inner = cls(p["features"], p["hidden"], batch_first=True, bidirectional=p["bidirectional"])

        class Outputs(torch.nn.Module):
            def __init__(self):
                super().__init__()
                self.inner = inner

            def forward(self, x):
                return self.inner(x)[0]

        return Outputs().eval()
    if kind == "resize":
        mode = p["mode"]

        class Resize(torch.nn.Module):
            def forward(self, x):
                if mode == "nearest":
                    return F.interpolate(x, scale_factor=2, mode="nearest")
                if mode == "bicubic":
                    return F.interpolate(x, scale_factor=2, mode="bicubic", align_corners=False)
                return F.interpolate(x, scale_factor=2, mode="bilinear", align_corners=True)

        return Resize().eval()
    if kind == "pad":
        pads, mode = p["pads"], p["mode"]

        class Pad(torch.nn.Module):
            def forward(self, x):
                return F.pad(x, pads, mode=mode)

        return Pad().eval()
    if kind == "instance_norm":
        m = torch.nn.InstanceNorm2d(p["shape"][1], affine=True)
    else:
        m = torch.nn.GroupNorm(p["groups"], p["shape"][1])
    with torch.no_grad():
        m.weight.uniform_(0.5, 1.5)
        m.bias.uniform_(-0.5, 0.5)
    return m.eval()


def flattened(outputs):
    """The outputs of a module of several (a dict, a list) as one vector per batch item."""
    import torch

    values = list(outputs.values()) if isinstance(outputs, dict) else list(outputs)
    return torch.cat([v.flatten(1) for v in values], dim=1)


def network_of(p):
    """The convolutional model of the case, eval mode, random weights (fixed seed)."""
    import torch
    import torch.nn as nn

    net = p["net"]
    if net == "window_conv":
        conv = nn.Conv1d if len(p["shape"]) == 3 else nn.Conv2d
        return nn.Sequential(conv(p["shape"][1], p["out"], p["window"], stride=p.get("stride", 1),
                                  padding=p.get("padding", 0), dilation=p.get("dilation", 1))).eval()
    if net == "single_conv":
        return nn.Sequential(nn.Conv2d(p["shape"][1], 64, 3, padding=1)).eval()
    if net in ("mobilenet_v2", "small_conv"):
        # Convolutions and the spatial mean, kept: no reshape that would fix the batch.
        if net == "mobilenet_v2":
            import torchvision

            body = torchvision.models.mobilenet_v2(weights=None).features
        else:
            body = nn.Sequential(nn.Conv2d(3, 8, 3, padding=1), nn.ReLU(),
                                 nn.Conv2d(8, 8, 3, stride=2, padding=1, groups=8), nn.ReLU6(),
                                 nn.Conv2d(8, 16, 1), nn.BatchNorm2d(16), nn.ReLU())

        class Pooled(nn.Module):
            def __init__(self):
                super().__init__()
                self.body = body

            def forward(self, x):
                return self.body(x).mean(dim=(2, 3), keepdim=True)

        return Pooled().eval()
    if net == "mobilenet_v2_part":
        # A run of MobileNet v2's blocks (features[start:end]), to see which blocks a whole network's
        # time goes to.
        import torchvision

        start, end = p["features"]
        return torchvision.models.mobilenet_v2(weights=None).features[start:end].eval()
    if net == "style_transfer":
        w = p["width"]

        def conv(cin, cout, k, stride=1):
            return nn.Sequential(nn.ReflectionPad2d(k // 2), nn.Conv2d(cin, cout, k, stride))

        def block(cin, cout, k, stride=1):
            return nn.Sequential(conv(cin, cout, k, stride), nn.InstanceNorm2d(cout, affine=True), nn.ReLU())

        class Residual(nn.Module):
            def __init__(self, c):
                super().__init__()
                self.body = nn.Sequential(block(c, c, 3), conv(c, c, 3), nn.InstanceNorm2d(c, affine=True))

            def forward(self, x):
                return x + self.body(x)

        class Up(nn.Module):
            def __init__(self, cin, cout):
                super().__init__()
                self.body = block(cin, cout, 3)

            def forward(self, x):
                return self.body(nn.functional.interpolate(x, scale_factor=2, mode="nearest"))

        model = nn.Sequential(block(3, w, 9), block(w, 2 * w, 3, 2), block(2 * w, 4 * w, 3, 2),
                              *[Residual(4 * w) for _ in range(5)], Up(4 * w, 2 * w), Up(2 * w, w),
                              conv(w, 3, 9))
        for m in model.modules():
            if isinstance(m, nn.InstanceNorm2d):
                with torch.no_grad():
                    m.weight.uniform_(0.5, 1.5)
                    m.bias.uniform_(-0.5, 0.5)
        return model.eval()
    if net == "audio":
        w = p["width"]
        layers = [nn.Conv1d(1, w, 80, stride=4, padding=38), nn.BatchNorm1d(w), nn.ReLU()]
        for dilation in (1, 2, 4, 8):
            layers += [nn.Conv1d(w, w, 3, padding=dilation, dilation=dilation), nn.BatchNorm1d(w), nn.ReLU()]
        layers += [nn.Conv1d(w, 2 * w, 3, stride=2, padding=1), nn.ReLU(), nn.AdaptiveAvgPool1d(1), nn.Flatten(),
                   nn.Linear(2 * w, 35)]
        return with_random_statistics(nn.Sequential(*layers), 0.2, (0.5, 1.5))
    if net == "two_stage_detector":
        import torchvision

        # Random weights score every class about alike: a low threshold keeps detections to sort.
        detector = torchvision.models.detection.fasterrcnn_mobilenet_v3_large_320_fpn(
            weights=None, weights_backbone=None, box_score_thresh=0.001).eval()
        # The heads' scores spread wide (their own start is nearly flat), so that few proposals and
        # detections tie.
        with torch.no_grad():
            for layer in (detector.rpn.head.cls_logits, detector.roi_heads.box_predictor.cls_score):
                layer.weight.normal_(0.0, 1.0)
                layer.bias.normal_(0.0, 1.0)

        class Detections(nn.Module):
            def __init__(self):
                super().__init__()
                self.detector = detector

            def forward(self, x):
                # The scores in their order and sums over the detections of the boxes' corners and
                # their squares and of the labels: detections of equal scores may come in any order.
                found = self.detector(x)[0]
                boxes = found["boxes"]
                return torch.cat([found["scores"], boxes.sum(0), (boxes * boxes).sum(0),
                                  found["labels"].float().sum().reshape(1)])

        return Detections().eval()
    if net == "unet":
        return unet_of(p["width"], p["transposed"])
    if net == "yolo":
        return yolo_of(p["width"])
    if net == "gpt":
        return gpt_of(p["shape"][1], p["width"], p["heads"], p["layers"])
    if net == "conformer":
        return conformer_of(p["shape"][3], p["width"], p["layers"], p["taps"])
    if net == "rms_decoder":
        return rms_decoder_of(p["shape"][1], p["width"], p["heads"], p["layers"], p["hidden"])
    if net == "prelu_net":
        w = p["width"]
        layers = [nn.Conv2d(3, w, 3, padding=1), nn.PReLU(w)]
        for _ in range(6):
            layers += [nn.Conv2d(w, w, 3, padding=1), nn.PReLU(w)]
        return nn.Sequential(*layers, nn.Conv2d(w, 3, 3, padding=1)).eval()
    if net == "mish_net":
        w = p["width"]

        def block(i, o, step=1):
            return [nn.Conv2d(i, o, 3, step, 1, bias=False), nn.BatchNorm2d(o), nn.Mish()]

        layers = block(3, w) + block(w, 2 * w, 2) + block(2 * w, 2 * w) + block(2 * w, 4 * w, 2) + block(4 * w, 4 * w)
        return with_random_statistics(nn.Sequential(*layers))
    if net == "darknet":
        w = p["width"]

        def unit(i, o, k, step=1):
            return nn.Sequential(nn.Conv2d(i, o, k, step, k // 2, bias=False), nn.BatchNorm2d(o), nn.LeakyReLU(0.1))

        class Residual(nn.Module):
            def __init__(self, c):
                super().__init__()
                self.body = nn.Sequential(unit(c, c // 2, 1), unit(c // 2, c, 3))

            def forward(self, x):
                return x + self.body(x)

        layers = [unit(3, w, 3), unit(w, 2 * w, 3, 2), Residual(2 * w), unit(2 * w, 4 * w, 3, 2), Residual(4 * w),
                  Residual(4 * w), unit(4 * w, 8 * w, 3, 2), Residual(8 * w)]
        return with_random_statistics(nn.Sequential(*layers))
    if net == "espcn":
        w, r = p["width"], p["scale"]
        return nn.Sequential(nn.Conv2d(1, w, 5, padding=2), nn.Tanh(), nn.Conv2d(w, w // 2, 3, padding=1), nn.Tanh(),
                             nn.Conv2d(w // 2, r * r, 3, padding=1), nn.PixelShuffle(r)).eval()
    from torchvision.models import detection

    if net == "fasterrcnn_fpn":
        whole = detection.fasterrcnn_mobilenet_v3_large_fpn(weights=None, weights_backbone=None)
        backbone = whole.backbone

        class BackboneFpn(nn.Module):
            def __init__(self):
                super().__init__()
                self.backbone = backbone

            def forward(self, x):
                return flattened(self.backbone(x))

        return BackboneFpn().eval()
    whole = detection.ssdlite320_mobilenet_v3_large(weights=None, weights_backbone=None)

    class SsdLite(nn.Module):
        def __init__(self):
            super().__init__()
            self.backbone = whole.backbone
            self.head = whole.head

        def forward(self, x):
            heads = self.head(list(self.backbone(x).values()))
            return torch.cat([heads["bbox_regression"], heads["cls_logits"]], dim=2).flatten(1)

    return SsdLite().eval()


def with_random_statistics(model, mean=0.5, variance=(0.5, 2.0)):
    """The model with random running statistics in its batch normalisations (means within
    [-mean, mean], variances within `variance`), in eval mode."""
    import torch
    import torch.nn as nn

    for m in model.modules():
        if isinstance(m, (nn.BatchNorm1d, nn.BatchNorm2d)):
            with torch.no_grad():
                m.running_mean.uniform_(-mean, mean)
                m.running_var.uniform_(*variance)
    return model.eval()


def unet_of(c, transposed):
    """A U-Net of four levels of c to 8c channels, 3x3 convolutions with batch normalisation and
    relu, max pooling down and bilinear resizes (or 2x2 transposed convolutions of step 2) up."""
    import torch
    import torch.nn as nn
    import torch.nn.functional as F

    def pair(cin, cout):
        return nn.Sequential(*[nn.Sequential(nn.Conv2d(a, cout, 3, padding=1, bias=False), nn.BatchNorm2d(cout),
                                             nn.ReLU()) for a in (cin, cout)])

    class UNet(nn.Module):
        def __init__(self):
            super().__init__()
            self.down = nn.ModuleList([pair(3, c), pair(c, 2 * c), pair(2 * c, 4 * c), pair(4 * c, 8 * c)])
            self.up = nn.ModuleList([pair(12 * c, 4 * c), pair(6 * c, 2 * c), pair(3 * c, c)])
            self.grow = nn.ModuleList([nn.ConvTranspose2d(k, k, 2, 2) for k in (8 * c, 4 * c, 2 * c)]
                                      if transposed else [])
            self.out = nn.Conv2d(c, 2, 1)

        def forward(self, x):
            skips = []
            for k, level in enumerate(self.down):
                x = level(x if k == 0 else F.max_pool2d(x, 2))
                skips.append(x)
            x = skips.pop()
            for k, level in enumerate(self.up):
                x = self.grow[k](x) if transposed else F.interpolate(x, scale_factor=2, mode="bilinear",
                                                                     align_corners=False)
                x = level(torch.cat([x, skips.pop()], 1))
            return self.out(x)

    return with_random_statistics(UNet())


def yolo_of(w):
    """A YOLO-style detector of w to 16w channels: convolutions with batch normalisation and swish,
    blocks that split into two 1x1 convolutions of one input, a pooling pyramid, nearest upsampling
    joined to the backbone's tensors, and three 1x1 heads whose outputs are flattened and joined."""
    import torch
    import torch.nn as nn
    import torch.nn.functional as F

    def cbs(cin, cout, k=1, stride=1):
        return nn.Sequential(nn.Conv2d(cin, cout, k, stride, (k - 1) // 2, bias=False), nn.BatchNorm2d(cout),
                             nn.SiLU())

    class Split(nn.Module):
        def __init__(self, cin, cout, n=1):
            super().__init__()
            h = cout // 2
            self.a, self.b, self.c = cbs(cin, h), cbs(cin, h), cbs(2 * h, cout)
            self.m = nn.ModuleList([nn.Sequential(cbs(h, h), cbs(h, h, 3)) for _ in range(n)])

        def forward(self, x):
            a = self.a(x)
            for block in self.m:
                a = a + block(a)
            return self.c(torch.cat([a, self.b(x)], 1))

    class Pyramid(nn.Module):
        def __init__(self, cin, cout):
            super().__init__()
            self.a, self.b = cbs(cin, cin // 2), cbs(cin * 2, cout)

        def forward(self, x):
            x = self.a(x)
            y1 = F.max_pool2d(x, 5, 1, 2)
            y2 = F.max_pool2d(y1, 5, 1, 2)
            return self.b(torch.cat([x, y1, y2, F.max_pool2d(y2, 5, 1, 2)], 1))

    class Yolo(nn.Module):
        def __init__(self):
            super().__init__()
            self.stem = cbs(3, w, 6, 2)
            self.s1 = nn.Sequential(cbs(w, 2 * w, 3, 2), Split(2 * w, 2 * w))
            self.s2 = nn.Sequential(cbs(2 * w, 4 * w, 3, 2), Split(4 * w, 4 * w, 2))
            self.s3 = nn.Sequential(cbs(4 * w, 8 * w, 3, 2), Split(8 * w, 8 * w, 3))
            self.s4 = nn.Sequential(cbs(8 * w, 16 * w, 3, 2), Split(16 * w, 16 * w), Pyramid(16 * w, 16 * w))
            self.l1, self.c1 = cbs(16 * w, 8 * w), Split(16 * w, 8 * w)
            self.l2, self.c2 = cbs(8 * w, 4 * w), Split(8 * w, 4 * w)
            self.d1, self.c3 = cbs(4 * w, 4 * w, 3, 2), Split(8 * w, 8 * w)
            self.d2, self.c4 = cbs(8 * w, 8 * w, 3, 2), Split(16 * w, 16 * w)
            self.heads = nn.ModuleList([nn.Conv2d(k, 255, 1) for k in (4 * w, 8 * w, 16 * w)])

        def forward(self, x):
            p3 = self.s2(self.s1(self.stem(x)))
            p4 = self.s3(p3)
            p5 = self.s4(p4)
            a = self.l1(p5)
            b = self.c1(torch.cat([F.interpolate(a, scale_factor=2.0, mode="nearest"), p4], 1))
            c = self.l2(b)
            o3 = self.c2(torch.cat([F.interpolate(c, scale_factor=2.0, mode="nearest"), p3], 1))
            o4 = self.c3(torch.cat([self.d1(o3), c], 1))
            o5 = self.c4(torch.cat([self.d2(o4), a], 1))
            return torch.cat([h(o).flatten(2) for h, o in zip(self.heads, (o3, o4, o5))], 2).flatten(1)

    return with_random_statistics(Yolo())


def gpt_of(steps, d, heads, layers):
    """Pre-normalised decoder blocks over [1, steps, d]: attention under a causal mask (masked_fill
    of the scores), then a feed-forward block with GELU's tanh form, and a linear read-out."""
    import torch
    import torch.nn as nn
    import torch.nn.functional as F

    class Gpt(nn.Module):
        def __init__(self):
            super().__init__()
            self.blocks = nn.ModuleList([nn.ModuleList([nn.LayerNorm(d), nn.Linear(d, 3 * d), nn.Linear(d, d),
                                                        nn.LayerNorm(d), nn.Linear(d, 4 * d), nn.Linear(4 * d, d)])
                                         for _ in range(layers)])
            self.register_buffer("mask", torch.triu(torch.ones(steps, steps, dtype=torch.bool), 1))
            self.head = nn.Linear(d, 100)

        def forward(self, x):
            b, t, _ = x.shape
            for n1, qkv, proj, n2, up, down in self.blocks:
                q, k, v = (y.view(b, t, heads, -1).transpose(1, 2) for y in qkv(n1(x)).split(d, 2))
                a = ((q @ k.transpose(-2, -1)) / (q.shape[-1] ** 0.5)).masked_fill(self.mask, float("-inf"))
                x = x + proj((a.softmax(-1) @ v).transpose(1, 2).reshape(b, t, d))
                x = x + down(F.gelu(up(n2(x)), approximate="tanh"))
            return self.head(x)

    return Gpt().eval()


def rms_decoder_of(steps, d, heads, layers, hidden):
    """LLaMA-style decoder blocks over [1, steps, d]: RMS normalisation (x.pow(2).mean, rsqrt) with a
    weight, rotary position embeddings on the queries and keys, attention under a causal mask,
    and a SwiGLU feed-forward block; no biases."""
    import torch
    import torch.nn as nn
    import torch.nn.functional as F

    class RmsNorm(nn.Module):
        def __init__(self):
            super().__init__()
            self.weight = nn.Parameter(1.0 + 0.1 * torch.randn(d))

        def forward(self, x):
            return self.weight * (x * torch.rsqrt(x.pow(2).mean(-1, keepdim=True) + 1e-6))

    def rotated(x):
        a, b = x.chunk(2, -1)
        return torch.cat((-b, a), -1)

    class Decoder(nn.Module):
        def __init__(self):
            super().__init__()
            self.blocks = nn.ModuleList([nn.ModuleList([RmsNorm(), nn.Linear(d, 3 * d, bias=False),
                                                        nn.Linear(d, d, bias=False), RmsNorm(),
                                                        nn.Linear(d, hidden, bias=False),
                                                        nn.Linear(d, hidden, bias=False),
                                                        nn.Linear(hidden, d, bias=False)])
                                         for _ in range(layers)])
            inverse = 1.0 / (10000 ** (torch.arange(0, d // heads, 2).float() / (d // heads)))
            angles = torch.arange(steps).float()[:, None] * inverse[None]
            angles = torch.cat((angles, angles), -1)
            self.register_buffer("cos", angles.cos())
            self.register_buffer("sin", angles.sin())
            self.register_buffer("mask", torch.triu(torch.ones(steps, steps, dtype=torch.bool), 1))
            self.norm = RmsNorm()
            self.head = nn.Linear(d, 100, bias=False)

        def forward(self, x):
            b, t, _ = x.shape
            for n1, qkv, out, n2, gate, up, down in self.blocks:
                q, k, v = (y.view(b, t, heads, -1).transpose(1, 2) for y in qkv(n1(x)).split(d, 2))
                q = q * self.cos + rotated(q) * self.sin
                k = k * self.cos + rotated(k) * self.sin
                a = ((q @ k.transpose(-2, -1)) / (q.shape[-1] ** 0.5)).masked_fill(self.mask, float("-inf"))
                x = x + out((a.softmax(-1) @ v).transpose(1, 2).reshape(b, t, d))
                y = n2(x)
                x = x + down(F.silu(gate(y)) * up(y))
            return self.head(self.norm(x))

    return Decoder().eval()


def conformer_of(features, d, layers, taps):
    """A Conformer encoder over [1, 1, frames, features]: two 3x3 convolutions of step 2, then blocks
    of attention, a convolution module (a 1x1 convolution gated by GLU, a depthwise one of `taps`
    taps with batch normalisation and swish, a 1x1 one) and a feed-forward block with swish."""
    import torch
    import torch.nn as nn
    import torch.nn.functional as F

    reduced = ((features - 1) // 2 - 1) // 2

    class Conformer(nn.Module):
        def __init__(self):
            super().__init__()
            self.sub = nn.Sequential(nn.Conv2d(1, d, 3, 2), nn.ReLU(), nn.Conv2d(d, d, 3, 2), nn.ReLU())
            self.lin = nn.Linear(d * reduced, d)
            self.att = nn.ModuleList([nn.MultiheadAttention(d, 4, batch_first=True) for _ in range(layers)])
            self.norms = nn.ModuleList([nn.LayerNorm(d) for _ in range(3 * layers)])
            self.gate = nn.ModuleList([nn.Conv1d(d, 2 * d, 1) for _ in range(layers)])
            self.depthwise = nn.ModuleList([nn.Conv1d(d, d, taps, padding=taps // 2, groups=d) for _ in range(layers)])
            self.bn = nn.ModuleList([nn.BatchNorm1d(d) for _ in range(layers)])
            self.out = nn.ModuleList([nn.Conv1d(d, d, 1) for _ in range(layers)])
            self.ff = nn.ModuleList([nn.Sequential(nn.Linear(d, 4 * d), nn.SiLU(), nn.Linear(4 * d, d))
                                     for _ in range(layers)])

        def forward(self, x):
            x = self.sub(x)
            b, c, t, f = x.shape
            x = self.lin(x.permute(0, 2, 1, 3).reshape(b, t, c * f))
            for i in range(layers):
                y = self.norms[3 * i](x)
                x = x + self.att[i](y, y, y, need_weights=False)[0]
                y = F.glu(self.gate[i](self.norms[3 * i + 1](x).transpose(1, 2)), dim=1)
                x = x + self.out[i](F.silu(self.bn[i](self.depthwise[i](y)))).transpose(1, 2)
                x = x + 0.5 * self.ff[i](self.norms[3 * i + 2](x))
            return x

    return with_random_statistics(Conformer(), 0.2, (0.5, 1.5))


def recurrent_network_of(p):
    """Stacked recurrent layers over [1, steps, features] and a linear read-out of every step."""
    import torch
    import torch.nn as nn

    cls = {"lstm": nn.LSTM, "gru": nn.GRU}[p["cell"]]
    inner = cls(p["features"], p["hidden"], num_layers=p["layers"], batch_first=True,
                bidirectional=p["bidirectional"])
    directions = 2 if p["bidirectional"] else 1
    readout = nn.Linear(directions * p["hidden"], p["out"]) if p["out"] else None

    class Network(nn.Module):
        def __init__(self):
            super().__init__()
            self.inner = inner
            self.readout = readout

        def forward(self, x):
            y = self.inner(x)[0]
            return self.readout(y) if self.readout is not None else y

    return Network().eval()


def reference_of(kind, p, module, x):
    import torch

    if kind == "pad" and p["mode"] == "symmetric":
        left, right, top, bottom = p["pads"]
        return np.pad(x.numpy(), ((0, 0), (0, 0), (top, bottom), (left, right)), mode="symmetric")
    with torch.no_grad():
        return module(x).numpy()


# ---- the engine's description

def description_of(kind, p, module, x, name):
    """The XML builder of the engine's model of the case."""
    from onnx_to_xml import XmlBuilder

    b = XmlBuilder(name)
    xa = x.numpy().astype(np.float32)
    data = b.layer("input", "graph_input", "opset1",
                   [("shape", ",".join(str(d) for d in xa.shape)), ("element_type", "f32")], [],
                   [(xa.dtype, xa.shape, "input")])[0]
    const = lambda array, what: b.constant(np.ascontiguousarray(array), what)  # noqa: E731
    if kind in ("lstm", "gru", "rnn"):
        out, shape = recurrent_layers(b, const, kind, p, module, data)
    elif kind == "recurrent_net":
        out, shape = data, (1, p["steps"], p["features"])
        for layer in range(p["layers"]):
            features = p["features"] if layer == 0 else shape[2]
            out, shape = recurrent_layers(b, const, p["cell"], dict(p, features=features), module, out,
                                          layer=layer)
        if module.readout is not None:
            weight = module.readout.weight.detach().numpy().astype(np.float32)
            bias = module.readout.bias.detach().numpy().astype(np.float32)
            shape = (1, p["steps"], p["out"])
            out = b.layer("readout", "matmul", "opset1", [("transpose_a", "false"), ("transpose_b", "true")],
                          [out, const(weight, "readout_weight")], [(np.dtype(np.float32), shape, None)])[0]
            out = b.layer("readout/bias", "add", "opset1", [("auto_broadcast", "numpy")],
                          [out, const(bias, "readout_bias")], [(np.dtype(np.float32), shape, None)])[0]
    elif kind == "resize":
        n, c, h, w = p["shape"]
        mode = p["mode"]
        engine_mode = {"nearest": "nearest", "bicubic": "cubic", "bilinear_align_corners": "linear_grid"}[mode]
        transform = {"nearest": "asymmetric", "bicubic": "half_pixel",
                     "bilinear_align_corners": "align_corners"}[mode]
        attrs = [("mode", engine_mode), ("shape_calculation_mode", "sizes"),
                 ("coordinate_transformation_mode", transform), ("nearest_mode", "floor"),
                 ("antialias", "false"), ("pads_begin", "0,0,0,0"), ("pads_end", "0,0,0,0"),
                 ("cube_coeff", "-0.75")]
        shape = (n, c, 2 * h, 2 * w)
        out = b.layer("resize", "resize", "opset11", attrs,
                      [data, const(np.array([2 * h, 2 * w], dtype=np.int64), "sizes"),
                       const(np.array([2.0, 2.0], dtype=np.float32), "scales"),
                       const(np.array([2, 3], dtype=np.int64), "axes")],
                      [(np.dtype(np.float32), shape, None)])[0]
    elif kind == "pad":
        n, c, h, w = p["shape"]
        left, right, top, bottom = p["pads"]
        mode = {"reflect": "reflect", "replicate": "edge", "symmetric": "symmetric"}[p["mode"]]
        shape = (n, c, h + top + bottom, w + left + right)
        out = b.layer("pad", "pad", "opset12", [("pad_mode", mode)],
                      [data, const(np.array([0, 0, top, left], dtype=np.int64), "begins"),
                       const(np.array([0, 0, bottom, right], dtype=np.int64), "ends"),
                       const(np.array(0.0, dtype=np.float32), "fill")],
                      [(np.dtype(np.float32), shape, None)])[0]
    elif kind == "instance_norm":
        shape = p["shape"]
        c = shape[1]
        normal = b.layer("instance_norm", "mvn", "opset6",
                         [("eps", repr(float(module.eps))), ("normalize_variance", "true"),
                          ("eps_mode", "inside_sqrt")],
                         [data, const(np.array([2, 3], dtype=np.int64), "axes")],
                         [(np.dtype(np.float32), shape, None)])[0]
        weight = module.weight.detach().numpy().astype(np.float32).reshape(1, c, 1, 1)
        bias = module.bias.detach().numpy().astype(np.float32).reshape(1, c, 1, 1)
        scaled = b.layer("scale", "multiply", "opset1", [("auto_broadcast", "numpy")],
                         [normal, const(weight, "weight")], [(np.dtype(np.float32), shape, None)])[0]
        out = b.layer("shift", "add", "opset1", [("auto_broadcast", "numpy")],
                      [scaled, const(bias, "bias")], [(np.dtype(np.float32), shape, None)])[0]
    else:
        shape = p["shape"]
        out = b.layer("group_norm", "group_normalization", "opset12",
                      [("num_groups", str(p["groups"])), ("epsilon", repr(float(module.eps)))],
                      [data, const(module.weight.detach().numpy().astype(np.float32), "scale"),
                       const(module.bias.detach().numpy().astype(np.float32), "bias")],
                      [(np.dtype(np.float32), shape, None)])[0]
    producer, k = out
    dtype, shape, _ = producer.outputs[k]
    producer.outputs[k] = (dtype, shape, "output")
    b.layer("output/result", "result", "opset1", [], [out], [])
    return b


def recurrent_layers(b, const, kind, p, module, data, layer=0):
    """The sequence operation of torch's recurrent module over p's batch (1 by default), and the transpose and
    reshape from its [batch, directions, steps, hidden] to torch's [batch, steps, directions *
    hidden]. Torch's gate blocks (i, f, g, o), (r, z, n) become the engine's (f, i, c, o), (z, r, h);
    torch's GRU is the one whose candidate multiplies R h + its bias by r (linear_before_reset)."""
    inner = module.inner
    tag = f"_{layer}" if layer else ""
    hidden, steps, features = p["hidden"], p["steps"], p["features"]
    batch = p.get("batch", 1)
    directions = 2 if p["bidirectional"] else 1
    order = {"lstm": [1, 0, 2, 3], "gru": [1, 0, 2], "rnn": [0]}[kind]
    gates = len(order)

    def blocks(array):
        return np.concatenate([array[q * hidden:(q + 1) * hidden] for q in order], axis=0)

    ws, rs, bs = [], [], []
    for d in range(directions):
        suffix = f"_l{layer}" + ("_reverse" if d == 1 else "")
        w_ih = getattr(inner, "weight_ih" + suffix).detach().numpy()
        w_hh = getattr(inner, "weight_hh" + suffix).detach().numpy()
        b_ih = getattr(inner, "bias_ih" + suffix).detach().numpy()
        b_hh = getattr(inner, "bias_hh" + suffix).detach().numpy()
        ws.append(blocks(w_ih))
        rs.append(blocks(w_hh))
        if kind == "gru":
            bi, bh = blocks(b_ih), blocks(b_hh)
            bs.append(np.concatenate([bi[:2 * hidden] + bh[:2 * hidden], bi[2 * hidden:], bh[2 * hidden:]]))
        else:
            bs.append(blocks(b_ih) + blocks(b_hh))
    f32 = np.float32
    w = np.stack(ws).astype(f32)
    r = np.stack(rs).astype(f32)
    bias = np.stack(bs).astype(f32)
    h0 = np.zeros((batch, directions, hidden), dtype=f32)
    lengths = np.array([steps] * batch, dtype=np.int32)
    direction = "bidirectional" if directions == 2 else "forward"
    activations = {"lstm": "sigmoid, tanh, tanh", "gru": "sigmoid, tanh", "rnn": "tanh"}[kind]
    attrs = [("hidden_size", str(hidden)), ("direction", direction), ("activations", activations),
             ("activations_alpha", ""), ("activations_beta", ""), ("clip", "0")]
    if kind == "gru":
        attrs.append(("linear_before_reset", "true"))
    inputs = [data, const(h0, "h0" + tag)]
    if kind == "lstm":
        inputs.append(const(h0.copy() + 0.0, "c0" + tag))
    inputs += [const(lengths, "lengths" + tag), const(w, "w" + tag), const(r, "r" + tag), const(bias, "b" + tag)]
    state = (f32, (batch, directions, hidden), None)
    outputs = [(np.dtype(f32), (batch, directions, steps, hidden), None), state]
    if kind == "lstm":
        outputs.append(state)
    y = b.layer(f"{kind}_sequence{tag}", kind + "_sequence", "opset5", attrs, inputs,
                [(np.dtype(o[0]), o[1], o[2]) for o in outputs])[0]
    moved = b.layer(f"to_steps{tag}", "transpose", "opset1", [],
                    [y, const(np.array([0, 2, 1, 3], dtype=np.int64), "order" + tag)],
                    [(np.dtype(f32), (batch, steps, directions, hidden), None)])[0]
    shape = (batch, steps, directions * hidden)
    out = b.layer(f"to_torch{tag}", "reshape", "opset1", [("special_zero", "false")],
                  [moved, const(np.array(shape, dtype=np.int64), "shape" + tag)], [(np.dtype(f32), shape, None)])[0]
    return out, shape


# ---- export

def folder_of(args):
    """Where the cases' files are written and read: --output, else <build>/model_kinds."""
    return args.output or os.path.join(args.build, "model_kinds")


def export(folder, name, kind, p):
    """Writes <name>.xml, .bin, .onnx, .input.f32 and .output.f32 (kept when present)."""
    import torch

    stem = os.path.join(folder, name)
    files = [stem + ext for ext in (".xml", ".bin", ".onnx", ".input.f32", ".output.f32")]
    if all(os.path.exists(f) for f in files):
        return stem
    os.makedirs(folder, exist_ok=True)
    module = module_of(kind, p)
    x = input_of(kind, p)
    y = reference_of(kind, p, module, x)
    if kind in ("network", "dynamic"):
        import warnings

        import onnx_to_xml

        # A dynamic batch: the ONNX file's batch axis is named, the engine's model is mapped at batch
        # 1 and its input then given the dynamic batch ("?"); the reference runs at every batch.
        axes = {"input": {0: "batch"}, "output": {0: "batch"}} if kind == "dynamic" else None
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            torch.onnx.export(module, (x,), stem + ".onnx", opset_version=p.get("opset", 13),
                              do_constant_folding=True, input_names=["input"], output_names=["output"],
                              dynamic_axes=axes)
        interpreted, _ = onnx_to_xml.convert(stem + ".onnx", x.numpy(), stem + ".xml", stem + ".bin", name)
        if p.get("interpreted_reference"):
            # Detections of equal scores come in an order that the traced graph and PyTorch's own
            # run need not share: the reference is the mapping's interpreter of the exported graph.
            y = interpreted
        gap = float(np.abs(interpreted.reshape(-1) - y.reshape(-1)).max() / np.abs(y).max())
        if gap > TOLERANCE:
            raise RuntimeError(f"{name}: the ONNX mapping's interpreter is {gap:.2e} from PyTorch")
        x.numpy().astype(np.float32).tofile(stem + ".input.f32")
        np.ascontiguousarray(y, dtype=np.float32).tofile(stem + ".output.f32")
        if kind == "dynamic":
            with open(stem + ".xml") as f:
                text = f.read()
            fixed = ",".join(str(d) for d in x.shape)
            dynamic = ",".join(["?"] + [str(d) for d in x.shape[1:]])
            if text.count(f'shape="{fixed}"') != 1:
                raise RuntimeError(f"{name}: the model's input shape {fixed} is not found once")
            with open(stem + ".xml", "w") as f:
                f.write(text.replace(f'shape="{fixed}"', f'shape="{dynamic}"'))
            for b in p["batches"]:
                xb = input_of(kind, p, b)
                with torch.no_grad():
                    yb = module(xb).numpy()
                xb.numpy().astype(np.float32).tofile(f"{stem}.b{b}.input.f32")
                np.ascontiguousarray(yb, dtype=np.float32).tofile(f"{stem}.b{b}.output.f32")
        return stem
    b = description_of(kind, p, module, x, name)
    with open(stem + ".xml", "w") as f:
        f.write(b.description())
    with open(stem + ".bin", "wb") as f:
        f.write(bytes(b.weights))
    x.numpy().astype(np.float32).tofile(stem + ".input.f32")
    np.ascontiguousarray(y, dtype=np.float32).tofile(stem + ".output.f32")
    if not (kind == "pad" and p["mode"] == "symmetric"):
        torch.onnx.export(module, (x,), stem + ".onnx", opset_version=13, do_constant_folding=True,
                          input_names=["input"], output_names=["output"])
    return stem


def devices_of(kind, devices):
    """The sides a case runs on: "ACC" compiles no model whose input is not static (its graph
    extension takes static shapes only), so a dynamic batch runs on the others."""
    return [d for d in devices if not (kind == "dynamic" and d == "ACC")]


def program_of(args):
    return args.program or os.path.join(args.build, "lib", "bench_real_networks")


def command_check(args):
    folder = folder_of(args)
    failed = []
    total = 0
    for name in args.cases:
        kind, p = SMALL[name]
        stem = export(folder, name, kind, p)
        tolerance = RECURRENT_TOLERANCE if kind in RECURRENT_KINDS else TOLERANCE
        for device in devices_of(kind, args.devices):
            # A dynamic batch runs once at each batch, each in a process of its own (the plans of
            # several shapes in turn in one compiled model: tests/compute/shaped_plans_test.cpp).
            for label, given, reference, shape in runs_of(stem, kind, p):
                cmd = [program_of(args), "--model", stem + ".xml", "--device", device, "--check",
                       "--tolerance", str(tolerance), "--input", given, "--reference", reference]
                if shape:
                    cmd += ["--shape", ",".join(str(d) for d in shape)]
                done = subprocess.run(cmd, capture_output=True, text=True)
                fields = real_networks.parse_result(done.stdout) or {}
                ok = done.returncode == 0 and fields.get("status") == "ok"
                print(f"{name + label:28s} {device}: rel_err={fields.get('rel_err', '?')} "
                      f"host evaluation: {fields.get('fallback', '-').replace(';', ', ')} "
                      f"{'ok' if ok else 'FAILED ' + done.stderr.strip()[-300:]}")
                total += 1
                if not ok:
                    failed.append(f"{name + label} on {device}")
    print(f"{total - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


def over_rounds(rounds):
    """The fields of one cell over its rounds: each time the median of the rounds' values (an
    error when no round succeeded), the other fields those of the last round that succeeded."""
    done = [f for f in rounds if f.get("status") == "ok"]
    if not done:
        return rounds[-1]
    fields = dict(done[-1])
    for key in ("median_ms", "min_ms"):
        values = [float(f[key]) for f in done if key in f]
        if values:
            fields[key] = f"{statistics.median(values):.4f}"
    return fields


def command_run(args):
    folder = folder_of(args)
    sides = args.sides
    if "ORT" in sides and not real_networks.install_ort(args.build):
        sides = [s for s in sides if s != "ORT"]
    results = {}
    rows = []
    for name in args.cases:
        kind, p = FULL[name]
        stem = export(folder, name, kind, p)
        for label, given, reference, shape in runs_of(stem, kind, p):
            row = name + label
            rows.append(row)
            shape = shape or tuple(input_of(kind, p).shape)
            # ONNX Runtime's driver reads the input and the reference beside the model: a batch of
            # a dynamic model is the same file under the batch's own stem.
            onnx = stem + ".onnx"
            if label:
                onnx = given[:-len(".input.f32")] + ".onnx"
                if not os.path.exists(onnx):
                    os.symlink(os.path.basename(stem + ".onnx"), onnx)
            for threads in args.threads:
                cores = real_networks.cores_of(threads, args.first_core)
                sides_here = devices_of(kind, sides)
                rounds = {side: [] for side in sides_here}
                # Each round runs every side once, one after the other, so that a slower spell of a
                # shared machine falls on all sides alike.
                for number in range(args.rounds):
                    for side in sides_here:
                        if side == "ORT":
                            cmd = ["node", os.path.join(HERE, "ort_baseline.js"), "--ort",
                                   real_networks.ort_dir(args.build), "--model", onnx, "--threads", str(threads),
                                   "--runs", str(args.runs), "--warmup", "3", "--shape",
                                   ",".join(str(d) for d in shape)]
                        else:
                            cmd = [program_of(args), "--model", stem + ".xml", "--device", side, "--runs",
                                   str(args.runs), "--warmup", "3", "--tolerance", str(p.get("tolerance", 1e-3)),
                                   "--input", given,
                                   "--reference", reference]
                            if label:
                                cmd += ["--shape", ",".join(str(d) for d in shape)]
                        fields = real_networks.measure(cmd, cores)
                        rounds[side].append(fields)
                        print(f"{row:22s} {threads} threads {side}"
                              f"{f' round {number + 1}' if args.rounds > 1 else ''}: "
                              f"{fields.get('median_ms', '-')} ms (fastest {fields.get('min_ms', '-')}) "
                              f"rel_err={fields.get('rel_err', '-')} {fields.get('status')} "
                              f"{fields.get('message', '')}", file=sys.stderr)
                for side in sides_here:
                    results[(row, threads, side)] = over_rounds(rounds[side])
    args.cases = rows
    print()
    statistic = f"{args.statistic}_ms"
    print(f"milliseconds: the {'median' if args.statistic == 'median' else 'fastest'} of {args.runs} runs"
          + (f", the median over {args.rounds} rounds of fresh processes" if args.rounds > 1 else ""))
    header = f"| case | threads | " + " | ".join(f"{s} ms" for s in sides) + " | ratio ORT / ACC | ratio ORT / GFX |"
    print(header)
    print("|" + "---|" * (header.count("|") - 1))
    for name in args.cases:
        for threads in args.threads:
            ms = {s: results.get((name, threads, s), {}).get(statistic) for s in sides}
            cells = [ms[s] if ms[s] else "-" for s in sides]

            def ratio(side):
                if "ORT" not in ms or not ms.get("ORT") or not ms.get(side):
                    return "-"
                return f"{float(ms['ORT']) / float(ms[side]):.2f}"

            print(f"| {name} | {threads} | " + " | ".join(cells) + f" | {ratio('ACC')} | {ratio('GFX')} |")
    print()
    print("Steps that run host evaluation ('none': every step has a kernel of its own)")
    for name in args.cases:
        for side in sides:
            if side == "ORT":
                continue
            seen = sorted({results[(name, t, side)].get("fallback", "-") for t in args.threads
                           if (name, t, side) in results})
            if not seen:
                continue
            print(f"  {name} {side}: " + " | ".join(f.replace(";", ", ") for f in seen))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    for name in ("check", "run"):
        p = sub.add_parser(name)
        p.add_argument("--build", default=real_networks.default_build())
        p.add_argument("--program", default="")
        p.add_argument("--output", default="",
                       help="the folder of the cases' files (default: <build>/model_kinds); missing ones "
                            "are written there, so a build folder that others share needs one of its own")
        p.add_argument("--cases", default="")
    checks = sub.choices["check"]
    checks.add_argument("--devices", default="ACC,GFX")
    runs = sub.choices["run"]
    runs.add_argument("--threads", default="1,8")
    runs.add_argument("--sides", default="ACC,GFX,ORT")
    runs.add_argument("--runs", type=int, default=10)
    runs.add_argument("--first-core", type=int, default=0)
    runs.add_argument("--statistic", choices=("median", "min"), default="median")
    runs.add_argument("--rounds", type=int, default=1,
                      help="fresh processes a cell, the sides taking turns; a cell is the median over them")
    args = parser.parse_args()
    table = SMALL if args.command == "check" else FULL
    args.cases = [c for c in args.cases.split(",") if c] or list(table)
    unknown = [c for c in args.cases if c not in table]
    if unknown:
        parser.error(f"unknown cases {unknown}; known: {', '.join(table)}")
    if args.command == "check":
        args.devices = args.devices.split(",")
        return command_check(args)
    args.threads = [int(t) for t in args.threads.split(",")]
    args.sides = args.sides.split(",")
    return command_run(args)


if __name__ == "__main__":
    sys.exit(main())
