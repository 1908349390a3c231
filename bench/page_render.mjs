// Time of one render of the history page in Chromium: keystrokes in the search
// field with 500 records of 1 KB each, alternating a key that empties the list
// ("z") with BackSpace, which brings all 500 back; from the input event to the
// end of render, and with the style and layout it leaves. Prints medians.
// WebKitGTK, the engine of the real program, is measured by page_keystroke.
import { startBrowser } from "../tests/page/harness.mjs";

const RECORDS = 500;
const RECORD_BYTES = 1024;
const WARMUP = 20;
const RUNS = 300;

const CATEGORIES = ["url", "email", "ip", "color", "number", "phone", "equation", "code", "text"];

function history() {
  const words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split(" ");
  return Array.from({ length: RECORDS }, (_, i) => {
    const category = CATEGORIES[i % CATEGORIES.length];
    let content = category === "url" ? `https://example.com/${i}?utm_source=a&q=` : `${i} `;
    for (let w = i; content.length < RECORD_BYTES; w++) {
      content += words[w % words.length] + (w % 9 === 8 ? "\n" : " ");
    }
    content = content.slice(0, RECORD_BYTES);
    const cleaned = category === "url" ? content.replace("utm_source=a&", "") : null;
    return { id: RECORDS - i, content, category, cleaned, timestamp: 1700000000 + RECORDS - i };
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const browser = await startBrowser();
try {
  const page = await browser.openPage({ history: history() });
  await page.evaluate(() => {
    const search = document.getElementById("search");
    window.__timings = [];
    let start = 0;
    // Capturing on the window runs before the page's own listener; this one,
    // added after it, runs once render has returned.
    window.addEventListener("input", () => (start = performance.now()), true);
    search.addEventListener("input", () => {
      const rendered = performance.now();
      void document.getElementById("list").offsetHeight; // style and layout of the new list
      window.__timings.push([rendered - start, performance.now() - start]);
    });
  });
  await page.focus("#search");

  // No record holds a "z".
  for (let i = 0; i < WARMUP + RUNS; i++) {
    await page.keyboard.press(i % 2 ? "Backspace" : "z");
  }
  const all = (await page.evaluate(() => window.__timings)).slice(WARMUP);
  const timings = all.filter((_, i) => (WARMUP + i) % 2 === 1);
  const entries = await page.locator("#list .entry").count();
  if (all.length !== RUNS || entries !== RECORDS) {
    throw new Error(`expected ${RUNS} renders of ${RECORDS} entries, got ${all.length} of ${entries}`);
  }
  const render = median(timings.map(([r]) => r));
  const layout = median(timings.map(([, l]) => l));
  console.log(
    `page render in Chromium, ${RECORDS} records of ${RECORD_BYTES} B, BackSpace bringing all back: ` +
      `median ${render.toFixed(2)} ms (with style and layout ${layout.toFixed(2)} ms), ${timings.length} keystrokes`
  );
} finally {
  await browser.close();
}
