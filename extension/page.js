// The page's API, window.tessaline, in the page's own world:
//
//   tessaline.ready               Promise: resolves with the page's origin when
//                                 the agent may be used, rejects when refused
//   tessaline.state               "connecting", "ready", "refused", "revoked"
//   tessaline.request(request)    Promise of the host's response object for a
//                                 request object {function, params, randomId?}
//   tessaline.addEventListener(type, listener)
//       "ready"       the bridge is ready (detail.origin)
//       "hostexit"    the host exited or could not be started (detail.message);
//                     its settings are gone, the next request starts a new one
//       "disconnect"  the connection to the extension was lost (detail.message)
//       "refused"     the page's origin is not allowed (detail.origin)
//       "revoked"     the page's origin was removed from the allowlist
'use strict';

(() => {
  if (Object.prototype.hasOwnProperty.call(window, 'tessaline')) return;
  const kToPage = 'tessaline-bridge-to-page';
  const kToExtension = 'tessaline-bridge-to-extension';
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const dispatch = EventTarget.prototype.dispatchEvent;

  const events = new EventTarget();
  const pending = new Map();
  let nextId = 1;
  let state = 'connecting';
  let settle;
  const ready = new Promise((resolve, reject) => {
    settle = { resolve, reject };
  });
  ready.catch(() => {});  // a refused page need not listen

  function toExtension(message) {
    dispatch.call(document, new CustomEvent(kToExtension, { detail: stringify(message) }));
  }

  function emit(type, detail) {
    events.dispatchEvent(new CustomEvent(type, { detail }));
  }

  document.addEventListener(kToPage, (event) => {
    if (typeof event.detail !== 'string') return;
    let message;
    try {
      message = parse(event.detail);
    } catch (e) {
      return;
    }
    switch (message.type) {
      case 'response': {
        const waiter = pending.get(message.id);
        if (!waiter) return;
        pending.delete(message.id);
        if (message.error !== undefined) waiter.reject(new Error(message.error));
        else waiter.resolve(message.response);
        return;
      }
      case 'ready':
        if (state === 'ready') return;
        state = 'ready';
        settle.resolve(message.origin);
        emit('ready', { origin: message.origin });
        return;
      case 'refused':
      case 'revoked':
        if (state === message.type) return;
        state = message.type;
        settle.reject(new Error(`the origin ${message.origin} is not allowed to use the agent`));
        emit(message.type, { origin: message.origin });
        return;
      case 'hostexit':
        emit('hostexit', { message: message.message });
        return;
      case 'disconnect':
        state = 'connecting';
        emit('disconnect', { message: message.message });
        return;
    }
  });

  function request(requestObject) {
    return new Promise((resolve, reject) => {
      let text;
      try {
        text = stringify(requestObject);
      } catch (e) {
        reject(new TypeError('the request cannot be written as JSON'));
        return;
      }
      if (typeof text !== 'string') {
        reject(new TypeError('the request is not an object'));
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      toExtension({ type: 'request', id, text });
    });
  }

  const tessaline = Object.freeze({
    get state() {
      return state;
    },
    ready,
    request,
    addEventListener: events.addEventListener.bind(events),
    removeEventListener: events.removeEventListener.bind(events),
  });
  Object.defineProperty(window, 'tessaline', { value: tessaline, enumerable: true });
  toExtension({ type: 'hello' });
})();
