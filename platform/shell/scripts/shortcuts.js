// The system-wide shortcut namespace: its calls go to the hot-key service's operations, which the page is not granted.
(function () {
  'use strict';
  const bridge = window.__BRIDGE__;
  if (!bridge || bridge.shortcuts) return;
  const invoke = bridge.core.invoke;
  const list = (s) => (Array.isArray(s) ? s : [s]).map(String);
  bridge.shortcuts = Object.freeze({
    register: (shortcut) => invoke('hotkeys:register', { shortcuts: list(shortcut) }),
    registerAll: (shortcuts) => invoke('hotkeys:register_all', { shortcuts: list(shortcuts) }),
    unregister: (shortcut) => invoke('hotkeys:unregister', { shortcuts: list(shortcut) }),
    unregisterAll: () => invoke('hotkeys:unregister_all', {}),
    isRegistered: (shortcut) => invoke('hotkeys:is_registered', { shortcut: String(shortcut) }),
  });
})();
