// What every browser test and the benchmark share: the built programs, a
// throw-away home and agent scope, the host's manifests, and launching
// either browser the same way.
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { ChromiumBrowser } from './chromium.mjs';
import { FirefoxBrowser } from './firefox.mjs';

const execFileAsync = promisify(execFile);

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const extensionDir = path.join(repoRoot, 'extension');
export const buildDir = path.resolve(process.env.TESSALINE_BUILD_DIR ?? path.join(repoRoot, 'build'));
export const programs = {
  host: path.join(buildDir, 'bin', 'TessalineHost.TALVEN.x86'),
  tessaline: path.join(buildDir, 'bin', 'tessaline'),
  testca: path.join(buildDir, 'bin', 'tessaline-testca'),
  nm: path.join(buildDir, 'bin', 'tessaline-nm'),
};
// Screenshots and other output a person may want to look at.
export const outputDir = path.resolve(process.env.TESSALINE_BROWSER_OUTPUT ?? path.join(buildDir, 'browser-output'));

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls CHECK until it answers something truthy; generous by default, as a
// loaded machine can take seconds to start a browser's extension.
export async function waitFor(what, check, timeout = 60000, every = 100) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(every);
  }
}

// A throw-away home and agent scope. The browser is started with ENV, so
// every host it starts keeps its keys and certificates there.
export async function makeScope(label) {
  const root = await mkdtemp(path.join(os.tmpdir(), `tessaline-${label}-`));
  const home = path.join(root, 'home');
  await mkdir(home, { recursive: true });
  const env = { ...process.env };
  delete env.XDG_CONFIG_HOME;
  Object.assign(env, {
    HOME: home,
    XDG_DATA_HOME: path.join(root, 'data'),
    TESSALINE_MACHINE_DIR: path.join(root, 'machine'),
    LANG: 'C.UTF-8',
    TZ: 'UTC',
  });
  delete env.LC_ALL;
  delete env.LC_MESSAGES;
  return {
    root,
    home,
    env,
    dir: (name) => path.join(root, name),
    cleanup: () => rm(root, { recursive: true, force: true, maxRetries: 5 }),
  };
}

// A host that notes each start ("PID ARGUMENTS" a line) before it becomes
// the real host, so a test can tell which processes the browser started.
export async function loggingHost(scope) {
  const log = scope.dir('host-starts.log');
  const wrapper = scope.dir('logging-host.sh');
  await writeFile(log, '');
  await writeFile(wrapper, `#!/bin/sh\necho "$$ $*" >> '${log}'\nexec '${programs.host}' "$@"\n`);
  await chmod(wrapper, 0o755);
  return {
    path: wrapper,
    async starts() {
      const text = await readFile(log, 'utf8');
      return text.split('\n').filter(Boolean).map((line) => Number(line.split(' ')[0]));
    },
  };
}

export async function tessaline(args, env) {
  const { stdout } = await execFileAsync(programs.tessaline, args, { env });
  return stdout;
}

// The host's answers to REQUESTS (JSON texts) through one pipe session, as
// texts, with the browser's environment.
export async function hostOverPipe(requests, env) {
  const { stdout } = await execFileAsync(programs.nm, ['--host', programs.host, ...requests], {
    env,
    maxBuffer: 16 << 20,
  });
  return stdout.split('\n').slice(0, -1);
}

// True while PID runs (a zombie waiting for its parent counts as ended).
export function alive(pid) {
  try {
    return !/^\d+ \(.*\) Z/s.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

// The browser family to launch: 'chromium' or 'firefox'. The host manifest
// goes into SCOPE's home (Firefox) or the profile (Chromium), pointing at
// HOSTPATH, unless manifests is false (the test installs them itself).
export async function launchBrowser(kind, scope, { hostPath, manifests = true, profileDir, headless } = {}) {
  if (kind === 'chromium') {
    profileDir = profileDir ?? scope.dir('chromium-profile');
    await mkdir(profileDir, { recursive: true });
    if (manifests) {
      await tessaline(['install-host', '--user-data-dir', profileDir, '--browser', 'chromium', '--host', hostPath], scope.env);
    }
    return ChromiumBrowser.launch({ profileDir, extensionDir, env: scope.env, headless });
  }
  profileDir = profileDir ?? scope.dir('firefox-profile');
  await mkdir(profileDir, { recursive: true });
  if (manifests) await tessaline(['install-host', '--user', '--browser', 'firefox', '--host', hostPath], scope.env);
  return FirefoxBrowser.launch({ profileDir, extensionDir, env: scope.env, headless });
}

// Adds ORIGIN to the user's own allowlist through the options page, as a
// user does; answers what the page then shows.
export async function allowInOptions(browser, origin) {
  const tab = await browser.newTab(browser.extensionUrl('options.html'));
  try {
    await waitFor('the options page', () => tab.eval(`document.body.dataset.loaded === 'true'`));
    await tab.eval(`(() => {
      document.getElementById('origin').value = ${JSON.stringify(origin)};
      document.getElementById('add').click();
    })()`);
    return await waitFor('the origin in the list', () =>
      tab.eval(`(() => {
        const listed = [...document.querySelectorAll('#user-list code')].map((c) => c.textContent);
        const error = document.getElementById('add-error').textContent;
        return listed.includes(${JSON.stringify(origin)}) || error ? { listed, error } : null;
      })()`),
    );
  } finally {
    await tab.close();
  }
}
