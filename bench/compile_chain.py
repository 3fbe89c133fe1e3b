#!/usr/bin/python3
"""How compile time grows with a model's length, on both devices beside ONNX Runtime's session.

The model is the chain of bench_compile_chain: x of [1,16] through n layers of x + c_l and a
rectifier, with c_l[c] = 0.01 * ((7c + l) mod 13 - 6). Each length is compiled by
bench_compile_chain (repetitions in one process, each a fresh compile of a fresh model, without a
compiled-model cache) and written as an ONNX model (opset 13) whose sessions ONNX Runtime makes as
many times in one process (bench/ort_baseline.js --sessions); each side's best time is read, on
the same core, and so is each length's ratio to the shortest one's.

    compile_chain.py [--build B] [--layers 1000,4000,20000] [--repetitions 6] [--core 0]
    compile_chain.py --instructions [--build B] [--layers 1000,20000] [--core 0]
        counts, under valgrind's callgrind with its cache simulation (the last level sized as this
        machine's), the instructions and the last-level cache misses per layer of each device's
        second compile of each length (the first one sets the process up), only inside the compile
        and the threads it builds on: work that grows in proportion to the chain keeps the
        instructions per layer, where a working set beyond the cache shows as misses per layer.
        Each count runs in a process of its own (one compiling once, one twice, of each device and
        length), on the cores from --core on; 20,000 layers take some minutes.

The ONNX models, their input and numpy's output (raw float32) go to <build>/compile_chain/;
ONNX Runtime's output is checked against numpy's. onnxruntime-node is installed into <build>/ort/
the first time it is needed, as by real_networks.py; it is a baseline only.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import real_networks  # noqa: E402  (the ONNX Runtime installation and RESULT lines)

WIDTH = 16


def shifts(layers):
    c = np.arange(WIDTH)
    # As the benchmark's own: the float product 0.01f * k.
    return [(np.float32(0.01) * ((c * 7 + l) % 13 - 6).astype(np.float32)).reshape(1, WIDTH) for l in range(layers)]


def write_chain(folder, layers):
    from onnx import TensorProto, helper, numpy_helper, save

    stem = os.path.join(folder, f"chain{layers}")
    if os.path.exists(stem + ".onnx"):
        return stem
    nodes, constants, previous = [], [], "x"
    values = shifts(layers)
    for l in range(layers):
        constants.append(numpy_helper.from_array(values[l], f"c{l}"))
        nodes.append(helper.make_node("Add", [previous, f"c{l}"], [f"a{l}"]))
        nodes.append(helper.make_node("Relu", [f"a{l}"], [f"r{l}"]))
        previous = f"r{l}"
    graph = helper.make_graph(nodes, "add_rectify_chain",
                              [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, WIDTH])],
                              [helper.make_tensor_value_info(previous, TensorProto.FLOAT, [1, WIDTH])],
                              constants)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    x = np.random.default_rng(0).standard_normal((1, WIDTH)).astype(np.float32)
    y = x
    for c in values:
        y = np.maximum(y + c, np.float32(0))
    save(model, stem + ".onnx")
    x.tofile(stem + ".input.f32")
    y.astype(np.float32).tofile(stem + ".output.f32")
    return stem


def ours(args, layers):
    """The best real time in ms of each device and length."""
    program = os.path.join(args.build, "lib", "bench_compile_chain")
    wanted = "|".join(str(n) for n in layers)
    done = subprocess.run(["taskset", "-c", str(args.core), program,
                           f"--benchmark_filter=BM_CompileChain/(ACC|GFX)/({wanted})/",
                           f"--benchmark_repetitions={args.repetitions}", "--benchmark_format=json"],
                          capture_output=True, text=True, check=True)
    best = {}
    for run in json.loads(done.stdout)["benchmarks"]:
        if run.get("run_type") != "iteration":
            continue
        device, length = run["run_name"].split("/")[1:3]
        key = (device, int(length))
        best[key] = min(best.get(key, float("inf")), run["real_time"])
    for n in layers:
        if ("ACC", n) not in best:
            print(f"bench_compile_chain has no chain of {n} layers", file=sys.stderr)
    return best


def ort(args, stem):
    done = subprocess.run(["taskset", "-c", str(args.core), "node", os.path.join(HERE, "ort_baseline.js"), "--ort",
                           real_networks.ort_dir(args.build), "--model", stem + ".onnx", "--shape", f"1,{WIDTH}",
                           "--threads", "1", "--runs", "1", "--warmup", "0", "--sessions",
                           str(args.repetitions)], capture_output=True, text=True)
    fields = real_networks.parse_result(done.stdout)
    if done.returncode != 0 or fields is None:
        print(f"ONNX Runtime failed on {stem}.onnx: {done.stderr.strip()}", file=sys.stderr)
        return None
    if float(fields["rel_err"]) > 1e-5:
        print(f"ONNX Runtime's output of {stem}.onnx is {fields['rel_err']} from numpy's", file=sys.stderr)
    return float(fields.get("best_compile_ms", fields["compile_ms"]))


# Callgrind collects only inside these: the compile, and the threads a device builds its graph or
# its plan on.
COLLECTED = ["inferium::dispatcher::plugin_dispatcher::compile_loaded_model*",
             "inferium::gfx::device_graph::build*", "*prepare_graph*"]


def last_level_bytes():
    try:
        with open("/sys/devices/system/cpu/cpu0/cache/index3/size") as f:
            text = f.read().strip()
        return int(text[:-1]) * 1024 if text.endswith("K") else int(text)
    except (OSError, ValueError):
        return 32 << 20


def instructions(args, lengths):
    if shutil.which("valgrind") is None:
        print("valgrind is not installed", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as scratch:
        # Copies without debug information, which this valgrind cannot read from this toolchain's
        # objects; the symbols stay, and the libraries are found beside the program.
        lib = os.path.join(scratch, "lib")
        os.makedirs(lib)
        source = os.path.join(args.build, "lib")
        for name in os.listdir(source):
            if ".so" in name or name == "bench_compile_chain":
                subprocess.run(["strip", "--strip-debug", "-o", os.path.join(lib, name), os.path.join(source, name)],
                               check=True)
        # The second compile's counts: those of a process that compiles twice, less those of one
        # that compiles once.
        running = []
        core = args.core
        for device in ("ACC", "GFX"):
            for n in lengths:
                for repetitions in (1, 2):
                    out = os.path.join(scratch, f"{device}_{n}_{repetitions}")
                    command = ["taskset", "-c", str(core), "valgrind", "--tool=callgrind", "--cache-sim=yes",
                               f"--LL={last_level_bytes()},16,64", "--collect-atstart=no",
                               f"--callgrind-out-file={out}"]
                    command += [f"--toggle-collect={c}" for c in COLLECTED]
                    command += [os.path.join(lib, "bench_compile_chain"),
                                f"--benchmark_filter=BM_CompileChain/{device}/{n}/",
                                f"--benchmark_repetitions={repetitions}"]
                    running.append(((device, n, repetitions), out,
                                    subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                                     env=dict(os.environ, LD_LIBRARY_PATH=lib))))
                    core += 1
        totals = {}
        for key, out, process in running:
            process.wait()
            if process.returncode != 0 or not os.path.exists(out):
                continue
            with open(out) as f:
                for line in f:
                    if line.startswith("events:"):
                        names = line.split()[1:]
                    elif line.startswith("totals:"):
                        # Counts that end in zeros are cut short.
                        totals[key] = dict(zip(names, map(int, line.split()[1:])))
        print(f"{'device':>6}{'layers':>8}{'instructions':>14}{'LL read misses':>16}{'LL write misses':>17}"
              "  (per layer)")
        for device in ("ACC", "GFX"):
            for n in lengths:
                once, twice = totals.get((device, n, 1)), totals.get((device, n, 2))
                if once is None or twice is None:
                    print(f"{device:>6}{n:>8}  (callgrind failed)")
                    continue
                per = {k: (twice.get(k, 0) - once.get(k, 0)) / n for k in ("Ir", "DLmr", "DLmw")}
                if per["Ir"] <= 0:
                    print(f"{device:>6}{n:>8}  (bench_compile_chain has no chain of this length)")
                    continue
                print(f"{device:>6}{n:>8}{per['Ir']:>14.0f}{per['DLmr']:>16.1f}{per['DLmw']:>17.1f}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=real_networks.default_build())
    parser.add_argument("--layers", default="1000,4000,20000")
    parser.add_argument("--repetitions", type=int, default=6)
    parser.add_argument("--core", type=int, default=0)
    parser.add_argument("--instructions", action="store_true")
    args = parser.parse_args()
    if args.instructions and args.layers == parser.get_default("layers"):
        args.layers = "1000,20000"
    lengths = [int(n) for n in args.layers.split(",")]
    if args.instructions:
        return instructions(args, lengths)
    folder = os.path.join(args.build, "compile_chain")
    os.makedirs(folder, exist_ok=True)
    best = ours(args, lengths)
    if real_networks.install_ort(args.build):
        for n in lengths:
            best[("ORT", n)] = ort(args, write_chain(folder, n))
    sides = [s for s in ("ACC", "GFX", "ORT") if any((s, n) in best and best[(s, n)] for n in lengths)]
    shortest = lengths[0]
    print(f"{'layers':>8}" + "".join(f"{s + ' ms':>12}{'x' + str(shortest):>10}" for s in sides))
    for n in lengths:
        row = f"{n:>8}"
        for s in sides:
            t, t0 = best.get((s, n)), best.get((s, shortest))
            row += f"{t:>12.1f}{t / t0:>10.1f}" if t and t0 else f"{'-':>12}{'-':>10}"
        print(row)


if __name__ == "__main__":
    sys.exit(main())
