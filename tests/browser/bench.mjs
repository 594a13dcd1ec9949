// What a page waits for, in each browser: the first round trip of a page
// session (from the request to the answer, including the host's start)
// and the steady round trip over the session's open port, for the host
// beside a minimal echo host (bench/host's nm_echo) started the same way,
// through the same manifest name.
//
//   TESSALINE_BUILD_DIR=build-rel node tests/browser/bench.mjs [chromium|firefox ...]
//
// The build needs the host, tessaline and nm_echo (a Release build with
// the benchmarks on).
import http from 'node:http';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';

import { allowInOptions, buildDir, launchBrowser, makeScope, outputDir, programs, tessaline } from './lib/harness.mjs';

const kSessions = 25;     // page sessions, each a new tab and a new host
const kSteady = 60;       // round trips in a session after its first
const kSteadySessions = 6;  // sessions that measure them
const kinds = process.argv.slice(2).length ? process.argv.slice(2) : ['chromium', 'firefox'];
const hosts = { host: programs.host, echo: path.join(buildDir, 'bench', 'nm_echo') };

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// An allowed origin with an empty page: nothing runs but the page API.
const server = http.createServer((request, response) => {
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  response.end('<!doctype html><title>bench</title>');
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const kOneSession = (steady) => `(async () => {
  await tessaline.ready;
  const request = { function: 'checkHost', params: [] };
  let start = performance.now();
  await tessaline.request(request);
  const first = performance.now() - start;
  const steady = [];
  for (let i = 0; i < ${steady}; i++) {
    start = performance.now();
    await tessaline.request(request);
    steady.push(performance.now() - start);
  }
  return { first, steady };
})()`;

const results = {};
for (const kind of kinds) {
  const scope = await makeScope(`${kind}-bench`);
  const browser = await launchBrowser(kind, scope, { hostPath: programs.host });
  try {
    await allowInOptions(browser, origin);
    const manifestArgs = kind === 'chromium'
      ? ['--user-data-dir', scope.dir('chromium-profile'), '--browser', 'chromium']
      : ['--user', '--browser', 'firefox'];
    // Alternating which goes first evens out a browser that warms up.
    const figures = { host: { first: [], steady: [] }, echo: { first: [], steady: [] } };
    for (let round = 0; round < kSessions; round++) {
      for (const name of round % 2 ? ['echo', 'host'] : ['host', 'echo']) {
        await tessaline(['install-host', ...manifestArgs, '--host', hosts[name]], scope.env);
        const tab = await browser.newTab(`${origin}/`);
        const session = await tab.eval(kOneSession(round < kSteadySessions ? kSteady : 0));
        await tab.close();
        figures[name].first.push(session.first);
        figures[name].steady.push(...session.steady);
      }
    }
    results[kind] = {};
    for (const name of ['host', 'echo']) {
      results[kind][name] = { first: median(figures[name].first), steady: median(figures[name].steady) };
    }
  } finally {
    await browser.close();
    await scope.cleanup();
  }
}
server.close();

const ms = (value) => `${value.toFixed(2)} ms`;
console.log(`| Browser | First round trip: host | echo | ratio | Steady round trip: host | echo | ratio |`);
console.log(`|---|---|---|---|---|---|---|`);
for (const [kind, r] of Object.entries(results)) {
  console.log(`| ${kind} | ${ms(r.host.first)} | ${ms(r.echo.first)} | ${(r.host.first / r.echo.first).toFixed(2)} | ` +
    `${ms(r.host.steady)} | ${ms(r.echo.steady)} | ${(r.host.steady / r.echo.steady).toFixed(2)} |`);
}
await mkdir(outputDir, { recursive: true });
await writeFile(path.join(outputDir, 'bench.json'), JSON.stringify(results, null, 2));
