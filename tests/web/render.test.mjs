// node build-web/zumq-render.mjs against the Linux zumq-render: the same bytes for the embedded
// song, for random modules and for the lengths and endings, the same messages for bad input.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { availableParallelism } from 'node:os';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { linuxBuild, webBuild, work } from './support.mjs';

const run = promisify(execFile);
const randomModules = Number(process.env.RANDOM_MODULES || 24);
const moduleFrames = 4 * 44100;

function linuxRender(args) { return run(path.join(linuxBuild, 'zumq-render'), [...args, '--threads', '1']); }
function webRender(args) { return run(process.execPath, [path.join(webBuild, 'zumq-render.mjs'), ...args]); }

// Runs job over items, as many at a time as there are cores.
async function eachInParallel(items, job) {
  const queue = [...items];
  const worker = async () => { while (queue.length > 0) await job(queue.shift()); };
  await Promise.all(Array.from({ length: Math.min(availableParallelism(), items.length) }, worker));
}

function sameFiles(a, b, what) {
  const x = readFileSync(a), y = readFileSync(b);
  assert.equal(x.length, y.length, `${what}: ${x.length} bytes against ${y.length}`);
  if (!x.equals(y)) {
    let k = 0;
    while (x[k] === y[k]) ++k;
    assert.fail(`${what}: the first difference at byte ${k}`);
  }
}

test('the embedded song whole (its pass, the tail and the fade-out) as WAV: the same file', async () => {
  await Promise.all([linuxRender(['-o', `${work}/embedded-linux.wav`]), webRender(['-o', `${work}/embedded-web.wav`])]);
  sameFiles(`${work}/embedded-linux.wav`, `${work}/embedded-web.wav`, 'embedded song');
});

test(`${randomModules} random modules and the three speed workloads, 4 s each: the same frames`, async () => {
  const modules = path.join(work, 'modules');
  const workload = path.join(linuxBuild, 'zumq-workload');
  mkdirSync(modules);
  await run(workload, ['randoms', '1', String(randomModules), modules]);
  for (const name of ['heaviest', 'typical', 'sample-only']) await run(workload, [name, `${modules}/${name}.zumq`]);
  const files = readdirSync(modules).filter((name) => name.endsWith('.zumq'));
  assert.equal(files.length, randomModules + 3);
  await eachInParallel(files, async (name) => {
    const args = [path.join(modules, name), '--frames', String(moduleFrames), '--format', 'raw'];
    await linuxRender([...args, '-o', `${work}/${name}.linux.raw`]);
    await webRender([...args, '-o', `${work}/${name}.web.raw`]);
    sameFiles(`${work}/${name}.linux.raw`, `${work}/${name}.web.raw`, name);
  });
});

// The lengths, endings and track selections zumq-render offers, on a random module of the same
// seed as above.
const lengths = [[], ['--loops', '2', '--fade', '1.5'], ['--tail', '0.25'], ['--frames', '100000', '--fade', '1'],
                 ['--seconds', '1.3'], ['--mute', '1,3-5', '--frames', '100000'], ['--solo', '0,2', '--loops', '1']];

test('the lengths, endings, mutes and solos on a random module: the same WAV files', async () => {
  const module = path.join(work, 'modules', 'random_1.zumq');
  await eachInParallel(lengths.map((args, k) => ({ args, k })), async ({ args, k }) => {
    const [linux, web] = [`${work}/length-${k}-linux.wav`, `${work}/length-${k}-web.wav`];
    await Promise.all([linuxRender([module, ...args, '-o', linux]), webRender([module, ...args, '-o', web])]);
    sameFiles(linux, web, args.join(' ') || 'one pass and the tail');
  });
});

// Each: the arguments (with MODULE for a module file written here), the exit status.
const badInputs = [
  { what: 'a refused module', module: Buffer.concat([Buffer.from('ZUMQ'), Buffer.alloc(40, 0x72)]),
    args: ['MODULE', '--frames', '10', '-o', 'OUT'], status: 1 },
  { what: 'a missing module', args: ['missing.zumq', '--frames', '10', '-o', 'OUT'], status: 1 },
  { what: 'a length of no frames', args: ['--frames', '0', '-o', 'OUT'], status: 2 },
  // The Linux renderer also writes FLAC, which this one does not: its own list of formats.
  { what: 'an unknown format', args: ['--frames', '10', '--format', 'mp3', '-o', 'OUT'], status: 2,
    line: "zumq-render: --format must be wav, raw or null, not 'mp3'" },
  { what: 'a falling range of tracks', args: ['--mute', '3-1', '--frames', '10', '-o', 'OUT'], status: 1 },
  { what: 'a fade longer than the render', args: ['--frames', '10', '--fade', '1', '-o', 'OUT'], status: 2 },
];

for (const bad of badInputs) {
  test(`${bad.what}: the Linux program's status, and one line that says why`, async () => {
    const modulePath = path.join(work, 'bad.zumq');
    if (bad.module) writeFileSync(modulePath, bad.module);
    const args = bad.args.map((a) => (a === 'MODULE' ? modulePath : a === 'OUT' ? `${work}/bad.wav` : a));
    const [linux, web] = await Promise.all([linuxRender(args).catch((e) => e), webRender(args).catch((e) => e)]);
    assert.equal(web.code, bad.status, web.stderr);
    assert.equal(linux.code, bad.status, linux.stderr);
    assert.equal(web.stderr.split('\n')[0], bad.line || linux.stderr.split('\n')[0]);
  });
}
