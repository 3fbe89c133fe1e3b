#!/usr/bin/python3
"""Non-maximum suppression on the engine's two host devices beside ONNX Runtime's NonMaxSuppression,
on the same candidates.

Cases (torch.manual_seed fixed):
  random_3000    torchvision's test boxes: 3,000 boxes with corners uniform in [0, 100) and sizes
                 uniform in [0, 100) (heavy overlaps), scores uniform in [0, 1), overlap 0.5;
  ssdlite_27000  the candidates that torchvision's ssdlite320_mobilenet_v3_large (random weights, a
                 random 320 x 320 image) hands to batched_nms: the 300 best boxes of each of its 90
                 classes, offset by class as batched_nms does when it is traced for export, so that
                 one suppression of 27,000 boxes keeps the classes apart; overlap 0.55;
  ssdlite_classes the same network's 3,234 decoded boxes with the scores of each of its 90 classes
                 ([1, 90, 3234]), as a converter that keeps the classes apart writes the suppression:
                 90 suppressions, which run over the threads; overlap 0.55.
The kept boxes of torchvision.ops.nms (of each class) are the reference of both sides.

    box_suppression.py make [--build B]
        writes <build>/box_suppression/<case>.boxes.f32 ([1, N, 4]), .scores.f32 ([1, C, N]),
        .overlap.txt, .kept.i64 (torchvision's kept rows: batch, class and box, by class, each class
        in its order) and .onnx (NonMaxSuppression over the inputs boxes and scores, with the largest
        count and the overlap threshold as torchvision exports it).
    box_suppression.py run [--build B] [--cases a,b] [--threads 1,8] [--rounds 5] [--first-core 0]
                           [--sides ACC,GFX,ORT,ACC-host,GFX-host] [--no-follow-load]
        times each case on each side at each thread count in fresh processes pinned with taskset to
        the same cores (first-core, or first-core..first-core+7), in turns over the rounds, and prints
        the median of the rounds (milliseconds) and ONNX Runtime's time over ours. ACC and GFX run
        bench_box_suppression's request of the operation; ACC-host and GFX-host the same request with
        the operation on host evaluation (as before it had a kernel); ORT runs bench/ort_box_suppression.js.
        The devices follow the machine's load (a run on a busy machine takes fewer threads) unless
        --no-follow-load is given.

onnxruntime-node is installed into <build>/ort/ as real_networks.py installs it; it is a baseline only.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import real_networks  # noqa: E402  (the ONNX Runtime install and the pinned measurements)

CASES = ["random_3000", "ssdlite_27000", "ssdlite_classes"]
SEED = 0


def folder_of(build):
    return os.path.join(build, "box_suppression")


def random_case():
    import torch
    torch.manual_seed(SEED)
    boxes = torch.rand(3000, 4) * 100
    boxes[:, 2:] += boxes[:, :2]
    scores = torch.rand(3000)
    return boxes, scores[None], 0.5


def ssdlite_candidates():
    """The network's decoded boxes and class scores, and what its post-processing hands to
    batched_nms."""
    import torch
    import torchvision
    from torchvision.ops import boxes as box_ops
    torch.manual_seed(SEED)
    model = torchvision.models.detection.ssdlite320_mobilenet_v3_large(weights=None, weights_backbone=None)
    model.eval()
    seen = {}
    plain = box_ops.batched_nms
    decode = model.box_coder.decode_single

    def capture_decoded(codes, anchors):
        decoded = decode(codes, anchors)
        seen["decoded"] = decoded
        return decoded

    def capture(boxes, scores, idxs, iou_threshold):
        seen.update(boxes=boxes, scores=scores, idxs=idxs, threshold=iou_threshold)
        return plain(boxes, scores, idxs, iou_threshold)

    box_ops.batched_nms = capture
    model.box_coder.decode_single = capture_decoded
    head = {}
    model.head.register_forward_hook(lambda module, inputs, outputs: head.update(outputs))
    try:
        with torch.no_grad():
            model([torch.rand(3, 320, 320)])
    finally:
        box_ops.batched_nms = plain
    seen["class_scores"] = torch.softmax(head["cls_logits"][0], dim=-1)
    return seen


def ssdlite_case():
    seen = ssdlite_candidates()
    boxes = seen["boxes"]
    # batched_nms as traced: each class's boxes moved past the largest coordinate of the others.
    offsets = seen["idxs"].to(boxes) * (boxes.max() + 1)
    return boxes + offsets[:, None], seen["scores"][None], float(seen["threshold"])


def ssdlite_classes_case():
    from torchvision.ops import boxes as box_ops
    seen = ssdlite_candidates()
    # The boxes clipped to the image as the post-processing clips them; the 90 classes after the
    # background one.
    boxes = box_ops.clip_boxes_to_image(seen["decoded"], (320, 320))
    return boxes, seen["class_scores"][:, 1:].t().contiguous(), float(seen["threshold"])


def write_onnx(path, classes, n, threshold):
    import numpy as np
    import onnx
    from onnx import TensorProto, helper, numpy_helper
    node = helper.make_node("NonMaxSuppression", ["boxes", "scores", "max_output", "iou"], ["selected"],
                            center_point_box=0)
    graph = helper.make_graph(
        [node], "box_suppression",
        [helper.make_tensor_value_info("boxes", TensorProto.FLOAT, [1, n, 4]),
         helper.make_tensor_value_info("scores", TensorProto.FLOAT, [1, classes, n])],
        [helper.make_tensor_value_info("selected", TensorProto.INT64, [None, 3])],
        [numpy_helper.from_array(np.array([n], dtype=np.int64), "max_output"),
         numpy_helper.from_array(np.array([threshold], dtype=np.float32), "iou")])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    onnx.checker.check_model(model)
    onnx.save(model, path)


def command_make(args):
    import numpy as np
    import torch
    import torchvision
    folder = folder_of(args.build)
    os.makedirs(folder, exist_ok=True)
    for name, make in [("random_3000", random_case), ("ssdlite_27000", ssdlite_case),
                       ("ssdlite_classes", ssdlite_classes_case)]:
        boxes, scores, threshold = make()
        boxes = boxes.float().contiguous()
        scores = scores.float().contiguous()
        rows = []
        for c in range(scores.shape[0]):
            for k in torchvision.ops.nms(boxes, scores[c], threshold).tolist():
                rows.append((0, c, k))
        stem = os.path.join(folder, name)
        boxes.numpy().astype(np.float32).tofile(stem + ".boxes.f32")
        scores.numpy().astype(np.float32).tofile(stem + ".scores.f32")
        np.array(rows, dtype=np.int64).tofile(stem + ".kept.i64")
        with open(stem + ".overlap.txt", "w") as f:
            f.write(f"{threshold!r}\n")
        write_onnx(stem + ".onnx", scores.shape[0], boxes.shape[0], threshold)
        print(f"{name}: {boxes.shape[0]} boxes, {scores.shape[0]} classes, overlap {threshold}, "
              f"torchvision keeps {len(rows)}", file=sys.stderr)
    del torch


def bench_program(args):
    return os.path.join(args.build, "lib", "bench_box_suppression")


def google_benchmark(args, name, cores):
    """One benchmark of bench_box_suppression in a fresh pinned process: its median time in ms."""
    cmd = ["taskset", "-c", cores, bench_program(args), f"--benchmark_filter=^{name}(/real_time)?$", "--benchmark_format=json",
           "--benchmark_min_time=0.05", "--benchmark_repetitions=10", "--benchmark_report_aggregates_only=true"]
    env = dict(os.environ, INFERIUM_BOX_SUPPRESSION_DATA=folder_of(args.build))
    if args.no_follow_load:
        env["INFERIUM_FOLLOW_LOAD"] = "0"
    done = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=3600)
    try:
        runs = json.loads(done.stdout)["benchmarks"]
    except (ValueError, KeyError):
        return {"status": "error", "message": done.stderr.strip()[-300:]}
    for run in runs:
        if run.get("error_occurred"):
            return {"status": "error", "message": run.get("error_message", "")}
        if run.get("aggregate_name") == "median":
            return {"status": "ok", "ms": run["real_time"]}
    return {"status": "error", "message": "no median in the output"}


def ort_run(args, name, threads, cores):
    cmd = ["node", os.path.join(HERE, "ort_box_suppression.js"), "--ort", real_networks.ort_dir(args.build),
           "--case", os.path.join(folder_of(args.build), name), "--threads", str(threads), "--runs", "20"]
    fields = real_networks.measure(cmd, cores)
    if fields.get("status") == "ok" and fields.get("same_kept") != "yes":
        return {"status": "error", "message": "ONNX Runtime's kept boxes are not torchvision's"}
    if fields.get("status") == "ok":
        fields["ms"] = float(fields["median_ms"])
    return fields


def measure_side(args, side, name, threads, cores):
    if side == "ORT":
        return ort_run(args, name, threads, cores)
    device, _, host = side.partition("-")
    return google_benchmark(args, f"box_suppression/{name}/{device}" + ("/host_evaluation" if host else ""), cores)


def command_run(args):
    cases = args.cases.split(",")
    sides = args.sides.split(",")
    threads = [int(t) for t in args.threads.split(",")]
    if "ORT" in sides and not real_networks.install_ort(args.build):
        sides.remove("ORT")
    times = {}
    for round_index in range(args.rounds):
        for name in cases:
            for t in threads:
                cores = real_networks.cores_of(t, args.first_core)
                for side in sides:
                    # Host evaluation of the large case takes over a second a run: one round of it.
                    if side.endswith("-host") and round_index >= args.host_rounds:
                        continue
                    result = measure_side(args, side, name, t, cores)
                    if result.get("status") != "ok":
                        print(f"{name} {side} {t} threads: {result.get('message', 'failed')}", file=sys.stderr)
                        continue
                    times.setdefault((name, t, side), []).append(result["ms"])
                    print(f"round {round_index + 1}: {name} {side} {t} threads {result['ms']:.3f} ms",
                          file=sys.stderr)
    print(f"milliseconds, the median of {args.rounds} rounds (the host-evaluation sides: of {args.host_rounds}); "
          "ratio = ONNX Runtime's time / ours (under 1: ours slower)")
    header = f"{'case':<16}{'threads':>8}" + "".join(f"{s:>10}" for s in sides) + \
        "".join(f"{'ORT/' + s:>14}" for s in sides if s != "ORT")
    print(header)
    for name in cases:
        for t in threads:
            medians = {s: statistics.median(times[(name, t, s)]) for s in sides if (name, t, s) in times}
            row = f"{name:<16}{t:>8}" + "".join(
                f"{medians[s]:>10.3f}" if s in medians else f"{'-':>10}" for s in sides)
            for s in sides:
                if s == "ORT":
                    continue
                good = s in medians and "ORT" in medians
                row += f"{medians['ORT'] / medians[s]:>14.2f}" if good else f"{'-':>14}"
            print(row)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    make = sub.add_parser("make")
    make.add_argument("--build", default=real_networks.default_build())
    run = sub.add_parser("run")
    run.add_argument("--build", default=real_networks.default_build())
    run.add_argument("--cases", default=",".join(CASES))
    run.add_argument("--threads", default="1,8")
    run.add_argument("--rounds", type=int, default=5)
    run.add_argument("--host-rounds", type=int, default=1,
                     help="rounds that also time the host-evaluation sides (they are slow)")
    run.add_argument("--first-core", type=int, default=0)
    run.add_argument("--sides", default="ACC,GFX,ORT,ACC-host,GFX-host")
    run.add_argument("--no-follow-load", action="store_true",
                     help="runs the devices with INFERIUM_FOLLOW_LOAD=0: every run on its whole share, "
                          "whatever other processes keep busy (as ONNX Runtime runs)")
    args = parser.parse_args()
    if args.command == "make":
        command_make(args)
    else:
        command_run(args)


if __name__ == "__main__":
    main()
