// The page bridge: `__BRIDGE__.core.invoke` sends a command to the program, `__BRIDGE__.event.listen` receives its
// events. Runs at document start in the top frame, before the page's own scripts.
(function () {
  'use strict';
  if (window.__BRIDGE__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.shell;

  // Resolves with the command's JSON answer, rejects with its error text.
  function invoke(cmd, args) {
    if (!channel) return Promise.reject('the page bridge is not available');
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return channel.postMessage(message).then(
      (reply) => {
        const answer = JSON.parse(reply);
        if (answer.ok) return answer.value;
        throw answer.error;
      },
      (e) => {
        throw String(e && e.message !== undefined ? e.message : e);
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
