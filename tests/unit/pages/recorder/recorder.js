// A test page for the program's own handlers: it reports every "clipboard-new" it receives, and runs the page
// commands that the test's driver asks for through the event "test-invoke", reporting each answer.
const { invoke } = window.__BRIDGE__.core;
const { listen } = window.__BRIDGE__.event;

const record = (what) => invoke("test_record", what);

Promise.all([
  listen("clipboard-new", (event) => record({ kind: "event", payload: event.payload })),
  listen("test-invoke", async (event) => {
    const { id, cmd, args } = event.payload;
    try {
      const value = await invoke(cmd, args);
      await record({ kind: "reply", id, ok: true, value: value === undefined ? null : value });
    } catch (error) {
      await record({ kind: "reply", id, ok: false, value: String(error) });
    }
  }),
]).then(() => record({ kind: "ready" }));
