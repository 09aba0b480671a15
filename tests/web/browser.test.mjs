// The page in Debian's chromium, served over loopback HTTP: its check mode renders through the
// AudioWorklet the same frames as the Linux renderer, and its keys move and hold the position
// shown, as the console player's do.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { launchChromium, linuxBuild, openPage, serveWebBuild, testOutput, webBuild, work } from './support.mjs';

const run = promisify(execFile);
const { fnv1a64 } = await import(path.join(webBuild, 'zumq-engine.mjs'));

let server, browser;
before(async () => {
  server = await serveWebBuild();
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

test('check mode: 10 s of the embedded song through the worklet hash as the Linux render', async () => {
  const frames = 441000;
  await run(path.join(linuxBuild, 'zumq-render'),
            ['--frames', String(frames), '--format', 'raw', '-o', `${work}/check.raw`]);
  const expected = fnv1a64(readFileSync(`${work}/check.raw`));
  const { page, errors } = await openPage(browser, `${server.url}index.html?check=${frames}`);
  await page.waitForFunction(() => document.getElementById('check').textContent !== '', null, { timeout: 60000 });
  assert.equal(await page.textContent('#check'), expected);
  assert.deepEqual(errors, []);
  await page.close();
});

// position:row as the page shows it
async function shown(page) {
  const [position, row] = (await page.textContent('#position')).split(':').map(Number);
  return { position, row };
}

async function waitForPosition(page, position) {
  await page.waitForFunction((p) => document.getElementById('position').textContent.startsWith(p), 
                             String(position).padStart(2, '0') + ':', { timeout: 5000 });
}

test('keys: Enter plays, the arrows move between order positions, space holds the row, Escape fades out, ' +
     'Enter plays again', async () => {
  const { page, errors } = await openPage(browser, `${server.url}index.html`);
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Play'));
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => Number(document.getElementById('position').textContent.split(':')[1]) >= 4,
                             null, { timeout: 5000 });
  assert.equal((await shown(page)).position, 0);
  assert.match(await page.textContent('#time'), /^0:0\d \/ 2:4\d$/);

  // The move is shown when it is heard: no sooner than the output's delay after the key.
  const latency = await page.evaluate(async () => {
    // The output's delay is known once a context runs.
    const probe = new AudioContext({ sampleRate: 44100, latencyHint: 'playback' });
    await probe.resume();
    await new Promise((resolve) => setTimeout(resolve, 300));
    const seconds = (probe.baseLatency || 0) + (probe.outputLatency || 0);
    await probe.close();
    return 1000 * seconds;
  });
  const delay = await page.evaluate(() => new Promise((resolve) => {
    const shown = document.getElementById('position');
    const before = shown.textContent;
    const start = performance.now();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }));
    const poll = () => (shown.textContent.startsWith('01:') && shown.textContent !== before
      ? resolve(performance.now() - start) : requestAnimationFrame(poll));
    poll();
  }));
  assert.ok(delay >= latency - 30, `the new position was shown ${delay.toFixed(0)} ms after the key, ` +
                                   `before the output's ${latency.toFixed(0)} ms had passed`);
  await page.keyboard.press('ArrowRight');
  await waitForPosition(page, 2);
  await page.keyboard.press('ArrowLeft');
  await waitForPosition(page, 1);
  await page.keyboard.press('ArrowLeft');
  await waitForPosition(page, 0);
  await page.keyboard.press('ArrowLeft');
  await waitForPosition(page, 19);  // from the first position to the last of the 20
  assert.match(await page.textContent('#time'), /^2:3\d \/ 2:41$/, 'the last position begins at 2:32');

  await page.keyboard.press(' ');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'paused');
  await page.waitForTimeout(400);  // the fade and the output's delay
  const held = await shown(page);
  await page.waitForTimeout(600);
  assert.deepEqual(await shown(page), held);
  await page.keyboard.press(' ');
  await page.waitForFunction((row) => document.getElementById('position').textContent !== row,
                             `${String(held.position).padStart(2, '0')}:${String(held.row).padStart(2, '0')}`,
                             { timeout: 5000 });

  await page.screenshot({ path: path.join(testOutput, 'page.png') });
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('stopped'), null,
                             { timeout: 5000 });
  await page.keyboard.press('Enter');  // the song again, from its start
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('playing:'), null,
                             { timeout: 5000 });
  await waitForPosition(page, 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a chosen module that is refused shows the loader\'s message and Play plays the song before it; ' +
     'a dropped one plays', async () => {
  const refused = path.join(work, 'refused.zumq');
  writeFileSync(refused, Buffer.concat([Buffer.from('ZUMQ'), Buffer.alloc(40, 0x72)]));
  const linux = await run(path.join(linuxBuild, 'zumq-render'), [refused, '--frames', '1', '-o', `${work}/refused.wav`])
    .catch((error) => error);
  const message = linux.stderr.trim().replace(`zumq-render: ${refused}: `, '');
  const module = path.join(work, 'dropped.zumq');
  await run(path.join(linuxBuild, 'zumq-workload'), ['random', '12', module]);

  const { page, errors } = await openPage(browser, `${server.url}index.html`);
  await page.setInputFiles('#file', refused);
  await page.waitForFunction(() => document.getElementById('status').classList.contains('error'), null,
                             { timeout: 5000 });
  assert.equal(await page.textContent('#status'), message);
  await page.click('#play');  // the embedded song, as before the refusal
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('playing:'), null,
                             { timeout: 5000 });
  assert.equal(await page.textContent('#title'), 'Harbour Lights');

  const dropped = await page.evaluateHandle((base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], 'dropped.zumq'));
    return transfer;
  }, readFileSync(module).toString('base64'));
  await page.dispatchEvent('body', 'drop', { dataTransfer: dropped });
  await page.waitForFunction(() => document.getElementById('title').textContent === 'dropped.zumq', null,
                             { timeout: 5000 });
  assert.match(await page.textContent('#status'), /^playing: \d+ order positions, \d+ tracks$/);
  await page.waitForFunction(() => document.getElementById('position').textContent !== '00:00', null,
                             { timeout: 5000 });
  assert.deepEqual(errors, []);
  await page.close();
});
