// The demo page's script: everything goes through window.tessaline (the
// extension's page API), which takes the agent's request objects and
// answers its response objects.
'use strict';

const $ = (id) => document.getElementById(id);
const transcript = [];  // every request and response, for a look from the console

function setState(state) {
  document.body.dataset.state = state;
}

// One request to the agent; a response with a non-zero errorcode throws,
// with the agent's own description of the failure.
async function call(functionName, ...params) {
  const request = { function: functionName, params };
  const response = await tessaline.request(request);
  transcript.push({ request, response });
  if (response.errorcode !== 0) {
    const described = await tessaline.request({ function: 'GetLastErrorDesc', params: [] });
    transcript.push({ request: { function: 'GetLastErrorDesc', params: [] }, response: described });
    const code = (response.errorcode >>> 0).toString(16).toUpperCase().padStart(8, '0');
    const text = described.errorcode === 0 && described.result ? String(described.result).trim() : '';
    throw new Error(`${functionName} failed (0x${code})${text ? ': ' + text : ''}`);
  }
  return response.result;
}

function step(text) {
  const li = document.createElement('li');
  li.textContent = text;
  $('steps').append(li);
  return li;
}

async function authority(body) {
  const response = await fetch('/api/issue', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(`the authority refused: ${answer.error}`);
  return answer;
}

async function enrol() {
  const provider = $('provider').value;
  const algorithm = $('algorithm').value;
  const bits = Number($('bits').value);
  const certType = Number($('cert-type').value);
  const subject = $('subject').value;
  $('steps').replaceChildren();
  $('error').textContent = '';
  setState('working');
  let current = null;
  try {
    current = step(`Choosing ${provider}, ${algorithm} ${bits}`);
    await call('VEXA_SetCSPInfo', bits, provider);
    await call('VEXA_SetKeyAlgorithm', algorithm);
    current = step('Generating the key pair and the request');
    const request = await call('VEXA_PKCS10CertRequisition', subject, certType, 0);
    const container = await call('VEXA_GetContainer');
    current.textContent += ` (container ${container})`;
    current = step('The authority issues the certificate' + (certType === 2 ? 's and the key envelope' : ''));
    const issued = await authority({ request, certType, algorithm, provider, bits });
    current = step('Installing the signing certificate');
    await call('VEXA_ImportSignCert', certType, issued.sign, container);
    if (certType === 2) {
      current = step('Installing the encryption certificate and its key pair');
      await call('VEXA_ImportEncryptCert', issued.envelope, issued.encrypt, container, 0);
    }
    current = step('Done');
    current = null;
    await refresh();
    setState('done');
  } catch (error) {
    if (current) current.className = 'failed';
    $('error').textContent = error.message;
    setState('failed');
  }
}

// The certificate list: records subject;serial;notBefore;notAfter;provider
// joined by "||". A subject may hold ";", so the fields are taken from the end.
function records(list) {
  if (!list) return [];
  return list.split('||').map((record) => {
    const fields = record.split(';');
    const tail = fields.splice(-4);
    return [fields.join(';'), ...tail];
  });
}

async function refresh() {
  const rows = records(await call('VEXA_GetAllCertInfo', ''));
  $('certs').replaceChildren(
    ...rows.map((fields) => {
      const tr = document.createElement('tr');
      fields.forEach((text, i) => {
        const td = document.createElement('td');
        td.textContent = text;
        if (i === 1) td.className = 'serial';
        tr.append(td);
      });
      return tr;
    }),
  );
  document.body.dataset.certificates = String(rows.length);
  return rows;
}

function agentState(state, text) {
  $('agent').dataset.state = state;
  $('agent').textContent = text;
}

async function start() {
  setState('connecting');
  if (typeof window.tessaline === 'undefined') {
    agentState('absent', 'The Tessaline extension is not installed in this browser.');
    setState('absent');
    return;
  }
  tessaline.addEventListener('hostexit', (event) => {
    agentState('ready', `The agent stopped (${event.detail.message}); it starts again with the next request.`);
  });
  tessaline.addEventListener('revoked', () => agentState('revoked', 'This site is no longer allowed to use the agent.'));
  try {
    await tessaline.ready;
  } catch (error) {
    agentState('refused', `This site is not allowed to use the agent: ${error.message}.`);
    setState('refused');
    return;
  }
  try {
    const version = await call('VEXA_GetVersion');
    const providers = (await call('VEXA_GetCSPInfo')).split('||').filter(Boolean);
    $('provider').replaceChildren(...providers.map((name) => new Option(name, name)));
    agentState('ready', `Tessaline agent ${version} is ready.`);
    $('enrol').disabled = false;
    $('refresh').disabled = false;
    await refresh();
    setState('idle');
  } catch (error) {
    agentState('absent', `The agent does not answer: ${error.message}`);
    $('error').textContent = error.message;
    setState('failed');
  }
}

// Reasonable defaults when the algorithm changes: SM2 keys are 256 bits.
$('algorithm').addEventListener('change', () => {
  $('bits').value = $('algorithm').value === 'SM2' ? '256' : '2048';
});
$('enrol-form').addEventListener('submit', (event) => {
  event.preventDefault();
  enrol();
});
$('refresh').addEventListener('click', () => refresh().catch((error) => ($('error').textContent = error.message)));
window.demo = { transcript, enrol, refresh };
start();
