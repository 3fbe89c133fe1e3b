"""PyTorch's times for the shapes of bench_compute_kernels at one thread count:
    torch_kernels.py [<threads>]
prints one line per shape, 'name milliseconds', the mean of the runs after a warm-up (one thread
when no count is given). The names and shapes are those of the benchmark program."""

import sys

import python_timing

import torch


def timed(fn, runs=30, warmup=3):
    return python_timing.timed(fn, runs, warmup)


def main():
    torch.set_num_threads(int(sys.argv[1]) if len(sys.argv) > 1 else 1)
    torch.manual_seed(0)
    results = {}
    with torch.no_grad():
        x = torch.rand(1, 64, 56, 56) - 0.5
        w = torch.rand(64, 64, 3, 3) - 0.5
        results["conv3x3_64_56"] = timed(lambda: torch.nn.functional.conv2d(x, w, stride=1, padding=1))

        xd = torch.rand(1, 128, 56, 56) - 0.5
        wd = torch.rand(128, 1, 3, 3) - 0.5
        results["depthwise3x3_128_56"] = timed(
            lambda: torch.nn.functional.conv2d(xd, wd, stride=1, padding=1, groups=128))

        for name, channels, side, stride in (("depthwise5x5_480_14", 480, 14, 1),
                                             ("depthwise5x5s2_240_28", 240, 28, 2)):
            x5 = torch.rand(1, channels, side, side) - 0.5
            w5 = torch.rand(channels, 1, 5, 5) - 0.5
            results[name] = timed(lambda x5=x5, w5=w5, channels=channels, stride=stride: torch.nn.functional.conv2d(
                x5, w5, stride=stride, padding=2, groups=channels))

        xt = torch.rand(1, 64, 28, 28) - 0.5
        wt = torch.rand(64, 32, 4, 4) - 0.5
        results["transposed4x4_64_28"] = timed(
            lambda: torch.nn.functional.conv_transpose2d(xt, wt, stride=2, padding=1))

        a = torch.rand(512, 512) - 0.5
        b = torch.rand(512, 512) - 0.5
        results["matmul_512"] = timed(lambda: torch.matmul(a, b))
    for name, ms in results.items():
        print(name, f"{ms:.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
