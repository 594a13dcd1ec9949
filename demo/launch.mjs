// Starts the demo: the demo authority on 127.0.0.1, and a browser in a
// throw-away profile and home with the extension loaded, the host manifest
// pointing at the built host, and the demo's origin allowed (through the
// extension's options page, as a user would). With a display the browser
// stays open for a person; without one the two double-certificate
// enrolments run through the page and a screenshot is saved.
//
//   node demo/launch.mjs [chromium|firefox]
import path from 'node:path';

import { startDemoServer } from './server.mjs';
import { allowInOptions, launchBrowser, makeScope, outputDir, programs } from '../tests/browser/lib/harness.mjs';
import { enrolFromPage, kEnrolments, settled } from '../tests/browser/lib/demo-page.mjs';
import { mkdir } from 'node:fs/promises';

const kind = process.argv[2] ?? 'chromium';
if (kind !== 'chromium' && kind !== 'firefox') {
  console.error('usage: node demo/launch.mjs [chromium|firefox]');
  process.exit(2);
}
const headless = !process.env.DISPLAY && !process.env.WAYLAND_DISPLAY;
const scope = await makeScope('demo');
const demo = await startDemoServer({ testca: programs.testca });
const browser = await launchBrowser(kind, scope, { hostPath: programs.host, headless });
let status = 0;
try {
  await allowInOptions(browser, demo.origin);
  const tab = await browser.newTab(`${demo.origin}/`);
  console.log(`demo page: ${demo.origin}/ in ${kind}; keys and certificates go to ${scope.root}`);
  if (!headless) {
    console.log('close the browser to end the demo');
    await new Promise((resolve) => (kind === 'chromium' ? browser.context.once('close', resolve) : browser.exited.then(resolve)));
  } else {
    console.log('no display: enrolling through the page headless');
    console.log(`the page: ${await settled(tab)}`);
    for (const enrolment of kEnrolments) {
      const result = await enrolFromPage(tab, enrolment);
      console.log(`\n${enrolment.algorithm} double certificate on ${enrolment.provider}: ${result.state} ${result.error}`);
      for (const line of result.steps) console.log(`  ${line}`);
      if (result.state !== 'done') status = 1;
    }
    const result = await tab.eval(`[...document.querySelectorAll('#certs tr')].map((tr) => [...tr.cells].map((td) => td.textContent).join(' | '))`);
    console.log('\ninstalled certificates:');
    for (const line of result) console.log(`  ${line}`);
    await mkdir(outputDir, { recursive: true });
    const shot = path.join(outputDir, `demo-${kind}.png`);
    await tab.screenshot(shot);
    console.log(`\nscreenshot: ${shot}`);
  }
} catch (error) {
  console.error(error.message);
  status = 1;
} finally {
  await browser.close().catch(() => {});
  await demo.close();
  await scope.cleanup();
}
process.exit(status);
