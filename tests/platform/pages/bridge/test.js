// Scenarios for the shell's tests, chosen by ?scenario=NAME. Results go to the test through the command "report".
'use strict';
const { invoke } = window.__BRIDGE__.core;
const { listen } = window.__BRIDGE__.event;

const report = (key, value) => invoke('report', { key, value });
const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(cond, ms = 5000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(20)) if (cond()) return true;
  return cond();
}

const scenarios = {
  async start() {
    await report('bridge_at_start', window.BRIDGE_AT_START);
  },

  async roundtrip() {
    const got = [];
    await listen('ping', (e) => got.push(e.payload));
    await report('echo', await invoke('echo', { n: 1, s: 'é \u2028 </script> "quoted"' }));
    await invoke('emit_pings');
    await until(() => got.length >= 3);
    await report('pings', got);

    // A listener that stopped gets nothing more; another one on the same event still does.
    const stopped = [], kept = [];
    const stop = await listen('pong', (e) => stopped.push(e.payload));
    await listen('pong', (e) => kept.push(e.payload));
    await stop();
    await invoke('emit_pong');
    await until(() => kept.length >= 1);
    await sleep(200);
    await report('pong', { stopped, kept });

    // Events from the page itself.
    const own = [];
    await listen('from-page', (e) => own.push(e));
    await invoke('events:emit', { event: 'from-page', payload: { a: [1, 2] } });
    await invoke('events:emit_to', { target: 'main', event: 'from-page', payload: 'to main' });
    await invoke('events:emit_to', { target: 'elsewhere', event: 'from-page', payload: 'lost' });
    await until(() => own.length >= 2);
    await sleep(200);
    await report('own', own.map((e) => ({ event: e.event, payload: e.payload })));
  },

  // Each call's outcome, for the test's table of expected answers.
  async calls() {
    const calls = JSON.parse(new URLSearchParams(location.search).get('calls'));
    const out = [];
    for (const [cmd, args] of calls) out.push(await settle(invoke(cmd, args)));
    out.push(await settle(window.__BRIDGE__.shortcuts.register('Shift+Super+V')));
    out.push(await settle(window.__BRIDGE__.shortcuts.unregisterAll()));
    await report('calls', out);
  },

  async ordered() {
    // Sent at once while setup still runs: they run after it, one at a time, in this order.
    await Promise.all([1, 2, 3, 4, 5].map((n) => invoke('seq', { n })));
  },

  async navigation() {
    const port = new URLSearchParams(location.search).get('port');
    const frame = document.createElement('iframe');
    frame.src = `http://127.0.0.1:${port}/frame`;
    document.body.appendChild(frame);
    const popup = window.open(`http://127.0.0.1:${port}/popup`);
    await sleep(300);
    location.href = `http://127.0.0.1:${port}/away`;
    await sleep(1000);
    await report('after', { href: location.href, popup: popup === null });
  },

  async assets() {
    const missing = await fetch('missing.txt');
    const page = await fetch('index.html');
    await report('fetch', {
      missing: missing.status,
      page: page.status,
      type: page.headers.get('content-type'),
      nested: (await fetch('/nested/../test.js')).status,
    });
    for (const key of await invoke('asset_keys')) {
      const bytes = new Uint8Array(await (await fetch(key)).arrayBuffer());
      await invoke('asset_bytes', { key, bytes: Array.from(bytes) });
    }
  },

  // Child frames, one sandboxed (an opaque origin) and one of the page's own origin, try to reach the program; then
  // the top frame calls.
  async frames() {
    const tried = {};
    const heard = new Promise((resolve) => {
      window.addEventListener('message', (e) => {
        tried[e.data.frame] = e.data.tried;
        if (Object.keys(tried).length === 2) resolve();
      });
    });
    for (const [name, sandbox] of [['sandboxed', 'allow-scripts'], ['same-origin', null]]) {
      const frame = document.createElement('iframe');
      if (sandbox !== null) frame.setAttribute('sandbox', sandbox);
      frame.src = `frame.html?name=${name}`;
      document.body.appendChild(frame);
    }
    await heard;
    await report('frames', tried);
    await invoke('frame_call', { how: 'top' });
  },

  // What is typed into the field, and each change of the page's focus, which keys need before they can reach it.
  async typing() {
    const input = document.getElementById('typed');
    input.addEventListener('input', () => invoke('typed', { text: input.value }));
    const focus = () => invoke('focus', { focused: document.hasFocus() });
    window.addEventListener('focus', focus);
    window.addEventListener('blur', focus);
    await focus();
  },
};

(async () => {
  const name = new URLSearchParams(location.search).get('scenario') || 'start';
  try {
    await scenarios[name]();
  } catch (e) {
    await report('page_error', String(e));
  }
  await invoke('done');
})();
