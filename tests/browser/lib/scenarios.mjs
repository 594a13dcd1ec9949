// The end-to-end checks, the same for each browser: the demo page and its
// authority, the built host behind a manifest, the extension as shipped.
import assert from 'node:assert/strict';
import { mkdir, readdir, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startDemoServer } from '../../../demo/server.mjs';
import { kExtensionId as kChromiumExtensionId } from './chromium.mjs';
import { kEnrolments, enrolFromPage, settled, kVendorProvider } from './demo-page.mjs';
import {
  allowInOptions, alive, hostOverPipe, launchBrowser, loggingHost, makeScope, outputDir, programs, sleep,
  tessaline, waitFor,
} from './harness.mjs';

// Records the page API's events, so a test can ask what the page saw.
const kRecordEvents = `(() => {
  window.seen = [];
  for (const type of ['ready', 'hostexit', 'disconnect', 'refused', 'revoked']) {
    tessaline.addEventListener(type, (event) => seen.push({ type, detail: event.detail }));
  }
  return true;
})()`;
const request = (object) => `tessaline.request(${JSON.stringify(object)})`;
const outcome = (object) =>
  `tessaline.request(${JSON.stringify(object)}).then((r) => ({ response: r }), (e) => ({ error: e.message }))`;
const kGetContainer = { function: 'VEXA_GetContainer', params: [] };

