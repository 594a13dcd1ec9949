// Top frame only: carries the page's requests to the background and the
// answers and events back, as JSON texts in DOM events (the page-world
// script, page.js, is the other end). One background port is one page
// session; it closes when the page goes away, which ends its host.
'use strict';

(() => {
  const api = globalThis.browser ?? chrome;
  const kToPage = 'tessaline-bridge-to-page';
  const kToExtension = 'tessaline-bridge-to-extension';

  let port = null;
  let state = null;         // the last state message given to the page
  let terminal = false;     // refused or revoked: this document stays refused
  let waiting = [];         // requests sent before the session was ready

  function toPage(message) {
    document.dispatchEvent(new CustomEvent(kToPage, { detail: JSON.stringify(message) }));
  }

  function setState(message) {
    state = message;
    toPage(message);
  }

  function failWaiting(why) {
    for (const message of waiting) toPage({ type: 'response', id: message.id, error: why });
    waiting = [];
  }

  function connect() {
    port = api.runtime.connect({ name: 'tessaline-page' });
    port.onMessage.addListener((message) => {
      if (message.type === 'ready') {
        setState(message);
        for (const waitingMessage of waiting) port.postMessage(waitingMessage);
        waiting = [];
      } else if (message.type === 'refused' || message.type === 'revoked') {
        terminal = true;
        setState(message);
        failWaiting(`the page's origin is not allowed`);
      } else {
        toPage(message);
      }
    });
    port.onDisconnect.addListener(() => {
      port = null;
      if (terminal) return;
      // The background went away (it may be restarted): the host went with
      // it. The next request starts a new session.
      failWaiting('the connection to the extension was lost');
      setState({ type: 'disconnect', message: 'the connection to the extension was lost' });
    });
  }

  document.addEventListener(kToExtension, (event) => {
    if (typeof event.detail !== 'string') return;
    let message;
    try {
      message = JSON.parse(event.detail);
    } catch (e) {
      return;
    }
    if (message.type === 'hello') {
      if (state) toPage(state);
      return;
    }
    if (message.type !== 'request') return;
    if (terminal) {
      toPage({ type: 'response', id: message.id, error: `the page's origin is not allowed` });
      return;
    }
    const request = { type: 'request', id: message.id, text: message.text };
    if (!port) connect();
    if (state && state.type === 'ready') port.postMessage(request);
    else waiting.push(request);
  });

  // A page kept in the back-forward cache must not keep its host.
  window.addEventListener('pagehide', (event) => {
    if (!event.persisted || !port) return;
    const closing = port;
    port = null;
    state = null;
    closing.disconnect();
    failWaiting('the page was hidden');
  });
  window.addEventListener('pageshow', (event) => {
    if (event.persisted && !terminal && !port) {
      setState({ type: 'disconnect', message: 'the page was restored from the back-forward cache' });
      connect();
    }
  });

  connect();
})();
