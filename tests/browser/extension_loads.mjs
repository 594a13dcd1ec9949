// node extension_loads.mjs EXT_DIR: exits 0 when the extension in EXT_DIR
// loads in Chromium (its service worker runs), 1 otherwise.
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { ChromiumBrowser } from './lib/chromium.mjs';

const extensionDir = process.argv[2];
if (!extensionDir) {
  console.error('usage: node extension_loads.mjs EXT_DIR');
  process.exit(2);
}
const profileDir = await mkdtemp(path.join(os.tmpdir(), 'tessaline-extension-loads-'));
let status = 1;
try {
  const browser = await ChromiumBrowser.launch({ profileDir, extensionDir: path.resolve(extensionDir), env: process.env });
  const worker = await browser.extensionWorker();
  console.log(`the extension loads: ${worker.url()}`);
  await browser.close();
  status = 0;
} catch (error) {
  console.error(`the extension does not load: ${error.message}`);
} finally {
  await rm(profileDir, { recursive: true, force: true });
}
process.exit(status);
