#!/usr/bin/python3
"""Real networks on the engine's two host devices beside ONNX Runtime and PyTorch.

Five torchvision models with random weights (torch.manual_seed fixed, eval mode, batch 1,
1x3x224x224): ResNet-18, MobileNet v2, EfficientNet-B0, ShuffleNet v2 x1.0 and ViT-B/16; more by
name with --models (AlexNet, MobileNet v3, SqueezeNet, MnasNet, RegNet-Y and RegNet-X, GoogLeNet,
EfficientNet v2, ViT-B/32, Inception v3, DenseNet, ResNet-50 and -101, ResNeXt, Swin, MaxViT,
ConvNeXt, Wide ResNet, VGG, and the segmentation networks LR-ASPP, DeepLabv3 (over MobileNet v3 and
ResNet-50) and FCN, of their per-pixel scores, the video classifiers R3D, MC3, R(2+1)D and S3D over
16 frames, MobileNet v3 Large mapped with ONNX's HardSigmoid as hard_sigmoid (as other converters
map it), a PointNet-style classifier of 1x1 Conv1d layers over 1,024 points and the SSD-lite
detector over MobileNet v3 Large with its post-processing (of 320 pixels and torchvision's 90
classes, and of 160 pixels and 10 classes); MORE_MODELS), or --models all. Each is exported with
torch.onnx.export (opset 13, constant folding), mapped to the engine's XML model description
(bench/onnx_to_xml.py), and kept with its reference input and PyTorch's output (raw float32) in the
output folder, by default <build>/real_networks/. Exported files are reused.

    real_networks.py export [--build B] [--models a,b]
        writes <name>.onnx, .xml, .bin, .input.f32, .output.f32 and .json per model.
    real_networks.py check [--build B] [--models a,b] [--devices ACC,GFX] [--tolerance 1e-4]
        runs each model once on each device (bench_real_networks --check) and fails when an output
        is further than the tolerance from PyTorch's (max abs difference / max abs reference), or
        holds another count of values (a detector's detections); exits with 77 without PyTorch,
        torchvision or onnx.
    real_networks.py run [--build B] [--models a,b] [--threads 1,8] [--rounds 3] [--runs 10]
                         [--sides ACC,GFX,ORT,PyTorch] [--load] [--first-core 0] [--max-seconds 20]
                         [--statistic median|min] [--no-cache] [--results FILE]
        times every model on every side at each thread count in fresh processes pinned with taskset
        to the same cores (0 for one thread, 0-7 for eight; --first-core N moves them to N and
        N..N+7), alternating between the sides over several rounds, and prints the milliseconds
        (the median of the rounds, or the best with --statistic min), the speed ratios and the
        accuracy. Each process stops timing after --max-seconds of runs (one run at least).
        --load repeats each round under a background load of as many spinning processes as the
        run has cores, pinned to the same cores, and reports the loaded/quiet ratios.
        Each round also compiles each device's model from the compiled-model cache: one process
        fills a fresh cache folder, a second one imports from it; both compile the model file
        itself, as a service does (with a cache, the stored blob is found by the file's identity and
        the model is not read), and the second one's compile time is the column cache_ms of the
        memory table, beside the fresh compile and ONNX Runtime's session
        (--no-cache leaves it out). The measurements go to --results (default
        <output folder>/results.json).
    real_networks.py throughput [--build B] [--models a,b] [--devices ACC,GFX] [--requests 1,2,4,8]
                                [--layouts 1x8,2x4,4x2,8x1] [--rounds 3] [--seconds 4] [--first-core 0]
                                [--cores 8] [--load] [--results FILE]
        the throughput of many requests at once on the same cores (first-core..first-core+cores-1):
        each device under the throughput goal with each request count (bench_real_networks
        --requests N, one fresh process), against ONNX Runtime in processes x threads layouts, the
        processes pinned to disjoint cores and timing one shared window; fresh processes in turns
        over the rounds. Each request and each process counts its inferences over its own time, up
        to the end of its last one, and a side's rate is the sum of those. Prints inferences per
        second (the median of the rounds), each side's best and the ratio of our best to ONNX
        Runtime's best; --load runs every round beside a spinning process per core as well. The
        measurements go to --results (default <output folder>/throughput.json).
    real_networks.py table [--build B] [--statistic median|min] [--results FILE]
        prints the tables of the last run again from <output folder>/results.json (or FILE).
    real_networks.py torch-time --model NAME --threads N [--runs R] [--warmup W] [--max-seconds S]
        (used by run) times PyTorch in this process and prints one RESULT line.

ONNX Runtime (onnxruntime-node, run by bench/ort_baseline.js with Debian's nodejs) is installed by
`npm install onnxruntime-node --ignore-scripts` into <build>/ort/ the first time `run` needs it
(or with `real_networks.py install-ort`); it is a baseline only, never a dependency of the library.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
SEED = 0
INPUT_SHAPE = (1, 3, 224, 224)
# The video classifiers take 16 frames, of the sizes they were trained on (S3D's last pooling needs
# 224x224).
INPUT_SHAPES = {"r3d_18": (1, 3, 16, 112, 112), "mc3_18": (1, 3, 16, 112, 112),
                "r2plus1d_18": (1, 3, 16, 112, 112), "s3d": (1, 3, 16, 224, 224),
                "pointnet_conv1d": (1, 3, 1024), "ssdlite320_mobilenet_v3_large": (1, 3, 320, 320),
                "ssdlite160_mobilenet_v3_large": (1, 3, 160, 160)}
# The detectors: SSD-lite over MobileNet v3 Large with torchvision's post-processing, as
# (image side, classes with the background); the one of 160 pixels and 10 object classes is the
# smallest form, which the CTest checks.
DETECTORS = {"ssdlite320_mobilenet_v3_large": (320, 91), "ssdlite160_mobilenet_v3_large": (160, 11)}
# Models mapped with every ONNX HardSigmoid as hard_sigmoid and its alpha and beta (as other
# converters write it), not PyTorch's as hsigmoid: the torchvision model of the name without the
# suffix.
HARD_SIGMOID_SUFFIX = "_hard_sigmoid"
# Smallest first; the CTest runs the two smallest (and S3D, of the video classifiers, and the
# smallest of the PointNet-style, the hard_sigmoid and the detector kinds of MORE_MODELS).
MODELS = ["shufflenet_v2_x1_0", "mobilenet_v2", "efficientnet_b0", "resnet18", "vit_b_16"]
# Further torchvision architectures that the mapping takes, named with --models (or all of them and
# the five above with --models all); smallest first.
MORE_MODELS = ["pointnet_conv1d", "ssdlite160_mobilenet_v3_large", "mobilenet_v3_small", "mnasnet0_5", "squeezenet1_1", "mnasnet1_0", "regnet_y_400mf", "regnet_x_400mf", "mobilenet_v3_large",
               "mobilenet_v3_large_hard_sigmoid", "lraspp_mobilenet_v3_large", "shufflenet_v2_x2_0", "googlenet", "deeplabv3_mobilenet_v3_large", "efficientnet_b3",
               "regnet_x_1_6gf", "regnet_y_1_6gf", "efficientnet_v2_s", "alexnet", "vit_b_32", "inception_v3", "densenet121", "resnet50", "resnet101", "resnext50_32x4d", "swin_t", "maxvit_t", "convnext_tiny",
               "wide_resnet50_2", "vgg11", "vgg16", "fcn_resnet50", "deeplabv3_resnet50", "r3d_18", "mc3_18",
               "r2plus1d_18", "s3d", "ssdlite320_mobilenet_v3_large"]
# Bumped when the mapping changes, so that cached descriptions are written again (the ONNX files
# and the references stay).
MAPPING_VERSION = 5
# Bumped for a model whose weights change from torchvision's initialisation (build_model), so that it
# is exported again, references and all.
MODEL_VERSIONS = {"googlenet": 2, "s3d": 2}
# The longest a background spinner may live, whatever happens to the script.
SPINNER_SECONDS = 1800


def input_shape(name):
    return INPUT_SHAPES.get(name, INPUT_SHAPE)


def default_build():
    return os.path.join(os.path.dirname(HERE), "build")


def output_folder(build):
    return os.path.join(build, "real_networks")


def paths(folder, name):
    stem = os.path.join(folder, name)
    return {k: stem + ext for k, ext in [("onnx", ".onnx"), ("xml", ".xml"), ("bin", ".bin"),
                                          ("input", ".input.f32"), ("output", ".output.f32"),
                                          ("meta", ".json")]}


# ---- the models

def pointnet_classifier():
    """A PointNet-style classifier of 1,024 points of 3 coordinates: shared 1x1 Conv1d layers with
    batch normalisation and relu (3 to 64, 64, 64, 128 and 1,024 channels), the maximum over the
    points, and three linear layers to 40 classes."""
    import torch

    class PointNet(torch.nn.Module):
        def __init__(self):
            super().__init__()
            widths = [3, 64, 64, 64, 128, 1024]
            layers = []
            for a, b in zip(widths, widths[1:]):
                layers += [torch.nn.Conv1d(a, b, 1), torch.nn.BatchNorm1d(b), torch.nn.ReLU()]
            self.features = torch.nn.Sequential(*layers)
            self.head = torch.nn.Sequential(
                torch.nn.Linear(1024, 512), torch.nn.BatchNorm1d(512), torch.nn.ReLU(),
                torch.nn.Linear(512, 256), torch.nn.BatchNorm1d(256), torch.nn.ReLU(), torch.nn.Linear(256, 40))
            for m in self.modules():
                if isinstance(m, torch.nn.BatchNorm1d):
                    # Statistics of their own, so that the folded normalisations are not identities.
                    torch.nn.init.uniform_(m.running_mean, -0.1, 0.1)
                    torch.nn.init.uniform_(m.running_var, 0.5, 1.5)

        def forward(self, x):
            return self.head(torch.amax(self.features(x), dim=2))

    return PointNet().eval()


def detector(name):
    """SSD-lite over MobileNet v3 Large with its whole post-processing (the decoding of the boxes,
    the score threshold, the 300 best of each class, the suppression and the 300 best left), of one
    image; the output is one row a detection: the box (x1, y1, x2, y2 in the input's pixels), the
    score and the label (as a float), best first, as many rows as detections.

    torchvision starts the network so that every class score is 1/classes (activations shrink
    by far more than a float resolves on the way to the heads), which would make the selections
    nothing but ties. The convolutions are started at a standard deviation of 1/sqrt(fan-in) and
    the heads' last ones scaled up, so that the scores spread between 0 and 1 and the boxes over
    the image. Weights for relu would do that too, but make the network so ill-conditioned (float32
    against float64: 4e-4 of the scores) that any two correct runtimes swap detections of close
    scores; these keep it within 1e-6."""
    import torch
    import torchvision

    side, classes = DETECTORS[name]
    model = torchvision.models.detection.ssdlite320_mobilenet_v3_large(weights=None, weights_backbone=None,
                                                                       num_classes=classes)
    # The images are resized to this side (the anchors follow the feature maps' sizes).
    model.transform.fixed_size = (side, side)
    model.transform.min_size, model.transform.max_size = (side,), side
    with torch.no_grad():
        for m in model.modules():
            if isinstance(m, torch.nn.Conv2d):
                torch.nn.init.kaiming_normal_(m.weight, nonlinearity="linear")
        for head, scale in ((model.head.classification_head, 480.0), (model.head.regression_head, 300.0)):
            for block in head.module_list:
                [c for c in block.modules() if isinstance(c, torch.nn.Conv2d)][-1].weight.mul_(scale)

    class Detections(torch.nn.Module):
        def __init__(self, network):
            super().__init__()
            self.network = network

        def forward(self, x):
            found = self.network([x[0]])[0]
            return torch.cat([found["boxes"], found["scores"][:, None], found["labels"][:, None].to(torch.float32)],
                             dim=1)

    return Detections(model.eval()).eval()


def build_model(name):
    """The torchvision model with random weights, the same for every call (fixed seed)."""
    import torch
    import torchvision

    torch.manual_seed(SEED)
    if name == "pointnet_conv1d":
        return pointnet_classifier()
    if name in DETECTORS:
        return detector(name)
    if name.endswith(HARD_SIGMOID_SUFFIX):
        name = name[:-len(HARD_SIGMOID_SUFFIX)]
    if hasattr(torchvision.models.segmentation, name):
        # A segmentation network returns a dictionary; its "out" entry is the per-pixel scores.
        class Scores(torch.nn.Module):
            def __init__(self, network):
                super().__init__()
                self.network = network

            def forward(self, x):
                return self.network(x)["out"]

        network = getattr(torchvision.models.segmentation, name)(weights=None, weights_backbone=None)
        return Scores(network).eval()
    if hasattr(torchvision.models.video, name):
        model = getattr(torchvision.models.video, name)(weights=None).eval()
    else:
        model = getattr(torchvision.models, name)(weights=None).eval()
    if name.startswith("vit_"):
        # torchvision starts the classification head of its vision transformers at zero, which would
        # make every output zero; a random head keeps the comparison meaningful.
        with torch.no_grad():
            model.heads.head.weight.normal_(0.0, 0.02)
            model.heads.head.bias.normal_(0.0, 0.02)
    if name in ("googlenet", "s3d"):
        # torchvision starts GoogLeNet's convolutions at a standard deviation of 0.01 (S3D's at
        # PyTorch's default), which shrinks the activations below the classifier's bias by far more
        # than a float resolves: every output was that bias, whatever the convolutions gave.
        # Weights for relu keep their scale.
        with torch.no_grad():
            for m in model.modules():
                if isinstance(m, (torch.nn.Conv2d, torch.nn.Conv3d)):
                    torch.nn.init.kaiming_normal_(m.weight, nonlinearity="relu")
    return model


def reference_input(name):
    import torch

    generator = torch.Generator().manual_seed(SEED + 1)
    return torch.randn(*input_shape(name), generator=generator)


def export(folder, name, quiet=False):
    """Exports and maps one model unless its files are there; returns its metadata."""
    import numpy as np

    os.makedirs(folder, exist_ok=True)
    p = paths(folder, name)
    meta = None
    if os.path.exists(p["meta"]):
        with open(p["meta"]) as f:
            meta = json.load(f)
    have_export = all(os.path.exists(p[k]) for k in ("onnx", "input", "output")) and (
        meta or {}).get("model_version", 1) == MODEL_VERSIONS.get(name, 1)
    if meta and have_export and meta.get("mapping") == MAPPING_VERSION and all(
            os.path.exists(p[k]) for k in ("xml", "bin")):
        return meta

    import torch

    start = time.time()
    if not have_export:
        model = build_model(name)
        x = reference_input(name)
        with torch.no_grad():
            y = model(x)
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            torch.onnx.export(model, x, p["onnx"], opset_version=13, do_constant_folding=True,
                              input_names=["input"], output_names=["output"])
        x.numpy().astype(np.float32).tofile(p["input"])
        y.numpy().astype(np.float32).tofile(p["output"])
    import onnx_to_xml

    x = np.fromfile(p["input"], dtype=np.float32).reshape(input_shape(name))
    y = np.fromfile(p["output"], dtype=np.float32)
    interpreted, counts = onnx_to_xml.convert(p["onnx"], x, p["xml"], p["bin"], name,
                                              hsigmoid=not name.endswith(HARD_SIGMOID_SUFFIX))
    interpreted = interpreted.reshape(-1)
    meta = {"model": name, "mapping": MAPPING_VERSION, "model_version": MODEL_VERSIONS.get(name, 1),
            "output_count": int(y.size),
            "interpreter_rel_err": float(np.abs(interpreted - y).max() / np.abs(y).max()),
            "layers": counts}
    with open(p["meta"], "w") as f:
        json.dump(meta, f, indent=1, sort_keys=True)
    if not quiet:
        print(f"exported {name} in {time.time() - start:.1f} s: {sum(counts.values())} layers, "
              f"interpreter vs PyTorch {meta['interpreter_rel_err']:.2e}", file=sys.stderr)
    return meta


# ---- one measurement in a fresh process

def parse_result(text):
    for line in text.splitlines():
        if line.startswith("RESULT "):
            fields = dict(item.split("=", 1) for item in line.split()[1:])
            return fields
    return None


def bench_program(args):
    return args.program or os.path.join(args.build, "lib", "bench_real_networks")


def ort_dir(build):
    return os.path.join(build, "ort")


def ort_installed(build):
    return os.path.isdir(os.path.join(ort_dir(build), "node_modules", "onnxruntime-node"))


def install_ort(build):
    if ort_installed(build):
        return True
    if shutil.which("node") is None or shutil.which("npm") is None:
        print("ONNX Runtime baseline skipped: Debian's nodejs and npm are not installed", file=sys.stderr)
        return False
    os.makedirs(ort_dir(build), exist_ok=True)
    print(f"installing onnxruntime-node into {ort_dir(build)}", file=sys.stderr)
    done = subprocess.run(["npm", "install", "--prefix", ort_dir(build), "--ignore-scripts", "--no-audit",
                           "--no-fund", "onnxruntime-node"], stdout=sys.stderr, stderr=sys.stderr)
    return done.returncode == 0 and ort_installed(build)


def cores_of(threads, first):
    return str(first) if threads == 1 else f"{first}-{first + threads - 1}"


def command_of(side, args, folder, name, threads, runs, warmup, check=False):
    build = args.build
    p = paths(folder, name)
    budget = [] if check or not getattr(args, "max_seconds", 0) else ["--max-seconds", str(args.max_seconds)]
    if side in ("ACC", "GFX"):
        cmd = [bench_program(args), "--model", p["xml"], "--device", side]
        cmd += ["--check"] if check else ["--runs", str(runs), "--warmup", str(warmup)]
        return cmd + budget
    if side == "ORT":
        return ["node", os.path.join(HERE, "ort_baseline.js"), "--ort", ort_dir(build), "--model", p["onnx"],
                "--threads", str(threads), "--runs", str(runs), "--warmup", str(warmup),
                "--shape", ",".join(str(d) for d in input_shape(name))] + budget
    if side == "PyTorch":
        return [PYTHON, os.path.abspath(__file__), "torch-time", "--build", build, "--model", name,
                "--threads", str(threads), "--runs", str(runs), "--warmup", str(warmup)] + budget
    raise ValueError(side)


def measure(cmd, cores, timeout=1800):
    """Runs the command pinned to the cores; returns its RESULT fields (status=error on failure)."""
    full = ["taskset", "-c", cores] + cmd if cores else cmd
    try:
        done = subprocess.run(full, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"status": "error", "message": f"timed out after {timeout} s"}
    fields = parse_result(done.stdout) or {"status": "error"}
    if done.returncode != 0 or fields.get("status") != "ok":
        message = (done.stderr.strip().splitlines() or ["exit status %d" % done.returncode])[-1]
        fields.setdefault("message", message)
        if fields.get("status") == "ok":
            fields["status"] = "error"
    return fields


# ---- background load

class Load:
    """As many spinning processes as the cores, each pinned to one of them; every spinner also
    stops by itself after SPINNER_SECONDS."""

    def __init__(self, cores):
        first, _, last = cores.partition("-")
        self.cpus = list(range(int(first), int(last or first) + 1))
        self.processes = []

    def __enter__(self):
        spin = f"import time\nend = time.time() + {SPINNER_SECONDS}\nwhile time.time() < end:\n    pass\n"
        for cpu in self.cpus:
            self.processes.append(subprocess.Popen(["taskset", "-c", str(cpu), PYTHON, "-c", spin]))
        time.sleep(0.3)
        return self

    def __exit__(self, *exc):
        for p in self.processes:
            p.terminate()
        for p in self.processes:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.processes = []


# ---- commands

def command_export(args):
    folder = output_folder(args.build)
    for name in args.models:
        meta = export(folder, name)
        print(f"{name}: {sum(meta['layers'].values())} layers, interpreter vs PyTorch "
              f"{meta['interpreter_rel_err']:.2e}: {', '.join(f'{k} {v}' for k, v in sorted(meta['layers'].items()))}")
    return 0


# The exit status of a check that cannot export its models (CTest's SKIP_RETURN_CODE).
SKIPPED = 77


def missing_modules():
    """The Python modules that an export needs and that are not installed."""
    import importlib.util

    return [m for m in ("torch", "torchvision", "onnx") if importlib.util.find_spec(m) is None]


def command_check(args):
    folder = output_folder(args.build)
    failures = 0
    missing = missing_modules()
    if missing:
        print(f"skipped: {', '.join(missing)} not installed, which export the models", file=sys.stderr)
        return SKIPPED
    for name in args.models:
        export(folder, name)
        for device in args.devices:
            cmd = command_of(device, args, folder, name, 0, 1, 0, check=True)
            cmd += ["--tolerance", str(args.tolerance)]
            fields = measure(cmd, None, timeout=600)
            ok = fields.get("status") == "ok"
            failures += not ok
            print(f"{name} on {device}: rel_err {fields.get('rel_err', '-')} (tolerance {args.tolerance:g}) "
                  f"host evaluation: {fields.get('fallback', '-').replace(';', ', ')} "
                  f"{'ok' if ok else 'FAILED: ' + fields.get('message', fields.get('status', ''))}")
    print(f"{len(args.models) * len(args.devices) - failures} passed, {failures} failed")
    return 1 if failures else 0


def command_torch_time(args):
    import numpy as np
    import torch

    torch.set_num_threads(args.threads)
    p = paths(output_folder(args.build), args.model)
    model = build_model(args.model)
    x = torch.from_numpy(np.fromfile(p["input"], dtype=np.float32).reshape(input_shape(args.model)))
    reference = np.fromfile(p["output"], dtype=np.float32)
    times = []
    budget_ms = args.max_seconds * 1e3
    with torch.no_grad():
        warmup_start = time.perf_counter()
        for _ in range(args.warmup):
            model(x)
            if budget_ms and (time.perf_counter() - warmup_start) * 1e3 > 0.5 * budget_ms:
                break
        for _ in range(args.runs):
            start = time.perf_counter()
            y = model(x)
            times.append((time.perf_counter() - start) * 1e3)
            if budget_ms and sum(times) > budget_ms:
                break
    y = y.numpy().reshape(-1)
    error = float(np.abs(y - reference).max() / np.abs(reference).max())
    print(f"RESULT side=PyTorch model={args.model} threads={torch.get_num_threads()} "
          f"median_ms={statistics.median(times):.4f} min_ms={min(times):.4f} max_ms={max(times):.4f} "
          f"runs={len(times)} rel_err={error:.3e} status=ok")
    return 0


def command_install_ort(args):
    return 0 if install_ort(args.build) else 1


def combined(results, statistic, key="median_ms"):
    """The rounds' values of one configuration combined: their median, or the best (min)."""
    values = [float(r[key]) for r in results if r.get("status") == "ok" and key in r]
    if not values:
        return None
    return min(values) if statistic == "min" else statistics.median(values)


def fmt(value, width=9, digits=2):
    return f"{value:{width}.{digits}f}" if value is not None else f"{'-':>{width}}"


def ratio(numerator, denominator):
    return numerator / denominator if numerator and denominator else None


def command_run(args):
    folder = output_folder(args.build)
    sides = list(args.sides)
    if "ORT" in sides and not install_ort(args.build):
        sides.remove("ORT")
    if any(s in sides for s in ("ACC", "GFX")) and not os.path.exists(bench_program(args)):
        sys.exit(f"{bench_program(args)} is missing: build the target bench_real_networks")
    cpu_count = os.cpu_count()
    for t in args.threads:
        if args.first_core + t > cpu_count:
            sys.exit(f"{t} threads need cores {cores_of(t, args.first_core)}, but the machine has {cpu_count}")
    for name in args.models:
        export(folder, name)

    modes = ["quiet", "loaded"] if args.load else ["quiet"]
    # results[(model, threads, side, mode)] = list of RESULT fields, one per round
    results = {}
    for name in args.models:
        for threads in args.threads:
            cores = cores_of(threads, args.first_core)
            for r in range(args.rounds):
                order = sides[r % len(sides):] + sides[:r % len(sides)]
                for mode in modes:
                    if mode == "loaded":
                        with Load(cores):
                            for side in order:
                                run_one(args, folder, name, threads, side, mode, cores, results)
                    else:
                        for side in order:
                            run_one(args, folder, name, threads, side, mode, cores, results)
    report(args, sides, modes, results)
    memory_report(args, sides, results)
    save_results(args, sides, modes, results)
    return 0


def memory_report(args, sides, results):
    """Peak and steady resident memory (MB, each process's own baseline subtracted: ours before the
    model is read, ONNX Runtime's before its session is made), the model's read and its compile
    time (ms) of the quiet runs, medians over the rounds, per model and side. ONNX Runtime reads
    the model while it makes its session: its compile is the whole session creation and its read is
    '-'; compare it with our read plus compile, and with cache_ms, the read plus compile from the
    compiled-model cache."""
    def median_of(name, threads, side, key):
        values = []
        for fields in results.get((name, threads, side, "quiet"), []):
            try:
                values.append(float(fields[key]))
            except (KeyError, ValueError):
                pass
        return statistics.median(values) if values else None

    keys = ("peak_mb", "steady_mb", "read_ms", "compile_ms", "cache_ms")
    print("\nmemory (MB, less the process baseline), read and compile time (ms), the read and compile from "
          "the compiled-model cache (ms), quiet, median of rounds")
    print(f"{'model':22} {'threads':>7} " +
          " ".join(f"{s + ' peak/steady/read/compile/cache_ms':>40}" for s in sides))
    for name in args.models:
        for threads in args.threads:
            cells = []
            for side in sides:
                values = [median_of(name, threads, side, k) for k in keys]
                text = "/".join("-" if v is None else f"{v:.0f}" for v in values)
                cells.append(f"{text:>40}")
            print(f"{name:22} {threads:>7} " + " ".join(cells))


def run_one(args, folder, name, threads, side, mode, cores, results):
    cmd = command_of(side, args, folder, name, threads, args.runs, args.warmup)
    fields = measure(cmd, cores)
    if mode == "quiet" and side in ("ACC", "GFX") and getattr(args, "cache", False) and \
            fields.get("status") == "ok":
        fields["cache_ms"] = cache_compile_ms(args, folder, name, side, cores)
    results.setdefault((name, threads, side, mode), []).append(fields)
    state = fields.get("median_ms", "-") + " ms" if fields.get("status") == "ok" else \
        f"{fields.get('status')}: {fields.get('message', '')}"
    if "cache_ms" in fields:
        state += f", from the cache {fields['cache_ms']} ms"
    print(f"  {name} threads={threads} {side} {mode}: {state}", file=sys.stderr, flush=True)


def cache_compile_ms(args, folder, name, side, cores):
    """The compile time (ms, as text) of a process that compiles the model file from the
    compiled-model cache, after another process filled a fresh cache folder; '-' when the second
    process did not import."""
    import tempfile

    with tempfile.TemporaryDirectory(prefix="real_networks_cache_") as cache:
        cmd = command_of(side, args, folder, name, 0, 1, 0) + ["--cache", cache, "--from-path"]
        filled = measure(cmd, cores)
        if filled.get("status") != "ok":
            return "-"
        imported = measure(cmd, cores)
        if imported.get("status") != "ok" or imported.get("from_cache") != "yes":
            return "-"
        return f"{float(imported['read_ms']) + float(imported['compile_ms']):.3f}"


def report(args, sides, modes, results):
    def ms(name, threads, side, mode="quiet"):
        return combined(results.get((name, threads, side, mode), []), args.statistic)

    print()
    budget = f", fewer when they pass {args.max_seconds:g} s" if args.max_seconds else ""
    over = "the best" if args.statistic == "min" else "the median"
    print(f"Milliseconds per inference ({over} of {args.rounds} fresh processes' medians of "
          f"{args.runs} runs each{budget}, after {args.warmup} warm-up runs); T threads run on cores "
          f"{args.first_core}..{args.first_core}+T-1.")
    print("Speed ratios are 'A/B' = B's time / A's time: above 1 means A is faster.")
    head = f"{'model':<20}{'thr':>4}" + "".join(f"{s + ' ms':>11}" for s in sides)
    extra = []
    if "ORT" in sides:
        extra += [("ACC/ORT", "ACC", "ORT"), ("GFX/ORT", "GFX", "ORT")]
    if "PyTorch" in sides:
        extra += [("ACC/PyT", "ACC", "PyTorch"), ("GFX/PyT", "GFX", "PyTorch")]
    extra += [("GFX/ACC", "GFX", "ACC")]
    extra = [e for e in extra if e[1] in sides and e[2] in sides]
    head += "".join(f"{e[0]:>9}" for e in extra)
    print(head)
    for name in args.models:
        for threads in args.threads:
            row = f"{name:<20}{threads:>4}" + "".join(fmt(ms(name, threads, s), 11) for s in sides)
            row += "".join(fmt(ratio(ms(name, threads, b), ms(name, threads, a)), 9) for _, a, b in extra)
            print(row)

    if len(args.threads) > 1:
        low, high = min(args.threads), max(args.threads)
        print()
        print(f"Scaling: {high}-thread speed over {low}-thread speed ({low}-thread time / {high}-thread time)")
        print(f"{'model':<20}" + "".join(f"{s:>10}" for s in sides))
        for name in args.models:
            print(f"{name:<20}" + "".join(fmt(ratio(ms(name, low, s), ms(name, high, s)), 10) for s in sides))

    if "loaded" in modes:
        print()
        print("Under load: loaded time / quiet time (one spinning process per core of the run)")
        print(f"{'model':<20}{'thr':>4}" + "".join(f"{s:>10}" for s in sides))
        for name in args.models:
            for threads in args.threads:
                print(f"{name:<20}{threads:>4}" + "".join(
                    fmt(ratio(ms(name, threads, s, "loaded"), ms(name, threads, s)), 10) for s in sides))

    print()
    print("Accuracy against PyTorch's output (max abs difference / max abs reference); tolerance 1e-4")
    print(f"{'model':<20}" + "".join(f"{s:>11}" for s in sides))
    failures = []
    for name in args.models:
        row = f"{name:<20}"
        for s in sides:
            errors = [float(r["rel_err"]) for (n, t, side, m), rs in results.items() if n == name and side == s
                      for r in rs if "rel_err" in r]
            row += f"{max(errors):>11.2e}" if errors else f"{'-':>11}"
            for (n, t, side, m), rs in results.items():
                if n == name and side == s:
                    for r in rs:
                        if r.get("status") != "ok":
                            failures.append(f"{name} {s} threads={t} {m}: {r.get('status')}: {r.get('message', '')}")
        print(row)
    if failures:
        print()
        print("Failures:")
        for f in sorted(set(failures)):
            print("  " + f)

    print()
    print("Steps that run host evaluation (the plan of the model as read; 'none': every step has a kernel)")
    for name in args.models:
        for s in ("ACC", "GFX"):
            if s not in sides:
                continue
            print(f"{name:<20} {s}: {fallback_of(results, name, s)}")


def fallback_of(results, name, side):
    """The host-evaluated steps that the side's runs of the model reported ('-' when none ran)."""
    seen = sorted({r["fallback"] for (n, t, sd, m), rs in results.items() if n == name and sd == side
                   for r in rs if "fallback" in r})
    return " | ".join(f.replace(";", ", ") for f in seen) if seen else "-"



SETTINGS = ["models", "threads", "rounds", "runs", "warmup", "max_seconds", "first_core"]


def results_file(args):
    return getattr(args, "results", "") or os.path.join(output_folder(args.build), "results.json")


def save_results(args, sides, modes, results):
    out = results_file(args)
    settings = {k: getattr(args, k) for k in SETTINGS}
    settings.update(sides=sides, modes=modes)
    with open(out, "w") as f:
        json.dump({"settings": settings,
                   "measurements": [{"model": k[0], "threads": k[1], "side": k[2], "mode": k[3], "rounds": v}
                                    for k, v in sorted(results.items())]}, f, indent=1)
    print(f"\nAll measurements: {out} (real_networks.py table prints them again)")


def command_table(args):
    with open(results_file(args)) as f:
        saved = json.load(f)
    settings = saved["settings"]
    for k in SETTINGS:
        setattr(args, k, settings[k])
    results = {(m["model"], m["threads"], m["side"], m["mode"]): m["rounds"] for m in saved["measurements"]}
    report(args, settings["sides"], settings["modes"], results)
    memory_report(args, settings["sides"], results)
    return 0


# ---- throughput

def run_ours_throughput(args, folder, name, device, requests, cores):
    cmd = [bench_program(args), "--model", paths(folder, name)["xml"], "--device", device,
           "--requests", str(requests), "--seconds", str(args.seconds)]
    return measure(cmd, cores)


def run_ort_throughput(args, folder, name, processes, threads, first):
    """ONNX Runtime in `processes` processes of `threads` threads, on disjoint cores from `first`,
    each timing the same window; the sum of their inferences per second."""
    p = paths(folder, name)
    # Time enough for every process to create its session and warm up before the window opens.
    start_at = int(time.time() * 1000) + int(1000 * args.ort_setup_seconds)
    running = []
    for k in range(processes):
        cores = cores_of(threads, first + k * threads)
        cmd = ["taskset", "-c", cores, "node", os.path.join(HERE, "ort_baseline.js"), "--ort", ort_dir(args.build),
               "--model", p["onnx"], "--threads", str(threads), "--warmup", "2",
               "--throughput-seconds", str(args.seconds), "--start-at", str(start_at),
               "--shape", ",".join(str(d) for d in input_shape(name))]
        running.append(subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
    total = 0.0
    late = 0
    for process in running:
        out, err = process.communicate(timeout=1800)
        fields = parse_result(out) or {}
        if process.returncode != 0 or fields.get("status") != "ok":
            return {"status": "error", "message": (err.strip().splitlines() or ["failed"])[-1]}
        total += float(fields["per_second"])
        late = max(late, int(fields.get("late_ms", "0")))
    return {"status": "ok", "per_second": str(total), "late_ms": str(late)}


def command_throughput(args):
    folder = output_folder(args.build)
    if not os.path.exists(bench_program(args)):
        sys.exit(f"{bench_program(args)} is missing: build the target bench_real_networks")
    ort = install_ort(args.build)
    if args.first_core + args.cores > os.cpu_count():
        sys.exit(f"cores {cores_of(args.cores, args.first_core)} are past the machine's {os.cpu_count()}")
    for layout in args.layouts:
        processes, threads = layout
        if processes * threads != args.cores:
            sys.exit(f"the layout {processes}x{threads} does not fill {args.cores} cores")
    for name in args.models:
        export(folder, name)
    cores = cores_of(args.cores, args.first_core)
    modes = ["quiet", "loaded"] if args.load else ["quiet"]
    sides = [(d, n) for d in args.devices for n in args.requests]
    if ort:
        sides += [("ORT", layout) for layout in args.layouts]
    # results[(model, mode, side, n or layout)] = inferences per second of each round
    results = {}
    for name in args.models:
        for r in range(args.rounds):
            order = sides[r % len(sides):] + sides[:r % len(sides)]
            for mode in modes:
                load = Load(cores) if mode == "loaded" else None
                if load:
                    load.__enter__()
                try:
                    for side, n in order:
                        if side == "ORT":
                            fields = run_ort_throughput(args, folder, name, n[0], n[1], args.first_core)
                        else:
                            fields = run_ours_throughput(args, folder, name, side, n, cores)
                        key = (name, mode, side, n if side != "ORT" else f"{n[0]}x{n[1]}")
                        ok = fields.get("status") == "ok"
                        results.setdefault(key, []).append(float(fields["per_second"]) if ok else None)
                        state = f"{float(fields['per_second']):.1f}/s" if ok else \
                            f"{fields.get('status')}: {fields.get('message', '')}"
                        if ok and int(fields.get("late_ms", "0")) > 0:
                            state += f" (a process came {fields['late_ms']} ms late to the window)"
                        print(f"  {name} {mode} {side} {key[3]}: {state}", file=sys.stderr, flush=True)
                finally:
                    if load:
                        load.__exit__(None, None, None)
    report_throughput(args, modes, ort, results)
    with open(args.results or os.path.join(folder, "throughput.json"), "w") as f:
        json.dump([{"model": k[0], "mode": k[1], "side": k[2], "count": str(k[3]), "rounds": v}
                   for k, v in results.items()], f, indent=1)
    return 0


def report_throughput(args, modes, ort, results):
    def rate(name, mode, side, n):
        values = [v for v in results.get((name, mode, side, n), []) if v is not None]
        return statistics.median(values) if values else None

    for mode in modes:
        print(f"\nInferences per second on cores {cores_of(args.cores, args.first_core)} ({mode}; the median of "
              f"{args.rounds} rounds, {args.seconds:g} s windows)")
        ours = " | ".join(f"{d} n={n}" for d in args.devices for n in args.requests)
        theirs = " | ".join(f"ORT {p}x{t}" for p, t in args.layouts) if ort else ""
        print(f"| model | {ours} | {theirs} | " + " | ".join(f"{d} best / ORT best" for d in args.devices) + " |")
        for name in args.models:
            cells = []
            best = {}
            for d in args.devices:
                values = {n: rate(name, mode, d, n) for n in args.requests}
                known = {n: v for n, v in values.items() if v is not None}
                best[d] = max(known.values()) if known else None
                cells += [fmt(values[n], 7, 1) for n in args.requests]
            ort_best = None
            if ort:
                for p, t in args.layouts:
                    v = rate(name, mode, "ORT", f"{p}x{t}")
                    cells.append(fmt(v, 7, 1))
                    if v is not None:
                        ort_best = v if ort_best is None else max(ort_best, v)
            ratios = [fmt(ratio(best[d], ort_best), 5, 2) for d in args.devices]
            print(f"| {name} | " + " | ".join(cells) + " | " + " | ".join(ratios) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)

    def common(p):
        p.add_argument("--build", default=default_build(), help="the build folder (default: ../build)")
        p.add_argument("--program", default="", help="bench_real_networks (default: <build>/lib/)")
        p.add_argument("--models", default=",".join(MODELS), type=lambda s: [m for m in s.split(",") if m])

    p = sub.add_parser("export")
    common(p)
    p = sub.add_parser("check")
    common(p)
    p.add_argument("--devices", default="ACC,GFX", type=lambda s: s.split(","))
    p.add_argument("--tolerance", default=1e-4, type=float)
    p = sub.add_parser("run")
    common(p)
    p.add_argument("--threads", default="1,8", type=lambda s: [int(t) for t in s.split(",")])
    p.add_argument("--rounds", default=3, type=int)
    p.add_argument("--runs", default=10, type=int)
    p.add_argument("--warmup", default=3, type=int)
    p.add_argument("--sides", default="ACC,GFX,ORT,PyTorch", type=lambda s: s.split(","))
    p.add_argument("--max-seconds", default=20.0, type=float,
                   help="a process stops timing after this many seconds of runs, at least one run (0: never)")
    p.add_argument("--statistic", default="median", choices=["median", "min"],
                   help="how the rounds of one configuration combine (min: the best round)")
    p.add_argument("--load", action="store_true")
    p.add_argument("--first-core", default=0, type=int,
                   help="the runs take cores N (one thread) and N..N+T-1 (T threads); default 0")
    p.add_argument("--no-cache", dest="cache", action="store_false",
                   help="leave out the compiles from the compiled-model cache (the column cache_ms)")
    p.add_argument("--results", default="", help="the file of the measurements (default: "
                   "<output folder>/results.json)")
    p = sub.add_parser("throughput")
    common(p)
    p.add_argument("--devices", default="ACC,GFX", type=lambda s: s.split(","))
    p.add_argument("--requests", default="1,2,4,8", type=lambda s: [int(n) for n in s.split(",")])
    p.add_argument("--layouts", default="1x8,2x4,4x2,8x1",
                   type=lambda s: [tuple(int(x) for x in l.split("x")) for l in s.split(",")])
    p.add_argument("--rounds", default=3, type=int)
    p.add_argument("--seconds", default=4.0, type=float)
    p.add_argument("--first-core", default=0, type=int)
    p.add_argument("--cores", default=8, type=int)
    p.add_argument("--ort-setup-seconds", default=8.0, type=float,
                   help="how long ONNX Runtime's processes have to make their sessions before the window")
    p.add_argument("--load", action="store_true")
    p.add_argument("--results", default="", help="the file of the measurements (default: "
                   "<output folder>/throughput.json)")
    p = sub.add_parser("torch-time")
    p.add_argument("--build", default=default_build())
    p.add_argument("--model", required=True)
    p.add_argument("--threads", default=1, type=int)
    p.add_argument("--runs", default=10, type=int)
    p.add_argument("--warmup", default=3, type=int)
    p.add_argument("--max-seconds", default=0.0, type=float)
    p = sub.add_parser("table")
    p.add_argument("--build", default=default_build())
    p.add_argument("--statistic", default="median", choices=["median", "min"])
    p.add_argument("--results", default="")
    p = sub.add_parser("install-ort")
    p.add_argument("--build", default=default_build())

    args = parser.parse_args()
    if hasattr(args, "build"):
        args.build = os.path.abspath(args.build)
    if getattr(args, "models", None) == ["all"]:
        args.models = MODELS + MORE_MODELS
    for name in getattr(args, "models", []):
        if name not in MODELS + MORE_MODELS:
            parser.error(f"unknown model {name}; the models are {', '.join(MODELS + MORE_MODELS)} (or all)")
    sys.path.insert(0, HERE)
    handlers = {"export": command_export, "check": command_check, "run": command_run,
                "torch-time": command_torch_time, "install-ort": command_install_ort, "table": command_table,
                "throughput": command_throughput}
    sys.exit(handlers[args.command](args))


if __name__ == "__main__":
    main()
