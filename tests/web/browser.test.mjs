// The page in Debian's chromium, served over loopback HTTP: its check mode renders through the
// AudioWorklet the same frames as the Linux renderer, and its keys move and hold the position
// shown, as the console player's do.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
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
  await run(path.join(linuxBuild, 'zumq-render'), ['--frames', String(frames), '--format', 'raw', '-o', `${work}/check.raw`]);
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

test('keys: Enter plays, the arrows move between order positions, space holds the row, Escape fades out', async () => {
  const { page, errors } = await openPage(browser, `${server.url}index.html`);
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Play'));
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => Number(document.getElementById('position').textContent.split(':')[1]) >= 4,
                             null, { timeout: 5000 });
  assert.equal((await shown(page)).position, 0);
  assert.match(await page.textContent('#time'), /^0:0\d \/ 2:4\d$/);

  await page.keyboard.press('ArrowRight');
  await waitForPosition(page, 1);
  await page.keyboard.press('ArrowRight');
  await waitForPosition(page, 2);
  await page.keyboard.press('ArrowLeft');
  await waitForPosition(page, 1);
  await page.keyboard.press('ArrowLeft');
  await waitForPosition(page, 0);
  await page.keyboard.press('ArrowLeft');
  await waitForPosition(page, 19);  // from the first position to the last of the 20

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
  assert.deepEqual(errors, []);
  await page.close();
});
