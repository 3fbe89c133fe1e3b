// The ONNX Runtime baseline of the real-network benchmark (bench/real_networks.py): runs one ONNX
// model with the CPU provider, intraOpNumThreads = the thread count and every graph optimisation,
// on the reference input beside the model, and prints one line
//   RESULT side=ORT model=X threads=N compile_ms=... median_ms=... min_ms=... max_ms=... runs=R rel_err=...
//          base_mb=... peak_mb=... steady_mb=... status=ok
// rel_err is max abs difference / max abs reference against PyTorch's output beside the model.
// compile_ms is the session's creation (the model read and optimised); base_mb the process's resident
// memory before it, which peak_mb (VmHWM) and steady_mb (VmRSS after the timed runs) have subtracted,
// as bench_real_networks reports its own.
//
//   node ort_baseline.js --ort <folder holding node_modules/onnxruntime-node> --model X.onnx
//                        [--threads 1] [--runs 10] [--warmup 3] [--max-seconds 0] [--shape 1,3,224,224]
//                        [--throughput-seconds S [--start-at T]] [--sessions K]
//
// With --sessions K it makes the session K times (each released before the next) and adds
// best_compile_ms, the fastest creation, to the line; compile_ms stays the first one's.
//
// With --throughput-seconds it runs the model over and over for S seconds after its warm-up, from
// the wall-clock time T (milliseconds since the epoch; at once when it is past), so that several
// processes started together time the same window, and prints
//   RESULT side=ORT model=X threads=N inferences=I seconds=S per_second=... late_ms=... rel_err=... status=ok
//
// onnxruntime-node is installed by real_networks.py into <build>/ort/ (npm install
// onnxruntime-node --ignore-scripts); it is a baseline only, never a dependency of the library.

'use strict';

const fs = require('fs');
const path = require('path');

function options() {
  const o = {ort: '', model: '', threads: 1, runs: 10, warmup: 3, 'max-seconds': 0, shape: '1,3,224,224',
             'throughput-seconds': 0, 'start-at': 0, sessions: 1};
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    if (!(key in o) || i + 1 >= argv.length) throw new Error(`unknown or incomplete option ${argv[i]}`);
    o[key] = typeof o[key] === 'number' ? Number(argv[i + 1]) : argv[i + 1];
  }
  if (!o.model.endsWith('.onnx')) throw new Error('--model must name an .onnx file');
  o.shape = o.shape.split(',').map(Number);
  if (!o.shape.every((d) => Number.isInteger(d) && d > 0))
    throw new Error('--shape must list positive sizes');
  return o;
}

function readFloats(file) {
  const bytes = fs.readFileSync(file);
  return new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
}

// max |y - r| / max |r|; infinite when the counts differ.
function relativeError(y, reference) {
  let diff = 0, scale = 0;
  for (let i = 0; i < reference.length; ++i) {
    diff = Math.max(diff, Math.abs(y[i] - reference[i]));
    scale = Math.max(scale, Math.abs(reference[i]));
  }
  return y.length === reference.length ? diff / scale : Infinity;
}

// The process's resident memory in MB from /proc/self/status: the current (VmRSS) or the peak (VmHWM);
// 0 when it cannot be read.
function residentMb(key) {
  try {
    const line = fs.readFileSync('/proc/self/status', 'utf8').split('\n').find((l) => l.startsWith(key + ':'));
    return line ? Number(line.split(/\s+/)[1]) / 1024 : 0;
  } catch (e) {
    return 0;
  }
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : 0.5 * (s[n / 2 - 1] + s[n / 2]);
}

