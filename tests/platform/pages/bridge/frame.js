// A child frame of the test page that tries every way it has to the program's commands, and tells the top page
// what came of each.
'use strict';
(async () => {
  const name = new URLSearchParams(location.search).get('name');
  const call = (how) => JSON.stringify({ cmd: 'frame_call', args: { how: `${name} ${how}` } });
  const tried = {};

  // The message handler itself, in the forms the shell has taken.
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.shell;
  tried.handler = handler ? 'present' : 'absent';
  if (handler) {
    for (const [how, message] of [
      ['text', call('text')],
      ['pair', ['quorraspindle://localhost/index.html', call('pair')]],
    ]) {
      try {
        await handler.postMessage(message);
        tried[how] = 'answered';
      } catch (e) {
        tried[how] = 'refused';
      }
    }
  }

  // The relay's event, on this frame's own document.
  const event = new CustomEvent('quorraspindle:call', {
    detail: JSON.stringify({ id: 1, message: call('event') }),
    cancelable: true,
  });
  tried.event = document.dispatchEvent(event) ? 'not taken' : 'taken';

  // The top frame's bridge and document.
  try {
    tried.parent_bridge = typeof parent.__BRIDGE__;
  } catch (e) {
    tried.parent_bridge = 'blocked';
  }

  parent.postMessage({ frame: name, tried }, '*');
})();
