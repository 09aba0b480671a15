// What the web player's tests share: the builds and folders scripts/test_web.sh names, a static
// server for build-web on loopback, and Debian's chromium under playwright-core.

import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const linuxBuild = path.resolve(process.env.ZUMQ_LINUX_BUILD || 'build');
export const webBuild = path.resolve(process.env.ZUMQ_WEB_BUILD || 'build-web');
export const work = process.env.ZUMQ_WORK;          // removed by the script
export const testOutput = process.env.ZUMQ_TEST_OUTPUT;  // kept: the screenshot

const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript',
                '.wasm': 'application/wasm' };

// Serves the files of build-web as they are, as any static server would; only its own files.
export async function serveWebBuild() {
  const server = http.createServer(async (request, response) => {
    const asked = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    const name = asked.replace(/^\/+/, '') || 'index.html';
    const file = path.join(webBuild, name);
    if (!file.startsWith(webBuild + path.sep) || name.includes('..')) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`,
           close: () => new Promise((resolve) => server.close(resolve)) };
}

// Debian's chromium from PATH, headless, with none of its calls to outside hosts; the sandbox
// stays on except for root, where chromium refuses to start with it.
export async function launchChromium() {
  const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  return chromium.launch({
    executablePath,
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
  });
}

// A page whose script errors fail the test.
export async function openPage(browser, url) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(url);
  return { page, errors };
}
