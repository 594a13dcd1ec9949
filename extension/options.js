// The options page: shows the administrator's allowlist (and says when it
// is invalid, which allows nothing), and edits the user's own approvals in
// storage.local ("userOrigins"); the background revokes live sessions of
// any origin removed.
'use strict';

const api = globalThis.browser ?? chrome;

function item(text, button) {
  const li = document.createElement('li');
  const code = document.createElement('code');
  code.textContent = text;
  li.append(code);
  if (button) li.append(' ', button);
  return li;
}

async function userOrigins() {
  const data = await api.storage.local.get('userOrigins');
  return Array.isArray(data.userOrigins) ? data.userOrigins : [];
}

// Reads everything first and then redraws at once, so that two redraws
// started together (a change event and the page's own) cannot interleave.
async function show() {
  const [status, origins] = await Promise.all([api.runtime.sendMessage({ type: 'status' }), userOrigins()]);
  const policyStatus = document.getElementById('policy-status');
  const policyItems = [];
  policyStatus.className = '';
  if (status.policy.error) {
    policyStatus.className = 'error';
    policyStatus.textContent = `The administrator's list is invalid (${status.policy.error}): no site is allowed until it is corrected.`;
  } else if (!status.policy.present) {
    policyStatus.textContent = 'No list is set by an administrator.';
  } else if (status.policy.list.length === 0) {
    policyStatus.textContent = 'The administrator allows no site.';
  } else {
    policyStatus.textContent = 'The administrator allows:';
    for (const origin of status.policy.list) policyItems.push(item(origin));
  }
  document.getElementById('policy-list').replaceChildren(...policyItems);
  const userItems = origins.map((origin) => {
    const remove = document.createElement('button');
    remove.textContent = 'Remove';
    remove.dataset.origin = origin;
    remove.addEventListener('click', async () => {
      const list = (await userOrigins()).filter((o) => o !== origin);
      await api.storage.local.set({ userOrigins: list });
      await show();
    });
    return item(origin, remove);
  });
  document.getElementById('user-list').replaceChildren(...userItems);
  document.body.dataset.loaded = 'true';
}

document.getElementById('add-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const input = document.getElementById('origin');
  const error = document.getElementById('add-error');
  const text = input.value.trim();
  const why = [];
  const entry = TessalineAllowlist.parseEntry(text, why);
  if (!entry) {
    error.textContent = `Not added: ${why[0]}.`;
    return;
  }
  error.textContent = '';
  const list = await userOrigins();
  if (!list.includes(text)) list.push(text);
  await api.storage.local.set({ userOrigins: list });
  input.value = '';
  await show();
});

api.storage.onChanged.addListener(() => show());
show();
