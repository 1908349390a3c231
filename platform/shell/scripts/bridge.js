// The page bridge: `__BRIDGE__.core.invoke` sends a command to the program, `__BRIDGE__.event.listen` receives its
// events. Runs at document start in the top frame, before the page's own scripts.
//
// The way to the program is not in this script's world: the shell's relay holds it, a script of the top frame alone
// in a script world of its own, out of reach of every page script and of every child frame. The bridge hands the
// relay each call as an event on this document, which only this frame and frames of its own origin can reach, and
// gets the answer back the same way.
(function () {
  'use strict';
  if (window.__BRIDGE__) return;
  const CALL = 'quorraspindle:call';
  const ANSWER = 'quorraspindle:answer';
  const pending = new Map();
  let nextCall = 1;

  document.addEventListener(ANSWER, (e) => {
    let answer;
    try {
      answer = JSON.parse(e.detail);
    } catch (err) {
      return;
    }
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (!answer.delivered) {
      call.reject(answer.error);
      return;
    }
    try {
      const reply = JSON.parse(answer.reply);
      if (reply.ok) call.resolve(reply.value);
      else call.reject(reply.error);
    } catch (err) {
      call.reject(String(err));
    }
  });

  // Resolves with the command's JSON answer, rejects with its error text.
  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      const event = new CustomEvent(CALL, { detail: JSON.stringify({ id, message }), cancelable: true });
      // The relay takes a call by cancelling its event.
      if (document.dispatchEvent(event)) {
        pending.delete(id);
        reject('the page bridge is not available');
      }
    });
  }

  const listeners = new Map();
  let nextId = 1;

  // The handler gets { event, id, payload }; the promise resolves to a function that stops listening.
  async function listen(event, handler) {
    const id = nextId++;
    listeners.set(id, { event: String(event), handler });
    try {
      await invoke('events:listen', { event: String(event), id });
    } catch (e) {
      listeners.delete(id);
      throw e;
    }
    return () => {
      if (!listeners.delete(id)) return Promise.resolve();
      return invoke('events:unlisten', { event: String(event), id });
    };
  }

  // Called by the shell with the event's name, its payload as JSON text and the ids of the listeners it is for.
  function deliver(event, payloadText, idsText) {
    const payload = JSON.parse(payloadText);
    for (const id of JSON.parse(idsText)) {
      const l = listeners.get(id);
      if (!l || l.event !== event) continue;
      try {
        l.handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, '__BRIDGE_INTERNAL__', { value: Object.freeze({ deliver }) });
  Object.defineProperty(window, '__BRIDGE__', {
    value: { core: Object.freeze({ invoke }), event: Object.freeze({ listen }) },
    enumerable: true,
  });
})();
