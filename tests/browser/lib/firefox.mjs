// Debian's Firefox ESR driven over WebDriver BiDi (a WebSocket of its own
// remote agent), with the extension installed as a temporary add-on.
import { spawn } from 'node:child_process';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import WebSocket from 'ws';

export const kFirefoxExecutable = process.env.TESSALINE_FIREFOX ?? '/usr/bin/firefox-esr';
export const kGeckoId = 'tessaline@tessaline.org';
// The extension's internal host name is random per profile unless fixed.
const kExtensionUuid = '5e55a11e-0000-4000-8000-7e55a11e0001';

const kPrefs = {
  'extensions.webextensions.uuids': JSON.stringify({ [kGeckoId]: kExtensionUuid }),
  'browser.shell.checkDefaultBrowser': false,
  'app.update.enabled': false,
  'app.update.auto': false,
  'extensions.update.enabled': false,
  'browser.safebrowsing.malware.enabled': false,
  'browser.safebrowsing.phishing.enabled': false,
  'datareporting.policy.dataSubmissionEnabled': false,
  'toolkit.telemetry.enabled': false,
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'browser.aboutwelcome.enabled': false,
  // Timings taken in the page (the benchmark) need sub-millisecond clocks.
  'privacy.reduceTimerPrecision': false,
};

class Bidi {
  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.waiting = new Map();
    socket.on('message', (data) => {
      const message = JSON.parse(data.toString());
      const waiter = this.waiting.get(message.id);
      if (!waiter) return;
      this.waiting.delete(message.id);
      if (message.type === 'error') waiter.reject(new Error(`${waiter.method}: ${message.error}: ${message.message}`));
      else waiter.resolve(message.result);
    });
    socket.on('close', () => {
      for (const waiter of this.waiting.values()) waiter.reject(new Error('the browser closed its remote agent'));
      this.waiting.clear();
    });
  }

  send(method, params = {}) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject, method });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }
}

class FirefoxTab {
  constructor(bidi, context) {
    this.bidi = bidi;
    this.context = context;
  }

  async goto(url) {
    await this.bidi.send('browsingContext.navigate', { context: this.context, url, wait: 'complete' });
  }

  async eval(expression) {
    const answer = await this.bidi.send('script.evaluate', {
      expression: `(async () => JSON.stringify(await (${expression})))()`,
      target: { context: this.context },
      awaitPromise: true,
    });
    if (answer.type === 'exception') {
      throw new Error(`in the page: ${answer.exceptionDetails.text}`);
    }
    return answer.result.type === 'string' ? JSON.parse(answer.result.value) : undefined;
  }

  async screenshot(file) {
    const { data } = await this.bidi.send('browsingContext.captureScreenshot', {
      context: this.context,
      origin: 'document',
    });
    await writeFile(file, Buffer.from(data, 'base64'));
  }

  async close() {
    await this.bidi.send('browsingContext.close', { context: this.context });
  }
}

export class FirefoxBrowser {
  static async launch({ profileDir, extensionDir, env, headless = true }) {
    await writeFile(
      path.join(profileDir, 'user.js'),
      Object.entries(kPrefs).map(([name, value]) => `user_pref(${JSON.stringify(name)}, ${JSON.stringify(value)});\n`).join(''),
    );
    const child = spawn(
      kFirefoxExecutable,
      [...(headless ? ['--headless'] : []), '--remote-debugging-port=0', '--remote-allow-system-access', '--profile', profileDir,
        '--no-remote', '--width', '1100', '--height', '900'],
      { env, stdio: ['ignore', 'ignore', 'pipe'] },
    );
    const exited = new Promise((resolve) => child.once('exit', resolve));
    // A test run that dies must not leave its browser behind.
    const orphan = () => child.kill('SIGKILL');
    process.once('exit', orphan);
    exited.then(() => process.off('exit', orphan));
    const url = await new Promise((resolve, reject) => {
      let text = '';
      const timer = setTimeout(() => reject(new Error(`firefox did not open its remote agent:\n${text}`)), 120000);
      child.stderr.on('data', (chunk) => {
        text += chunk.toString();
        const found = /WebDriver BiDi listening on (ws:\/\/\S+)/.exec(text);
        if (found) {
          clearTimeout(timer);
          resolve(found[1]);
        }
      });
      child.once('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`firefox exited (${code}) before its remote agent opened:\n${text}`));
      });
    });
    child.stderr.resume();
    const socket = new WebSocket(`${url}/session`);
    await new Promise((resolve, reject) => {
      socket.once('open', resolve);
      socket.once('error', reject);
    });
    const bidi = new Bidi(socket);
    await bidi.send('session.new', { capabilities: {} });
    const { extension } = await bidi.send('webExtension.install', {
      extensionData: { type: 'path', path: extensionDir },
    });
    if (extension !== kGeckoId) throw new Error(`the extension was installed as ${extension}`);
    const { contexts } = await bidi.send('browsingContext.getTree', {});
    return new FirefoxBrowser(child, exited, bidi, contexts[0].context);
  }

  constructor(child, exited, bidi, firstContext) {
    this.child = child;
    this.exited = exited;
    this.bidi = bidi;
    this.firstContext = firstContext;
    this.name = 'firefox';
  }

  extensionUrl(file) {
    return `moz-extension://${kExtensionUuid}/${file}`;
  }

  async newTab(url) {
    if (url && url.startsWith('moz-extension:')) return this.extensionTab(url);
    const { context } = await this.bidi.send('browsingContext.create', { type: 'tab' });
    const tab = new FirefoxTab(this.bidi, context);
    if (url) await tab.goto(url);
    return tab;
  }

  // The remote agent will not navigate a tab to an extension's page, so
  // the browser's own window opens it, as a user's click would.
  async extensionTab(url) {
    const topLevel = async (scope) => (await this.bidi.send('browsingContext.getTree', scope ? { 'moz:scope': scope } : {})).contexts;
    const before = new Set((await topLevel()).map((c) => c.context));
    const [window] = await topLevel('chrome');
    const principal = 'Services.scriptSecurityManager.getSystemPrincipal()';
    await this.bidi.send('script.evaluate', {
      expression: `gBrowser.selectedTab = gBrowser.addTab(${JSON.stringify(url)}, { triggeringPrincipal: ${principal} }), true`,
      target: { context: window.context },
      awaitPromise: false,
    });
    const deadline = Date.now() + 60000;
    for (;;) {
      const opened = (await topLevel()).find((c) => !before.has(c.context) && c.url === url);
      if (opened) {
        const tab = new FirefoxTab(this.bidi, opened.context);
        try {
          if (await tab.eval(`document.readyState === 'complete'`)) return tab;
        } catch {
          // still loading
        }
      }
      if (Date.now() > deadline) throw new Error(`${url} did not open`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  async close() {
    try {
      await Promise.race([this.bidi.send('browser.close'), new Promise((resolve) => setTimeout(resolve, 5000))]);
    } catch {
      // the agent may close the socket before it answers
    }
    this.bidi.socket.close();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 15000);
    await this.exited;
    clearTimeout(timer);
  }
}
