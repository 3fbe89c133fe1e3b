// The ONNX Runtime baseline of the box-suppression benchmark (bench/box_suppression.py): runs one
// case's model (ONNX's NonMaxSuppression over the inputs boxes [1, N, 4] and scores [1, C, N]) with
// the CPU provider, intraOpNumThreads = the thread count and every graph optimisation, checks that
// the kept rows (batch, class, box) are torchvision.ops.nms's (X.kept.i64) and prints one line
//   RESULT side=ORT case=X threads=N median_ms=... min_ms=... runs=R kept=K same_kept=yes status=ok
//
//   node ort_box_suppression.js --ort <folder holding node_modules/onnxruntime-node> --case <folder>/X
//                               [--threads 1] [--runs 20] [--warmup 3]
//
// onnxruntime-node is a baseline only (npm install onnxruntime-node --ignore-scripts), never a
// dependency of the library.

'use strict';

const fs = require('fs');
const path = require('path');

const {median} = require('./ort_baseline.js');

function options() {
  const o = {ort: '', case: '', threads: 1, runs: 20, warmup: 3};
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    if (!(key in o) || i + 1 >= argv.length) throw new Error(`unknown or incomplete option ${argv[i]}`);
    o[key] = typeof o[key] === 'number' ? Number(argv[i + 1]) : argv[i + 1];
  }
  if (!o.case) throw new Error('--case must name a case');
  return o;
}

function readTyped(file, Type) {
  const bytes = fs.readFileSync(file);
  return new Type(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
}

async function main() {
  const o = options();
  const ort = require(path.join(path.resolve(o.ort), 'node_modules', 'onnxruntime-node'));
  const boxes = readTyped(o.case + '.boxes.f32', Float32Array);
  const scores = readTyped(o.case + '.scores.f32', Float32Array);
  const kept = readTyped(o.case + '.kept.i64', BigInt64Array);
  const n = boxes.length / 4;
  const session = await ort.InferenceSession.create(o.case + '.onnx', {
    executionProviders: ['cpu'],
    intraOpNumThreads: o.threads,
    interOpNumThreads: 1,
    executionMode: 'sequential',
    graphOptimizationLevel: 'all',
  });
  const feeds = {boxes: new ort.Tensor('float32', boxes, [1, n, 4]),
                 scores: new ort.Tensor('float32', scores, [1, scores.length / n, n])};
  for (let i = 0; i < o.warmup; ++i) await session.run(feeds);
  const times = [];
  let result;
  for (let i = 0; i < o.runs; ++i) {
    const start = process.hrtime.bigint();
    result = await session.run(feeds);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  const selected = result[session.outputNames[0]].data;
  let same = selected.length === kept.length;
  for (let i = 0; same && i < kept.length; ++i) same = selected[i] === kept[i];
  console.log(`RESULT side=ORT case=${path.basename(o.case)} threads=${o.threads} ` +
              `median_ms=${median(times).toFixed(4)} min_ms=${Math.min(...times).toFixed(4)} ` +
              `runs=${times.length} kept=${selected.length / 3} same_kept=${same ? 'yes' : 'no'} status=ok`);
}

main().catch((e) => {
  console.error(`ort_box_suppression: ${e.message}`);
  console.log('RESULT side=ORT status=error');
  process.exit(2);
});
