// Debian's Chromium driven by playwright-core, with the extension loaded
// unpacked into a profile of its own.
import { chromium } from 'playwright-core';

export const kChromiumExecutable = process.env.TESSALINE_CHROMIUM ?? '/usr/bin/chromium';
export const kExtensionId = 'ndjeckahgplbbjmcmkpankfbbiofeije';

// Without these Chromium keeps trying to reach its services, and as root it
// will not start sandboxed.
const kQuietFlags = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-default-apps',
];

class ChromiumTab {
  constructor(page) {
    this.page = page;
  }

  async goto(url) {
    await this.page.goto(url, { waitUntil: 'load' });
  }

  // EXPRESSION's value (awaited) in the page, through JSON.
  async eval(expression) {
    const text = await this.page.evaluate(`(async () => JSON.stringify(await (${expression})))()`);
    return text === undefined ? undefined : JSON.parse(text);
  }

  async screenshot(file) {
    await this.page.screenshot({ path: file, fullPage: true });
  }

  async close() {
    await this.page.close();
  }
}

export class ChromiumBrowser {
  static async launch({ profileDir, extensionDir, env, headless = true }) {
    const context = await chromium.launchPersistentContext(profileDir, {
      executablePath: kChromiumExecutable,
      headless,
      env,
      viewport: { width: 1100, height: 900 },
      args: [...kQuietFlags, `--disable-extensions-except=${extensionDir}`, `--load-extension=${extensionDir}`],
    });
    const browser = new ChromiumBrowser(context);
    await browser.extensionWorker();
    return browser;
  }

  constructor(context) {
    this.context = context;
    this.name = 'chromium';
  }

  // The extension's service worker, once it runs (no short timeout: a
  // declared managed-storage schema can keep the first start busy for seconds).
  async extensionWorker(timeout = 60000) {
    const own = (worker) => worker.url().startsWith(`chrome-extension://${kExtensionId}/`);
    const running = this.context.serviceWorkers().find(own);
    if (running) return running;
    return this.context.waitForEvent('serviceworker', { predicate: own, timeout });
  }

  extensionUrl(file) {
    return `chrome-extension://${kExtensionId}/${file}`;
  }

  async newTab(url) {
    const tab = new ChromiumTab(await this.context.newPage());
    if (url) await tab.goto(url);
    return tab;
  }

  async close() {
    await this.context.close();
  }
}
