// Time of one render of the history page in Chromium: one keystroke in the
// search field with 500 records of 1 KB each, all of which match, from the
// input event to the end of render. Prints the median of many keystrokes.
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

  // Every record holds an "o", so both "o" and "" show all 500.
  for (let i = 0; i < WARMUP + RUNS; i++) {
    await page.keyboard.press(i % 2 ? "Backspace" : "o");
  }
  const timings = (await page.evaluate(() => window.__timings)).slice(WARMUP);
  const entries = await page.locator("#list .entry").count();
  if (timings.length !== RUNS || entries !== RECORDS) {
    throw new Error(`expected ${RUNS} renders of ${RECORDS} entries, got ${timings.length} of ${entries}`);
  }
  const render = median(timings.map(([r]) => r));
  const layout = median(timings.map(([, l]) => l));
  console.log(
    `page render, ${RECORDS} records of ${RECORD_BYTES} B, one keystroke: ` +
      `median ${render.toFixed(2)} ms (with style and layout ${layout.toFixed(2)} ms), ${RUNS} keystrokes`
  );
} finally {
  await browser.close();
}
