"""PyTorch's times for the two networks of bench_device_networks, at one thread count:
    torch_networks.py <threads>
prints one line per network, 'name milliseconds', the mean of the runs after a warm-up. The
networks are those that the benchmark builds with the library's operation factories: a residual
block on [1,64,56,56] and a five-convolution classifier on [1,3,224,224]. Exits with status 3
when PyTorch is not installed."""

import sys

import python_timing

try:
    import torch
    import torch.nn.functional as F
except ImportError:
    sys.exit(3)


def timed(fn, runs=20, warmup=3):
    return python_timing.timed(fn, runs, warmup)


def weights(*shape):
    return (torch.rand(*shape) - 0.5) * 0.2


def residual_block():
    x = torch.rand(1, 64, 56, 56) - 0.5
    w1, b1 = weights(64, 64, 3, 3), weights(64)
    w2, b2 = weights(64, 64, 3, 3), weights(64)

    def run():
        y = F.relu(F.conv2d(x, w1, b1, padding=1))
        y = F.conv2d(y, w2, b2, padding=1)
        return F.relu(y + x)

    return run


# (input channels, output channels, stride) of the five 3x3 convolutions; a 2x2 max pool follows
# the second.
CLASSIFIER_CONVS = [(3, 32, 2), (32, 64, 1), (64, 128, 2), (128, 256, 2), (256, 512, 2)]


def classifier():
    x = torch.rand(1, 3, 224, 224) - 0.5
    convs = [(weights(o, i, 3, 3), weights(o), s) for i, o, s in CLASSIFIER_CONVS]
    fc, fc_bias = weights(512, 1000), weights(1000)

    def run():
        y = x
        for index, (w, b, s) in enumerate(convs):
            y = F.relu(F.conv2d(y, w, b, stride=s, padding=1))
            if index == 1:
                y = F.max_pool2d(y, 2, 2)
        y = y.mean(dim=(2, 3))
        return torch.softmax(torch.matmul(y, fc) + fc_bias, dim=1)

    return run


def main():
    threads = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    torch.set_num_threads(threads)
    torch.manual_seed(0)
    with torch.no_grad():
        print("residual_block", timed(residual_block()))
        print("classifier", timed(classifier()))


if __name__ == "__main__":
    main()
