// Driving the demo enrolment page (demo/index.html) as a person does.
import { waitFor } from './harness.mjs';

export const kEnhancedProvider = 'Microsoft Enhanced Cryptographic Provider v1.0';
export const kVendorProvider = 'Tessaline SM2 Cryptographic Service Provider v1.0';
export const kEnrolments = [
  { provider: kEnhancedProvider, algorithm: 'RSA', bits: 2048, certType: 2, subject: 'CN=Alice Zhang,OU=Retail,O=Example Bank,C=CN' },
  { provider: kVendorProvider, algorithm: 'SM2', bits: 256, certType: 2, subject: 'CN=张三,OU=零售,O=示例银行,C=CN' },
];

// The page's state once it has settled: "idle", "refused", "absent", …
export function settled(tab) {
  return waitFor('the demo page to settle', () =>
    tab.eval(`!['connecting', 'working', undefined].includes(document.body.dataset.state) && document.body.dataset.state`),
  );
}

// One enrolment through the page's form: { state, error, steps, certificates }.
export async function enrolFromPage(tab, { provider, algorithm, bits, certType, subject }) {
  await tab.eval(`(() => {
    const set = (id, value) => { document.getElementById(id).value = value; };
    set('provider', ${JSON.stringify(provider)});
    set('algorithm', ${JSON.stringify(algorithm)});
    set('bits', ${JSON.stringify(String(bits))});
    set('cert-type', ${JSON.stringify(String(certType))});
    set('subject', ${JSON.stringify(subject)});
    document.body.dataset.state = 'working';
    document.getElementById('enrol').click();
  })()`);
  await settled(tab);
  return tab.eval(`({
    state: document.body.dataset.state,
    error: document.getElementById('error').textContent,
    steps: [...document.querySelectorAll('#steps li')].map((li) => li.textContent),
    certificates: [...document.querySelectorAll('#certs tr')].map((tr) => [...tr.cells].map((td) => td.textContent)),
  })`);
}
