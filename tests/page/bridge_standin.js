// Stand-in for the page bridge that the program's shell injects before the
// page's own script. It answers from a fixture instead of the program, records
// every call, and lets a test emit events, hold replies or make a command fail.
(() => {
  const history = window.__STANDIN_HISTORY__ || [];
  const calls = [];
  const listeners = {};
  const rejected = {};
  const held = {};

  const replies = {
    get_history: () => structuredClone(history),
    copy_to_clipboard: () => null,
    clear_history: () => null,
  };

  function invoke(cmd, args) {
    calls.push({ kind: "invoke", cmd, args: structuredClone(args) });
    const answer = () => {
      if (rejected[cmd] !== undefined) return Promise.reject(rejected[cmd]);
      if (!replies[cmd]) return Promise.reject(`unknown command ${cmd}`);
      return Promise.resolve(replies[cmd]());
    };
    if (held[cmd]) return new Promise((resolve) => held[cmd].push(resolve)).then(answer);
    return answer();
  }

  function listen(event, handler) {
    calls.push({ kind: "listen", event });
    (listeners[event] ||= []).push(handler);
    return Promise.resolve(() => {});
  }

  window.__BRIDGE__ = { core: { invoke }, event: { listen } };

  window.__standin = {
    calls,
    emit(event, payload) {
      for (const handler of listeners[event] || []) handler({ event, payload });
    },
    reject(cmd, message) {
      rejected[cmd] = message;
    },
    hold(cmd) {
      held[cmd] = [];
    },
    release(cmd) {
      const waiting = held[cmd] || [];
      delete held[cmd];
      for (const resolve of waiting) resolve();
    },
  };
})();
