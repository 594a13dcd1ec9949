// The bridge between pages and the native host. Each page session (one
// top-level document, connected through its content script) gets its own
// host process, started at its first request and ended when the page goes
// away, so that settings made by one request are seen by the next, as with
// one plug-in object. The page's origin is taken from the browser's sender
// data only, and checked against the allowlist before any host is started.
'use strict';

if (typeof TessalineAllowlist === 'undefined') importScripts('allowlist.js');

const api = globalThis.browser ?? chrome;
const kHostName = 'org.tessaline.host';
const kPortName = 'tessaline-page';
// The largest request text a page may send. The host answers at most 1 MiB;
// no request of the protocol comes near either limit.
const kMaxRequestBytes = 1024 * 1024;
const kRequestMembers = new Set(['function', 'params', 'randomId']);

// The administrator's list ({present, list, entries, error}) and the user's.
let policy = { present: false, list: [], entries: [], error: null };
let userEntries = { list: [], entries: [], error: null };
const sessions = new Set();

async function readPolicy() {
  let data;
  try {
    data = await api.storage.managed.get('allowedOrigins');
  } catch (e) {
    // Firefox rejects when no managed storage is configured for us.
    return { present: false, list: [], entries: [], error: null };
  }
  if (!data || !Object.prototype.hasOwnProperty.call(data, 'allowedOrigins')) {
    return { present: false, list: [], entries: [], error: null };
  }
  const parsed = TessalineAllowlist.parseList(data.allowedOrigins);
  return { present: true, list: data.allowedOrigins, ...parsed };
}

async function readUserOrigins() {
  const data = await api.storage.local.get('userOrigins');
  const list = data && data.userOrigins !== undefined ? data.userOrigins : [];
  return { list, ...TessalineAllowlist.parseList(list) };
}

function allowed(origin) {
  if (policy.error) return false;  // an invalid policy allows nothing
  return TessalineAllowlist.allows(policy.entries, origin) || TessalineAllowlist.allows(userEntries.entries, origin);
}

// Rereads both lists and revokes every live session whose origin they no
// longer allow.
async function refreshAllowlist() {
  [policy, userEntries] = await Promise.all([readPolicy(), readUserOrigins()]);
  for (const session of sessions) {
    if (session.state === 'ready' && !allowed(session.origin)) revoke(session);
  }
}

let allowlistReady = refreshAllowlist();

api.storage.onChanged.addListener((changes, area) => {
  if (area === 'managed' || (area === 'local' && changes.userOrigins)) {
    allowlistReady = allowlistReady.then(refreshAllowlist, refreshAllowlist);
  }
});

function senderOrigin(sender) {
  if (typeof sender.origin === 'string' && sender.origin !== 'null') return sender.origin;
  try {
    return new URL(sender.url).origin;
  } catch (e) {
    return null;
  }
}

function post(session, message) {
  try {
    session.port.postMessage(message);
  } catch (e) {
    // The page went away; its disconnect ends the session.
  }
}

function failPending(session, why) {
  for (const id of session.pending) post(session, { type: 'response', id, error: why });
  session.pending = [];
}

function stopHost(session) {
  if (!session.native) return;
  const native = session.native;
  session.native = null;
  native.disconnect();  // the host reads the end of its input and exits
}

function revoke(session) {
  session.state = 'revoked';
  stopHost(session);
  failPending(session, 'the origin is no longer allowed');
  post(session, { type: 'revoked', origin: session.origin });
}

function endSession(session) {
  sessions.delete(session);
  session.state = 'closed';
  stopHost(session);
}

function startHost(session) {
  const native = api.runtime.connectNative(kHostName);
  session.native = native;
  native.onMessage.addListener((response) => {
    if (session.native !== native) return;
    // The host answers every request, in order.
    const id = session.pending.shift();
    if (id !== undefined) post(session, { type: 'response', id, response });
  });
  native.onDisconnect.addListener(() => {
    if (session.native !== native) return;
    const error = api.runtime.lastError || native.error;
    const message = (error && error.message) || 'the host exited';
    session.native = null;
    failPending(session, `the host exited: ${message}`);
    post(session, { type: 'hostexit', message });
  });
}

// The request object to hand to the host, or a text saying what is wrong.
function checkRequest(text) {
  if (typeof text !== 'string') return 'the request is not a JSON text';
  if (text.length > kMaxRequestBytes || new TextEncoder().encode(text).length > kMaxRequestBytes) {
    return `the request is longer than ${kMaxRequestBytes} bytes`;
  }
  let request;
  try {
    request = JSON.parse(text);
  } catch (e) {
    return 'the request is not valid JSON';
  }
  if (request === null || typeof request !== 'object' || Array.isArray(request)) return 'the request is not an object';
  for (const key of Object.keys(request)) {
    if (!kRequestMembers.has(key)) return `unknown request member "${key}"`;
  }
  if (typeof request.function !== 'string' || request.function.length === 0) return '"function" must be a non-empty string';
  if (!Array.isArray(request.params)) return '"params" must be an array';
  for (const param of request.params) {
    const value = param !== null && typeof param === 'object' && !Array.isArray(param) ? param.param : param;
    if (typeof value !== 'string' && typeof value !== 'number' && typeof value !== 'boolean' && value !== null) {
      return 'every parameter must be a string, number, boolean or null, bare or as {"param": value}';
    }
  }
  if (request.randomId !== undefined && typeof request.randomId !== 'string') return '"randomId" must be a string';
  return request;
}

function onPageMessage(session, message) {
  if (!message || message.type !== 'request' || !Number.isSafeInteger(message.id)) return;
  if (session.state !== 'ready') {
    post(session, { type: 'response', id: message.id, error: `the page's origin is ${session.state === 'revoked' ? 'no longer' : 'not'} allowed` });
    return;
  }
  const request = checkRequest(message.text);
  if (typeof request === 'string') {
    post(session, { type: 'response', id: message.id, error: request });
    return;
  }
  if (!session.native) startHost(session);
  session.pending.push(message.id);
  session.native.postMessage(request);
}

api.runtime.onConnect.addListener((port) => {
  const sender = port.sender || {};
  // Only our own content script, in the top frame of a tab.
  if (port.name !== kPortName || sender.id !== api.runtime.id || sender.frameId !== 0 || !sender.tab) {
    port.disconnect();
    return;
  }
  const session = { port, origin: senderOrigin(sender), native: null, pending: [], state: 'checking' };
  sessions.add(session);
  port.onDisconnect.addListener(() => endSession(session));
  port.onMessage.addListener((message) => onPageMessage(session, message));
  allowlistReady.then(() => {
    if (session.state !== 'checking') return;
    if (session.origin && allowed(session.origin)) {
      session.state = 'ready';
      post(session, { type: 'ready', origin: session.origin });
    } else {
      session.state = 'refused';
      post(session, { type: 'refused', origin: session.origin });
    }
  });
});

// The options page asks for what is in force.
api.runtime.onMessage.addListener((message, sender, reply) => {
  if (sender.id !== api.runtime.id || !message || message.type !== 'status') return false;
  if (!sender.url || !sender.url.startsWith(api.runtime.getURL(''))) return false;
  allowlistReady.then(() => {
    reply({
      policy: { present: policy.present, list: policy.list, error: policy.error },
      user: { list: userEntries.list, error: userEntries.error },
    });
  });
  return true;
});
