// Bench-only timings of the history page's own work, injected beside the bridge stand-in into a WebKitGTK view of
// the page; the shipped page carries none of it. One change (a keystroke, an arriving record, Clear) counts its
// script, the style and then the layout that reading a style and a size force at once, and the next rendering update (the time from that
// frame's animation callbacks to the first task after it), which holds whatever layout the frame still had to do.
(() => {
  const now = () => performance.now();
  const list = () => document.getElementById("list");
  const search = () => document.getElementById("search");

  const nextFrame = () =>
    new Promise((resolve) =>
      requestAnimationFrame(() => {
        const start = now();
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(now() - start);
        channel.port2.postMessage(null);
      })
    );

  async function measure(change) {
    await nextFrame();
    await nextFrame();
    const t0 = now();
    await change();
    const t1 = now();
    void getComputedStyle(list()).color;
    const ts = now();
    void list().offsetHeight;
    const t2 = now();
    const frame = await nextFrame();
    // Entries that take part in layout: those neither hidden nor skipped by content-visibility.
    const laidOut = [...list().children].filter((li) =>
      li.firstElementChild.checkVisibility({ contentVisibilityAuto: true })
    ).length;
    return { script: t1 - t0, style: ts - t1, layout: t2 - ts, frame, total: t2 - t0 + frame, shown: list().children.length, laidOut };
  }

  function type(value) {
    return () => {
      search().value = value;
      search().dispatchEvent(new Event("input", { bubbles: true }));
    };
  }

  window.__bench = {
    ready: () => list().children.length,
    contentVisibility: () => CSS.supports("content-visibility", "auto"),
    // Alternates a key that empties the list with BackSpace, which brings every record back.
    async keys(rounds) {
      const out = { empty: [], back: [] };
      for (let i = 0; i < rounds; i++) {
        out.empty.push(await measure(type("z")));
        out.back.push(await measure(type("")));
      }
      return out;
    },
    async arrivals(count) {
      const out = [];
      for (let i = 0; i < count; i++) {
        const record = { id: 0, content: `arrived ${i}`, category: "text", cleaned: null, timestamp: 1700000000 };
        out.push(await measure(() => window.__standin.emit("clipboard-new", record)));
      }
      return out;
    },
    async clear() {
      return measure(async () => {
        document.getElementById("clear").click();
        for (let i = 0; i < 1000 && list().children.length; i++) await null;
      });
    },
  };
})();