export function browserTests(kind) {
  describe(`${kind}: enrolment through the extension`, () => {
    let scope, host, demo, other, browser;

    before(async () => {
      scope = await makeScope(`${kind}-e2e`);
      host = await loggingHost(scope);
      demo = await startDemoServer({ testca: programs.testca });
      other = await startDemoServer({ testca: programs.testca });
      browser = await launchBrowser(kind, scope, { hostPath: host.path });
    });
    after(async () => {
      await browser?.close();
      await demo?.close();
      await other?.close();
      await scope?.cleanup();
    });

    async function openPage(url) {
      const tab = await browser.newTab(url);
      await settled(tab);
      await tab.eval(kRecordEvents);
      return tab;
    }

    it('refuses a page until the user allows its origin in the options page, starting no host for it', async () => {
      const tab = await browser.newTab(`${demo.origin}/`);
      assert.equal(await settled(tab), 'refused');
      assert.equal(await tab.eval('tessaline.state'), 'refused');
      assert.match((await tab.eval(outcome({ function: 'checkHost', params: [] }))).error, /not allowed/);

      const rejected = await allowInOptions(browser, 'http://bank.example');
      assert.match(rejected.error, /http is allowed only for 127\.0\.0\.1 and localhost/);
      assert.deepEqual((await allowInOptions(browser, demo.origin)).listed, [demo.origin]);
      await tab.goto(`${demo.origin}/`);
      assert.equal(await settled(tab), 'idle');
      assert.equal(await tab.eval('tessaline.state'), 'ready');
      await tab.close();
      assert.equal((await host.starts()).length, 1);
    });

    it('enrols an RSA and an SM2 double certificate from the demo page and lists all four', async () => {
      const tab = await openPage(`${demo.origin}/`);
      for (const enrolment of kEnrolments) {
        const result = await enrolFromPage(tab, enrolment);
        assert.equal(result.state, 'done', `${enrolment.algorithm}: ${result.error}`);
      }
      const certificates = await tab.eval(
        `[...document.querySelectorAll('#certs tr')].map((tr) => [tr.cells[0].textContent, tr.cells[4].textContent])`,
      );
      assert.deepEqual(certificates, [
        ['CN=Alice Zhang, OU=Retail, O=Example Bank, C=CN', kEnrolments[0].provider],
        ['CN=Alice Zhang, OU=Retail, O=Example Bank, C=CN', kEnrolments[0].provider],
        ['CN=张三, OU=零售, O=示例银行, C=CN', kEnrolments[1].provider],
        ['CN=张三, OU=零售, O=示例银行, C=CN', kEnrolments[1].provider],
      ]);
      await mkdir(outputDir, { recursive: true });
      await tab.screenshot(path.join(outputDir, `${kind}-demo-enrolment.png`));

      // A failure is shown with the agent's own description.
      const failed = await enrolFromPage(tab, { ...kEnrolments[0], bits: 256 });
      assert.equal(failed.state, 'failed');
      assert.match(failed.error, /^VEXA_SetCSPInfo failed \(0xA0072400\): \S/);
      await tab.close();
    });

    it("answers the page byte for byte what the host answers over a pipe", async () => {
      const requests = [
        { function: 'checkHost', params: [] },
        { function: 'VEXA_GetVersion', params: [], randomId: '42' },
        { function: 'vexa_getversion', params: ['x'] },
        { function: 'VEXA_GetCSPInfo', params: [] },
        { function: 'VEXA_SetCSPInfo', params: ['Microsoft Base Cryptographic Provider v1.0', 1024] },
        { function: 'VEXA_SetCSPInfo', params: [{ param: 1024 }, { param: 'Microsoft Base Cryptographic Provider v1.0' }] },
        { function: 'VEXA_SetKeyAlgorithm', params: ['DSA'], randomId: '' },
        { function: 'GetLastErrorDesc', params: [] },
        { function: 'VEXA_NoSuchFunction', params: [], randomId: '7' },
        { function: 'VEXA_GetAllCertInfo', params: [''] },
        { function: 'VEXA_GetAllCertInfo', params: [kVendorProvider] },
        { function: 'VEXA_GetContainer', params: [] },
      ];
      const tab = await openPage(`${demo.origin}/`);
      const fromPage = await tab.eval(`(async () => {
        const texts = [];
        for (const r of ${JSON.stringify(requests)}) texts.push(JSON.stringify(await tessaline.request(r)));
        return texts;
      })()`);
      await tab.close();
      const overPipe = await hostOverPipe(requests.map((r) => JSON.stringify(r)), scope.env);
      assert.equal(overPipe.length, requests.length);
      // The browser hands the page parsed objects: the host's fixed error
      // text for an unknown function (with spaces) arrives re-serialized,
      // every compact answer byte for byte.
      const unknown = requests.findIndex((r) => r.function === 'VEXA_NoSuchFunction');
      assert.deepEqual(fromPage, overPipe.map((text, i) => (i === unknown ? JSON.stringify(JSON.parse(text)) : text)));
      assert.notEqual(overPipe[unknown], fromPage[unknown]);
      assert.match(overPipe[9], /CN=张三/);
    });

    it('rejects malformed and oversized requests before they reach the host', async () => {
      const tab = await openPage(`${demo.origin}/`);
      const starts = (await host.starts()).length;
      const cases = [
        [{ function: 'checkHost', params: [], origin: 'https://bank.example' }, /unknown request member "origin"/],
        [{ function: 7, params: [] }, /"function" must be a non-empty string/],
        [{ function: 'checkHost', params: {} }, /"params" must be an array/],
        [{ function: 'checkHost', params: [[1]] }, /every parameter/],
        [{ function: 'checkHost', params: [], randomId: 5 }, /"randomId" must be a string/],
        [{ function: 'checkHost', params: ['x'.repeat(1024 * 1024)] }, /longer than 1048576 bytes/],
      ];
      for (const [object, expected] of cases) assert.match((await tab.eval(outcome(object))).error ?? '', expected);
      assert.equal((await host.starts()).length, starts, 'no host was started for them');
      await tab.close();
    });

    it('keeps settings within one page session and not across tabs', async () => {
      const first = await openPage(`${demo.origin}/`);
      await first.eval(request({ function: 'VEXA_SetCSPInfo', params: [256, kVendorProvider] }));
      await first.eval(request({ function: 'VEXA_SetKeyAlgorithm', params: ['SM2'] }));
      const made = await first.eval(request({ function: 'VEXA_PKCS10CertRequisition', params: ['CN=Tab', 1, 0] }));
      assert.equal(made.errorcode, 0);
      const container = (await first.eval(request(kGetContainer))).result;
      assert.match(container, /^\{[0-9A-F-]{36}\}$/);

      const second = await openPage(`${demo.origin}/`);
      assert.equal((await second.eval(request(kGetContainer))).result, '');
      assert.equal((await first.eval(request(kGetContainer))).result, container);
      await first.close();
      await second.close();
    });

    it('ends the host when its page is left or its tab closes, and a killed host is seen by the page, which connects again', async () => {
      const known = new Set(await host.starts());
      const newHosts = async () => {
        const started = (await host.starts()).filter((pid) => !known.has(pid));
        return started.length ? started : null;
      };
      const closing = await openPage(`${demo.origin}/`);
      const [closingPid] = await waitFor('a host for the page', newHosts);
      known.add(closingPid);
      assert.ok(alive(closingPid));
      await closing.goto(`${demo.origin}/index.html`);
      await waitFor('the host to end when its page is left', () => !alive(closingPid), 30000);
      const [nextPid] = await waitFor('a host for the next page', newHosts);
      known.add(nextPid);
      await closing.close();
      await waitFor('the host to end with its tab', () => !alive(nextPid), 30000);

      const tab = await openPage(`${demo.origin}/`);
      await tab.eval(request({ function: 'VEXA_SetKeyAlgorithm', params: ['SM2'] }));
      const [pid] = await waitFor('a host for the page', newHosts);
      known.add(pid);
      process.kill(pid, 'SIGKILL');
      const exit = await waitFor('the page to see the host exit', () =>
        tab.eval(`seen.find((e) => e.type === 'hostexit') ?? null`),
      );
      assert.equal(typeof exit.detail.message, 'string');
      const again = await tab.eval(request({ function: 'VEXA_GetVersion', params: [] }));
      assert.equal(again.result, '3.2.0.3');
      const [restarted] = await waitFor('a new host', newHosts);
      assert.ok(alive(restarted));
      assert.equal(await tab.eval('tessaline.state'), 'ready');
      await tab.close();
    });

    it('gives nothing to a frame inside an allowed page, nor to a page of another origin whatever it claims', async () => {
      const tab = await openPage(`${demo.origin}/`);
      const starts = (await host.starts()).length;
      const frameSays = await tab.eval(`new Promise((resolve) => {
        const frame = document.createElement('iframe');
        frame.src = '/index.html';
        frame.onload = () => {
          const inner = frame.contentWindow;
          const answers = [];
          inner.document.addEventListener('tessaline-bridge-to-page', (e) => answers.push(e.detail));
          inner.document.dispatchEvent(new inner.CustomEvent('tessaline-bridge-to-extension', {
            detail: JSON.stringify({ type: 'request', id: 1, text: '{"function":"checkHost","params":[]}' }),
          }));
          setTimeout(() => resolve({ api: typeof inner.tessaline, page: inner.document.body.dataset.state, answers }), 3000);
        };
        document.body.append(frame);
      })`);
      assert.deepEqual(frameSays, { api: 'undefined', page: 'absent', answers: [] });

      // Another port is another origin; "localhost" is not "127.0.0.1".
      for (const url of [`${other.origin}/`, `${demo.origin.replace('127.0.0.1', 'localhost')}/`]) {
        const stranger = await openPage(url);
        assert.equal(await stranger.eval('tessaline.state'), 'refused', url);
        const forged = await stranger.eval(`new Promise((resolve) => {
          const answers = [];
          document.addEventListener('tessaline-bridge-to-page', (e) => answers.push(JSON.parse(e.detail)));
          document.dispatchEvent(new CustomEvent('tessaline-bridge-to-extension', { detail: JSON.stringify({
            type: 'request', id: 99, origin: ${JSON.stringify(demo.origin)}, sender: { origin: ${JSON.stringify(demo.origin)} },
            text: JSON.stringify({ function: 'checkHost', params: [] }),
          }) }));
          setTimeout(() => resolve(answers.filter((a) => a.type === 'response')), 2000);
        })`);
        assert.equal(forged.length, 1);
        assert.match(forged[0].error, /not allowed/);
        await stranger.close();
      }
      assert.equal((await host.starts()).length, starts, 'no host was started for the frame or the strangers');
      await tab.close();
    });

    if (kind === 'chromium') {
      // The machine's policy folder is shared by every Chromium here: the
      // file is this run's own and goes again whatever happens.
      it("allows an origin from the administrator's managed policy, and revokes it when the policy goes", async () => {
        const folder = '/etc/chromium/policies/managed';
        const policy = path.join(folder, `tessaline-test-${process.pid}.json`);
        await mkdir(folder, { recursive: true });
        // A run that was killed left its file behind.
        for (const name of await readdir(folder)) {
          const pid = /^tessaline-test-(\d+)\.json$/.exec(name)?.[1];
          if (pid && !alive(Number(pid))) await rm(path.join(folder, name), { force: true });
        }
        await writeFile(policy, JSON.stringify({
          '3rdparty': { extensions: { [kChromiumExtensionId]: { allowedOrigins: [other.origin] } } },
        }));
        try {
          const tab = await browser.newTab(`${other.origin}/`);
          await waitFor('the policy to allow the page', async () => {
            await tab.goto(`${other.origin}/`);
            return (await settled(tab)) === 'idle';
          }, 90000, 1000);
          await tab.eval(kRecordEvents);
          const options = await browser.newTab(browser.extensionUrl('options.html'));
          await waitFor('the options page', () => options.eval(`document.body.dataset.loaded === 'true'`));
          assert.deepEqual(await options.eval(`[...document.querySelectorAll('#policy-list code')].map((c) => c.textContent)`), [other.origin]);
          await options.close();

          await rm(policy, { force: true });
          await waitFor('the page to be revoked', () => tab.eval(`seen.some((e) => e.type === 'revoked')`), 90000, 500);
          await tab.close();
        } finally {
          await rm(policy, { force: true });
        }
      });
    }

    it('revokes a live session when the user removes its origin in the options page', async () => {
      const tab = await openPage(`${demo.origin}/`);
      await tab.eval(request({ function: 'checkHost', params: [] }));
      const pid = (await host.starts()).at(-1);
      assert.ok(alive(pid));
      const options = await browser.newTab(browser.extensionUrl('options.html'));
      await waitFor('the options page', () => options.eval(`document.body.dataset.loaded === 'true'`));
      await options.eval(`document.querySelector('#user-list button[data-origin="${demo.origin}"]').click()`);
      await waitFor('the page to be revoked', () => tab.eval(`seen.some((e) => e.type === 'revoked')`));
      assert.equal(await tab.eval('tessaline.state'), 'revoked');
      await waitFor('its host to end', () => !alive(pid), 30000);
      assert.match((await tab.eval(outcome({ function: 'checkHost', params: [] }))).error, /not allowed/);
      await options.close();
      await tab.close();
    });
  });

  describe(`${kind}: manifests in the default per-user locations, and managed storage`, () => {
    let scope, host, demo, browser;
    before(async () => {
      scope = await makeScope(`${kind}-install`);
      host = await loggingHost(scope);
      demo = await startDemoServer({ testca: programs.testca });
    });
    after(async () => {
      await browser?.close();
      await demo?.close();
      await scope?.cleanup();
    });

    it('finds the host after install-host --user and not after uninstall-host', async () => {
      const installed = await tessaline(['install-host', '--user', '--host', host.path], scope.env);
      const firefoxManifest = path.join(scope.home, '.mozilla/native-messaging-hosts/org.tessaline.host.json');
      const chromiumManifest = path.join(scope.home, '.config/chromium/NativeMessagingHosts/org.tessaline.host.json');
      assert.match(installed, new RegExp(`firefox\t${firefoxManifest}`));
      assert.match(installed, new RegExp(`chromium\t${chromiumManifest}`));
      if (kind === 'firefox') {
        // The user's managed storage allows the origin; it needs no options page.
        const managed = path.join(scope.home, '.mozilla/managed-storage');
        await mkdir(managed, { recursive: true });
        await writeFile(path.join(managed, 'tessaline@tessaline.org.json'), JSON.stringify({
          name: 'tessaline@tessaline.org', description: 'Tessaline allowlist', type: 'storage',
          data: { allowedOrigins: [demo.origin] },
        }));
      }
      // Chromium's default profile folder under this home reads its manifests from there.
      browser = await launchBrowser(kind, scope, {
        manifests: false,
        profileDir: kind === 'chromium' ? path.join(scope.home, '.config/chromium') : undefined,
      });
      if (kind === 'chromium') await allowInOptions(browser, demo.origin);

      const tab = await browser.newTab(`${demo.origin}/`);
      assert.equal(await settled(tab), 'idle');
      await tab.eval(kRecordEvents);
      assert.equal((await tab.eval(request({ function: 'checkHost', params: [] }))).errorcode, 0);
      assert.equal((await host.starts()).length, 1);
      await tab.close();

      await tessaline(['uninstall-host', '--user'], scope.env);
      const after = await browser.newTab(`${demo.origin}/`);
      assert.equal(await settled(after), 'failed');
      await after.eval(kRecordEvents);
      assert.match((await after.eval(outcome({ function: 'checkHost', params: [] }))).error, /the host exited/);
      await after.close();
      assert.equal((await host.starts()).length, 1);
    });
  });

  if (kind === 'firefox') {
    describe('firefox: an invalid administrator list', () => {
      let scope, host, demo, browser;
      before(async () => {
        scope = await makeScope('firefox-invalid');
        host = await loggingHost(scope);
        demo = await startDemoServer({ testca: programs.testca });
      });
      after(async () => {
        await browser?.close();
        await demo?.close();
        await scope?.cleanup();
      });

      it("allows nothing, not even the user's own sites, and the options page says why", async () => {
        const managed = path.join(scope.home, '.mozilla/managed-storage');
        await mkdir(managed, { recursive: true });
        await writeFile(path.join(managed, 'tessaline@tessaline.org.json'), JSON.stringify({
          name: 'tessaline@tessaline.org', description: 'Tessaline allowlist', type: 'storage',
          data: { allowedOrigins: [demo.origin, 'http://bank.example'] },
        }));
        browser = await launchBrowser(kind, scope, { hostPath: host.path });
        await allowInOptions(browser, demo.origin);
        const options = await browser.newTab(browser.extensionUrl('options.html'));
        await waitFor('the options page', () => options.eval(`document.body.dataset.loaded === 'true'`));
        const status = await options.eval(`document.getElementById('policy-status').textContent`);
        assert.match(status, /invalid .*http:\/\/bank\.example.*no site is allowed/);
        await options.close();
        const tab = await browser.newTab(`${demo.origin}/`);
        assert.equal(await settled(tab), 'refused');
        assert.equal((await host.starts()).length, 0);
        await tab.close();
      });
    });
  }
}
