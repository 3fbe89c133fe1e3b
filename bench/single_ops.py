#!/usr/bin/python3
"""Single operations as an ONNX converter writes them, on the engine's two host devices beside ONNX
Runtime: each a small PyTorch module exported and mapped as real_networks.py maps its models (the
HardSigmoid of the cases named *_hard_sigmoid as hard_sigmoid with its alpha and beta, as other
converters write it, else PyTorch's as hsigmoid), timed in fresh processes pinned with taskset to
the same cores, the sides in turns over the rounds.

    single_ops.py [--build B] [--program P] [--ops a,b] [--threads 1,8] [--rounds 5] [--runs 40]
                  [--first-core 0] [--before PROGRAM]
prints each case's median milliseconds over the rounds with the spread (lowest-highest round) and
the ratio ONNX Runtime / ours. The exported files go to <build>/single_ops/.
"""

import argparse
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import real_networks as rn  # noqa: E402


def _modules():
    import torch

    class Conv1x1HardSwish(torch.nn.Module):
        def __init__(self):
            super().__init__()
            self.conv = torch.nn.Conv2d(16, 64, 1)
            self.act = torch.nn.Hardswish()

        def forward(self, x):
            return self.act(self.conv(x))

    class Gate(torch.nn.Module):
        """A squeeze-and-excitation gate after a pooling: mean, 1x1, relu, 1x1, hard sigmoid, product."""

        def __init__(self):
            super().__init__()
            self.squeeze = torch.nn.Conv2d(120, 32, 1)
            self.excite = torch.nn.Conv2d(32, 120, 1)

        def forward(self, x):
            s = torch.nn.functional.hardsigmoid(self.excite(torch.relu(self.squeeze(x.mean((2, 3), keepdim=True)))))
            return x * s

    class Added(torch.nn.Module):
        def __init__(self, shape):
            super().__init__()
            self.register_buffer("mask", torch.randn(*shape))

        def forward(self, x):
            return x + self.mask

    class Spelt(torch.nn.Module):
        """A function as an exporter writes it out of its parts, over the last axis of token rows."""

        def __init__(self, form):
            super().__init__()
            self.form = form
            self.weight = torch.nn.Parameter(torch.rand(768) + 0.5)
            self.bias = torch.nn.Parameter(torch.randn(768))

        def forward(self, x):
            if self.form == "gelu_tanh":
                return 0.5 * x * (1.0 + torch.tanh(0.7978845608 * (x + 0.044715 * torch.pow(x, 3.0))))
            if self.form == "gelu_erf":
                return x * 0.5 * (1.0 + torch.erf(x / 1.4142135623730951))
            if self.form == "silu":
                return x * torch.sigmoid(x)
            if self.form == "layer_norm":
                mean = x.mean(-1, keepdim=True)
                variance = (x - mean).pow(2).mean(-1, keepdim=True)
                return (x - mean) / torch.sqrt(variance + 1e-5) * self.weight + self.bias
            if self.form == "softmax":
                e = torch.exp(x - x.max(-1, keepdim=True).values)
                return e / e.sum(-1, keepdim=True)
            if self.form == "log_softmax":
                return torch.log_softmax(x, -1)
            if self.form == "sin_cos":
                # A sinusoidal embedding of values known at run time (a diffusion model's time steps).
                return torch.cat([torch.sin(x * 3.0), torch.cos(x * 3.0)], -1)
            if self.form == "softsign":
                return torch.nn.functional.softsign(x)
            if self.form == "l2_normalize":
                return x / x.norm(dim=-1, keepdim=True).clamp_min(1e-12)
            raise ValueError(self.form)

    class SliceAssign(torch.nn.Module):
        """A detection head's in-place slice assignments, y[..., 0:2] = ... and y[..., 2:4] = ...,
        which the exporter writes as scatters by index tuples of every axis."""

        def forward(self, x):
            y = x.sigmoid()
            y[..., 0:2] = y[..., 0:2] * 2.0 - 0.5
            y[..., 2:4] = (y[..., 2:4] * 2.0) ** 2
            return y

    class PadThenConv(torch.nn.Module):
        """TensorFlow's "SAME" padding of a stride-2 convolution as its converters write it: an explicit
        pad of one row and column after, then the convolution without padding."""

        def __init__(self, depthwise):
            super().__init__()
            self.conv = (torch.nn.Conv2d(96, 96, 3, 2, groups=96) if depthwise else torch.nn.Conv2d(32, 64, 3, 2))

        def forward(self, x):
            return torch.relu(self.conv(torch.nn.functional.pad(x, (0, 1, 0, 1))))

    class CumulativeRows(torch.nn.Module):
        def forward(self, x):
            return torch.cumsum(x, 1)

    class ArgMaxClasses(torch.nn.Module):
        def forward(self, x):
            return x.argmax(1).float()

    class DarknetBlocks(torch.nn.Module):
        """Darknet's convolutions, each with batch normalisation and a leaky rectifier of 0.1."""

        def __init__(self):
            super().__init__()
            layers, c = [], 3
            for out, k, stride in ((32, 3, 1), (64, 3, 2), (32, 1, 1), (64, 3, 1), (128, 3, 2), (64, 1, 1),
                                   (128, 3, 1)):
                layers += [torch.nn.Conv2d(c, out, k, stride, k // 2, bias=False), torch.nn.BatchNorm2d(out),
                           torch.nn.LeakyReLU(0.1)]
                c = out
            self.body = torch.nn.Sequential(*layers)

        def forward(self, x):
            return self.body(x)

    class ScatterRows(torch.nn.Module):
        """Values written along the last axis at positions computed from the input (torch's scatter)."""

        def forward(self, x):
            index = (x.abs() * 300.0).clamp(0, x.shape[-1] - 1).long()
            return torch.zeros_like(x).scatter(-1, index, x)

    def feed_forward_stack(width, hidden, blocks):
        # A transformer's feed-forward layers one after the other, more weights than the caches
        # hold, so that each product reads its matrix from memory as it does within a model.
        layers = []
        for _ in range(blocks):
            layers += [torch.nn.Linear(width, hidden), torch.nn.GELU(), torch.nn.Linear(hidden, width)]
        return torch.nn.Sequential(*layers)

    return {
        # name: (input shape, module)
        # ViT-B/32's 50 token rows and ViT-B/16's 197 through six feed-forward layers of 768 x 3072.
        "feed_forward_50_rows": ((1, 50, 768), lambda: feed_forward_stack(768, 3072, 6)),
        "feed_forward_197_rows": ((1, 197, 768), lambda: feed_forward_stack(768, 3072, 6)),
        "feed_forward_128_rows": ((1, 128, 768), lambda: feed_forward_stack(768, 3072, 6)),
        "scatter_elements": ((1, 197, 768), ScatterRows),
        "darknet_leaky_relu": ((1, 3, 256, 256), DarknetBlocks),
        "pad_then_conv": ((1, 32, 112, 112), lambda: PadThenConv(False)),
        "pad_then_depthwise": ((1, 96, 112, 112), lambda: PadThenConv(True)),
        "elu": ((1, 64, 112, 112), lambda: torch.nn.ELU(0.7)),
        # A speech encoder's second subsampling: 3x3 by 2, unpadded, over a narrow spectrogram.
        "conv3x3_stride2_144_narrow": ((1, 144, 199, 39), lambda: torch.nn.Sequential(
            torch.nn.Conv2d(144, 144, 3, 2), torch.nn.ReLU())),
        "conv3x3_stride2_64_at_112": ((1, 64, 112, 112), lambda: torch.nn.Sequential(
            torch.nn.Conv2d(64, 128, 3, 2, padding=1), torch.nn.ReLU())),
        "global_max_pool": ((1, 512, 14, 14), lambda: torch.nn.AdaptiveMaxPool2d(1)),
        # RegNet-X's last stage: 1x1 convolutions of 400 and 912 channels over 7x7, and the 3x3
        # convolutions of groups of 16 and 24 channels between them.
        "conv1x1_relu_400_7": ((1, 400, 7, 7), lambda: torch.nn.Sequential(
            torch.nn.Conv2d(400, 400, 1), torch.nn.ReLU())),
        "conv1x1_relu_912_7": ((1, 912, 7, 7), lambda: torch.nn.Sequential(
            torch.nn.Conv2d(912, 912, 1), torch.nn.ReLU())),
        # RegNet-X-1.6GF's third stage: 408 channels over 14x14.
        "conv1x1_relu_408_14": ((1, 408, 14, 14), lambda: torch.nn.Sequential(
            torch.nn.Conv2d(408, 408, 1), torch.nn.ReLU())),
        "grouped3x3_relu_400_by_16_7": ((1, 400, 7, 7), lambda: torch.nn.Sequential(
            torch.nn.Conv2d(400, 400, 3, padding=1, groups=25), torch.nn.ReLU())),
        "grouped3x3_relu_912_by_24_7": ((1, 912, 7, 7), lambda: torch.nn.Sequential(
            torch.nn.Conv2d(912, 912, 3, padding=1, groups=38), torch.nn.ReLU())),
        # The stem of MobileNet, EfficientNet and RegNet: three colour planes, 3x3 by 2.
        "stem_3x3_stride2_3_32": ((1, 3, 224, 224), lambda: torch.nn.Sequential(
            torch.nn.Conv2d(3, 32, 3, 2, padding=1), torch.nn.ReLU())),
        # Running sums along a sequence of run-time values (a cumulative attention mask, position ids).
        "cumsum_rows": ((1, 197, 768), CumulativeRows),
        # A segmentation head's class of each pixel: the index of the greatest of 21 scores.
        "argmax_classes": ((1, 21, 128, 128), ArgMaxClasses),
        "leaky_relu": ((1, 64, 112, 112), lambda: torch.nn.LeakyReLU(0.2)),
        "slice_assign_scatter": ((1, 3, 80, 80, 85), SliceAssign),
        # Functions written out of their parts over ViT-B's 197 tokens of 768 features.
        "spelt_gelu_tanh": ((1, 197, 768), lambda: Spelt("gelu_tanh")),
        "spelt_gelu_erf": ((1, 197, 768), lambda: Spelt("gelu_erf")),
        "spelt_silu": ((1, 197, 768), lambda: Spelt("silu")),
        "spelt_layer_norm": ((1, 197, 768), lambda: Spelt("layer_norm")),
        "spelt_softmax": ((1, 197, 768), lambda: Spelt("softmax")),
        "log_softmax": ((1, 197, 768), lambda: Spelt("log_softmax")),
        "l2_normalize": ((1, 197, 768), lambda: Spelt("l2_normalize")),
        "sin_cos": ((1, 197, 768), lambda: Spelt("sin_cos")),
        "softsign": ((1, 197, 768), lambda: Spelt("softsign")),
        "conv1x1_hardswish_hard_sigmoid": ((1, 16, 112, 112), Conv1x1HardSwish),
        "conv1x1_hardswish": ((1, 16, 112, 112), Conv1x1HardSwish),
        "hardsigmoid_hard_sigmoid": ((1, 64, 112, 112), torch.nn.Hardsigmoid),
        "hardsigmoid": ((1, 64, 112, 112), torch.nn.Hardsigmoid),
        "gate_hard_sigmoid": ((1, 120, 28, 28), Gate),
        "gate": ((1, 120, 28, 28), Gate),
        "conv1d_128_1024": ((1, 128, 1024), lambda: torch.nn.Conv1d(128, 1024, 1)),
        "conv2d_128_1024": ((1, 128, 1, 1024), lambda: torch.nn.Conv2d(128, 1024, 1)),
        # 1-D convolutions of several taps, steps and dilations.
        "conv1d_3taps_128_256": ((1, 128, 2000), lambda: torch.nn.Conv1d(128, 256, 3, padding=1)),
        "conv1d_5taps_128_128": ((1, 128, 2000), lambda: torch.nn.Conv1d(128, 128, 5, padding=2)),
        "conv1d_3taps_stride2_64_128": ((1, 64, 4000), lambda: torch.nn.Conv1d(64, 128, 3, stride=2, padding=1)),
        "conv1d_3taps_dilation2_64_64": ((1, 64, 4000), lambda: torch.nn.Conv1d(64, 64, 3, padding=2, dilation=2)),
        "conv1d_3taps_dilation8_64_64": ((1, 64, 4000), lambda: torch.nn.Conv1d(64, 64, 3, padding=8, dilation=8)),
        "conv1d_1tap_stride2_128_256": ((1, 128, 2000), lambda: torch.nn.Conv1d(128, 256, 1, stride=2)),
        # Max poolings of the blocked layout's kernel: ResNet's (3x3 by 2, padded), Inception v3's
        # (3x3 by 2 over an odd size, unpadded) and GoogLeNet's branch pooling (3x3 by 1, ceiling).
        "maxpool_3x3_s2_64_112": ((1, 64, 112, 112), lambda: torch.nn.MaxPool2d(3, 2, 1)),
        "maxpool_3x3_s2_64_109": ((1, 64, 109, 109), lambda: torch.nn.MaxPool2d(3, 2)),
        "maxpool_3x3_s1_480_14": ((1, 480, 14, 14), lambda: torch.nn.MaxPool2d(3, 1, 1, ceil_mode=True)),
        # Inception v3's windows of one row or one column of taps, with their relu.
        "conv_1x7_relu_192_12": ((1, 192, 12, 12), lambda: torch.nn.Sequential(
            torch.nn.Conv2d(192, 192, (1, 7), padding=(0, 3)), torch.nn.ReLU())),
        "conv_7x1_relu_160_12": ((1, 160, 12, 12), lambda: torch.nn.Sequential(
            torch.nn.Conv2d(160, 192, (7, 1), padding=(3, 0)), torch.nn.ReLU())),
        "conv_1x3_relu_384_5": ((1, 384, 5, 5), lambda: torch.nn.Sequential(
            torch.nn.Conv2d(384, 384, (1, 3), padding=(0, 1)), torch.nn.ReLU())),
        # ResNet-50's 1x1 convolutions over 14x14 and 7x7 (the last one of stride 2, into 7x7).
        "conv1x1_1024_256_14": ((1, 1024, 14, 14), lambda: torch.nn.Conv2d(1024, 256, 1)),
        "conv1x1_256_1024_14": ((1, 256, 14, 14), lambda: torch.nn.Conv2d(256, 1024, 1)),
        "conv1x1_2048_512_7": ((1, 2048, 7, 7), lambda: torch.nn.Conv2d(2048, 512, 1)),
        "conv1x1_512_2048_7": ((1, 512, 7, 7), lambda: torch.nn.Conv2d(512, 2048, 1)),
        "conv1x1_s2_1024_2048_14": ((1, 1024, 14, 14), lambda: torch.nn.Conv2d(1024, 2048, 1, stride=2)),
        "window_mask_add": ((1, 64, 3, 49, 49), lambda: Added((1, 64, 1, 49, 49))),
        "key_padding_add": ((32, 128, 128), lambda: Added((32, 1, 128))),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=rn.default_build())
    parser.add_argument("--program", default="")
    parser.add_argument("--before", default="",
                        help="a second bench_real_networks (of the code before a change): adds the sides "
                        "ACC-before and GFX-before")
    parser.add_argument("--ops", default="", help="the cases (default: all)")
    parser.add_argument("--sides", default="ACC,GFX,ORT")
    parser.add_argument("--threads", default="1,8")
    parser.add_argument("--rounds", default=5, type=int)
    parser.add_argument("--runs", default=40, type=int)
    parser.add_argument("--warmup", default=5, type=int)
    parser.add_argument("--first-core", default=0, type=int)
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.max_seconds = 0
    import torch

    modules = _modules()
    names = [n for n in args.ops.split(",") if n] or list(modules)
    shapes = {n: modules[n][0] for n in names}
    rn.input_shape = lambda name: shapes[name]

    def build_model(name):
        torch.manual_seed(rn.SEED)
        return modules[name][1]().eval()

    rn.build_model = build_model
    folder = os.path.join(args.build, "single_ops")
    for name in names:
        rn.export(folder, name, quiet=True)
    sides = args.sides.split(",")
    if args.before:
        sides += ["ACC-before", "GFX-before"]
    before = argparse.Namespace(**vars(args))
    before.program = args.before
    if "ORT" in sides and not rn.install_ort(args.build):
        sides.remove("ORT")
    threads_list = [int(t) for t in args.threads.split(",")]
    times = {}
    for name in names:
        for threads in threads_list:
            cores = rn.cores_of(threads, args.first_core)
            for r in range(args.rounds):
                for side in sides[r % len(sides):] + sides[:r % len(sides)]:
                    device = side.replace("-before", "")
                    cmd = rn.command_of(device, before if side != device else args, folder, name, threads,
                                        args.runs, args.warmup)
                    if side != device:
                        # The older program's own libraries first (the build's run path points here).
                        cmd = ["env", "LD_LIBRARY_PATH=" + os.path.dirname(os.path.abspath(args.before))] + cmd
                    fields = rn.measure(cmd, cores)
                    if fields.get("status") == "ok":
                        times.setdefault((name, threads, side), []).append(float(fields["median_ms"]))
                    else:
                        print(f"{name} {side} {threads}: {fields.get('message')}", file=sys.stderr)
    print(f"{'case':34} {'thr':>3} " + " ".join(f"{s + ' ms (range)':>24}" for s in sides) +
          "".join(f" {'ORT/' + s:>8}" for s in sides if s != "ORT"))
    for name in names:
        for threads in threads_list:
            cells, med = [], {}
            for side in sides:
                t = times.get((name, threads, side), [])
                if t:
                    med[side] = statistics.median(t)
                    cells.append(f"{med[side]:8.3f} ({min(t):.3f}-{max(t):.3f})")
                else:
                    cells.append(f"{'-':>24}")
            ratios = [f" {med['ORT'] / med[s]:8.2f}" if "ORT" in med and s in med else f" {'-':>8}"
                      for s in sides if s != "ORT"]
            print(f"{name:34} {threads:3} " + " ".join(f"{c:>24}" for c in cells) + "".join(ratios))
    return 0


if __name__ == "__main__":
    sys.exit(main())
