// The relay between the page bridge and the program: injected into the top frame alone, in a script world of its
// own, the only world that holds the message handler. Takes each call the bridge dispatches on this document, sends
// it with this document's own address, and dispatches the answer back.
(function () {
  'use strict';
  const channel = window.webkit.messageHandlers.shell;
  const answer = (id, fields) =>
    document.dispatchEvent(
      new CustomEvent('quorraspindle:answer', { detail: JSON.stringify(Object.assign({ id }, fields)) }));

  document.addEventListener('quorraspindle:call', (e) => {
    let call;
    try {
      call = JSON.parse(e.detail);
    } catch (err) {
      return;
    }
    if (typeof call.id !== 'number' || typeof call.message !== 'string') return;
    e.preventDefault();
    channel.postMessage([document.URL, call.message]).then(
      (reply) => answer(call.id, { delivered: true, reply }),
      (err) => answer(call.id, { delivered: false, error: String(err && err.message !== undefined ? err.message : err) }));
  });
})();