async function main() {
  const o = options();
  const ort = require(path.join(path.resolve(o.ort), 'node_modules', 'onnxruntime-node'));
  const stem = o.model.slice(0, -'.onnx'.length);
  const name = path.basename(stem);
  const input = readFloats(stem + '.input.f32');
  const reference = readFloats(stem + '.output.f32');
  const baseMb = residentMb('VmRSS');
  const create = async () => {
    const start = process.hrtime.bigint();
    const made = await ort.InferenceSession.create(o.model, {
      executionProviders: ['cpu'],
      intraOpNumThreads: o.threads,
      interOpNumThreads: 1,
      executionMode: 'sequential',
      graphOptimizationLevel: 'all',
    });
    return [made, Number(process.hrtime.bigint() - start) / 1e6];
  };
  let [session, compileMs] = await create();
  let bestCompileMs = compileMs;
  for (let i = 1; i < o.sessions; ++i) {
    await session.release();
    let ms;
    [session, ms] = await create();
    bestCompileMs = Math.min(bestCompileMs, ms);
  }
  const bestField = o.sessions > 1 ? `best_compile_ms=${bestCompileMs.toFixed(3)} ` : '';
  if (input.length !== o.shape.reduce((a, b) => a * b, 1))
    throw new Error('the input does not have the shape given');
  const feeds = {[session.inputNames[0]]: new ort.Tensor('float32', input, o.shape)};
  // A bound on the timed runs' total (0: none), as in bench_real_networks: at least one run, and a
  // warm-up that stops once it has taken half of it.
  const budget = o['max-seconds'] * 1e3;
  const warmupStart = process.hrtime.bigint();
  for (let i = 0; i < o.warmup; ++i) {
    await session.run(feeds);
    if (budget > 0 && Number(process.hrtime.bigint() - warmupStart) / 1e6 > 0.5 * budget) break;
  }
  if (o['throughput-seconds'] > 0) {
    const late = o['start-at'] > 0 ? Date.now() - o['start-at'] : 0;
    if (late < 0) await new Promise((resolve) => setTimeout(resolve, -late));
    const window = o['throughput-seconds'] * 1e3;
    const begin = process.hrtime.bigint();
    let count = 0;
    let last;
    while (Number(process.hrtime.bigint() - begin) / 1e6 < window) {
      last = await session.run(feeds);
      ++count;
    }
    const seconds = Number(process.hrtime.bigint() - begin) / 1e9;
    const error = relativeError(last[session.outputNames[0]].data, reference);
    console.log(`RESULT side=ORT model=${name} threads=${o.threads} inferences=${count} ` +
                `seconds=${seconds.toFixed(3)} per_second=${(count / seconds).toFixed(3)} ` +
                `late_ms=${Math.max(0, late)} rel_err=${error.toExponential(3)} status=ok`);
    return;
  }
  const times = [];
  let result;
  let total = 0;
  for (let i = 0; i < o.runs; ++i) {
    const start = process.hrtime.bigint();
    result = await session.run(feeds);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
    total += times[times.length - 1];
    if (budget > 0 && total > budget) break;
  }
  const steadyMb = residentMb('VmRSS');
  const peakMb = residentMb('VmHWM');
  const error = relativeError(result[session.outputNames[0]].data, reference);
  console.log(`RESULT side=ORT model=${name} threads=${o.threads} compile_ms=${compileMs.toFixed(3)} ` +
              bestField + `median_ms=${median(times).toFixed(4)} ` +
              `min_ms=${Math.min(...times).toFixed(4)} max_ms=${Math.max(...times).toFixed(4)} ` +
              `runs=${times.length} rel_err=${error.toExponential(3)} base_mb=${baseMb.toFixed(1)} ` +
              `peak_mb=${(peakMb - baseMb).toFixed(1)} steady_mb=${(steadyMb - baseMb).toFixed(1)} status=ok`);
}

module.exports = {median};

// Run as a program; the benchmark's other ONNX Runtime scripts only take its helpers.
if (require.main === module) {
  main().catch((e) => {
    console.error(`ort_baseline: ${e.message}`);
    console.log('RESULT side=ORT status=error');
    process.exit(2);
  });
}
