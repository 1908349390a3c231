// The list as it changes: keystrokes, records that arrive and Clear must leave exactly the matching records in
// order, however the page reuses what it showed before; long texts show their beginning and copy whole; a flash
// lasts while the list changes under it; scrolling reaches every record.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { calls, entryTexts, record, startBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const emit = (page, r) => page.evaluate((x) => window.__standin.emit("clipboard-new", x), r);
const copies = async (page) =>
  (await calls(page)).filter((c) => c.kind === "invoke" && c.cmd === "copy_to_clipboard").map((c) => c.args.text);

// Texts of the entries a user can see in the list's viewport, top to bottom.
const seen = (page) =>
  page.evaluate(() => {
    const list = document.getElementById("list").getBoundingClientRect();
    return [...document.querySelectorAll("#list .entry")]
      .filter((li) => {
        const r = li.getBoundingClientRect();
        return r.height > 0 && r.bottom > list.top && r.top < list.bottom;
      })
      .map((li) => li.querySelector(".content").textContent);
  });

test("after every change the list holds exactly the matching records, in order", async () => {
  // Ids repeat and are 0, contents repeat: only the records' order tells them apart.
  const history = [
    record("apple pie", "text", null, 0),
    record("Banana bread", "text", null, 0),
    record("apple pie", "text", null, 7),
    record("cherry", "code", null, 7),
    record("APPLE juice", "text", null, 3),
  ];
  const model = history.map((r) => r.content);
  const page = await browser.openPage({ history });
  const search = page.locator("#search");
  let query = "";
  const steps = [
    ["type a", () => search.press("a")],
    ["type p", () => search.press("p")],
    ["arrival that matches", () => emit(page, record("grape APpLe", "text", null, 0)), "grape APpLe"],
    ["arrival that does not match", () => emit(page, record("kiwi", "text", null, 0)), "kiwi"],
    ["same text again", () => emit(page, record("apple pie", "text", null, 0)), "apple pie"],
    ["type z", () => search.press("z")],
    ["BackSpace", () => search.press("Backspace")],
    ["BackSpace", () => search.press("Backspace")],
    ["type n", () => search.press("n")],
    ["select all, type r", () => search.press("Control+a").then(() => search.press("r"))],
    ["BackSpace to empty", () => search.press("Backspace")],
    ["arrival with empty search", () => emit(page, record("banana split", "text", null, 0)), "banana split"],
    ["type B", () => search.press("B")],
  ];
  for (const [name, act, arrived] of steps) {
    await act();
    if (arrived) model.unshift(arrived);
    query = await search.inputValue();
    const expected = model.filter((c) => c.toLowerCase().includes(query.toLowerCase()));
    assert.deepEqual(await entryTexts(page), expected, `${name} (search ${JSON.stringify(query)})`);
    const shown = await seen(page);
    assert.deepEqual(shown, expected.slice(0, shown.length), `${name}: what shows`);
    assert.ok(shown.length >= Math.min(expected.length, 5), `${name}: the list's view is filled`);
    assert.equal(await page.locator("#empty").isVisible(), expected.length === 0, `${name}: empty text`);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("each entry copies its own record, also after its element was reused", async () => {
  const history = [record("same", "text", null, 0), record("other", "text", null, 0), record("same", "url", "s", 0)];
  const page = await browser.openPage({ history });
  await page.locator("#search").press("z");
  await page.locator("#search").press("Backspace");
  await emit(page, record("same", "code", null, 0));
  await page.locator("#search").press("s");
  assert.deepEqual(await page.locator("#list .tag").allTextContents(), ["Code", "Text", "Link"]);
  await page.locator("#list .content").nth(2).click();
  await page.locator("#list .clean").click();
  await page.locator("#list .content").nth(1).click();
  assert.deepEqual(await copies(page), ["same", "s", "same"]);
  await page.close();
});

test("long texts show their beginning, fill their block at any width, and are searched and copied whole", async () => {
  const megabyte = Array.from({ length: 11000 }, (_, i) => `line ${i} of a long text with some words`).join("\n");
  const cases = [
    ["1 MB of lines", megabyte + "\nneedle-one"],
    ["200 KB word", "x".repeat(200 * 1024) + "needle-two"],
    ["20,000 short lines", Array.from({ length: 20000 }, (_, i) => `${i}`).join("\n") + "\nneedle-three"],
    ["one long line of words", "word ".repeat(60000) + "needle-four"],
    ["long line of wide characters", "漢字".repeat(40000) + "needle-five"],
    ["blanks before the text", " ".repeat(100000) + "tail after blanks " + "y".repeat(50000) + "needle-six"],
  ];
  const history = cases.map(([, text], i) => record(text, "text", null, i + 1));
  const page = await browser.openPage({ history });
  const blocks = () =>
    page.$$eval("#list .content", (els) =>
      els.map((el) => ({ text: el.textContent, height: el.getBoundingClientRect().height, full: el.scrollHeight }))
    );

  // Tall enough for every entry to show.
  for (const width of [440, 1600, 3000]) {
    await page.evaluate(() => {
      window.resized = new Promise((resolve) => addEventListener("resize", resolve, { once: true }));
    });
    await page.setViewportSize({ width, height: 1600 });
    await page.evaluate(() => window.resized);
    for (const [i, block] of (await blocks()).entries()) {
      const [name, text] = cases[i];
      assert.ok(text.startsWith(block.text), `${name} at ${width}px: the block shows the text's beginning`);
      assert.equal(block.height, 110, `${name} at ${width}px: cut at 110px`);
      assert.ok(block.full > 110, `${name} at ${width}px: the block is filled (${block.full}px of text)`);
    }
  }

  for (const [i, [name]] of cases.entries()) {
    await page.fill("#search", `NEEDLE-${["one", "two", "three", "four", "five", "six"][i]}`);
    assert.equal(await page.locator("#list .entry").count(), 1, `${name}: found by its last word`);
    await page.locator("#list .content").click({ position: { x: 10, y: 10 } });
    const copied = (await copies(page)).at(-1);
    // Compared as a flag: a diff of two texts of a megabyte would take the test runner minutes.
    assert.ok(copied === cases[i][1], `${name}: copied whole (${copied.length} of ${cases[i][1].length} characters)`);
  }
  await page.close();
});

test("a flash lasts its 900 ms while records arrive and keys change the list", async () => {
  const link = record("https://shop.example/item?id=7&utm_source=news", "url", "https://shop.example/item?id=7", 0);
  const note = record("Remember the milk", "text", null, 0);
  const cases = [
    {
      name: "Copied!",
      click: (p, i) => p.locator("#list .content").nth(i),
      flashed: (p) => p.locator("#list .tag").nth(1),
      before: "Link",
    },
    {
      name: "Cleaned & copied!",
      click: (p) => p.locator("#list .clean"),
      flashed: (p) => p.locator("#list .clean"),
      before: "Copy without trackers",
    },
  ];
  for (const c of cases) {
    const page = await browser.openPage({ history: [link, note], clock: true });
    await c.click(page, 0).click();
    // The copied text comes back as a new record at the top.
    await emit(page, record((await copies(page))[0], "url", null, 0));
    await page.clock.runFor(300);
    await page.locator("#search").pressSequentially("shop");
    await page.locator("#search").press("z");
    await page.locator("#search").press("Backspace");
    assert.equal(await c.flashed(page).textContent(), c.name, `${c.name}: flashing after the changes`);
    await page.clock.runFor(500);
    await c.click(page, 1).click(); // a second click at 800 ms, on the same entry
    await emit(page, record("something else", "text", null, 0));
    await page.clock.runFor(899);
    assert.equal(await c.flashed(page).textContent(), c.name, `${c.name}: still flashing 899 ms after the second click`);
    await page.clock.runFor(1);
    assert.equal(await c.flashed(page).textContent(), c.before, `${c.name}: the element's own text afterwards`);
    await page.close();
  }
});

test("scrolling reaches every record of a long history", async () => {
  const history = Array.from({ length: 500 }, (_, i) =>
    record(i % 3 ? `entry ${i}\n${"text ".repeat(i % 7 ? 200 : 2)}` : `entry ${i}`, "text", i % 5 ? null : "c", 500 - i)
  );
  const page = await browser.openPage({ history });
  for (const query of ["", "entry 4"]) {
    await page.fill("#search", query);
    const expected = history.map((r) => r.content.split("\n")[0]).filter((t) => t.includes(query));
    // Scrolls down by most of a view at a time, as a user would, noting every entry that came into view.
    const met = await page.evaluate(async () => {
      const list = document.getElementById("list");
      const met = new Set();
      for (let step = 0; step < 5000; step++) {
        const view = list.getBoundingClientRect();
        for (const li of list.querySelectorAll(".entry")) {
          const r = li.getBoundingClientRect();
          if (r.height > 0 && r.bottom > view.top && r.top < view.bottom) met.add(li.querySelector(".content").textContent);
        }
        // The page's own listener, added first, has run when this one runs.
        const scrolled = new Promise((resolve) => list.addEventListener("scroll", resolve, { once: true }));
        const from = list.scrollTop;
        list.scrollBy(0, list.clientHeight - 200);
        if (list.scrollTop === from) break;
        await scrolled;
      }
      return [...met].map((text) => text.split("\n")[0]);
    });
    assert.deepEqual([...met].sort(), [...expected].sort(), `search ${JSON.stringify(query)}: every record scrolled past`);
    const last = await page.evaluate(() => {
      const list = document.getElementById("list").getBoundingClientRect();
      const r = [...document.querySelectorAll("#list .entry")].at(-1).getBoundingClientRect();
      return r.height > 0 && r.bottom <= list.bottom;
    });
    assert.ok(last, `search ${JSON.stringify(query)}: the last record shows at the bottom`);
    await page.evaluate(() => (document.getElementById("list").scrollTop = 0));
  }
  await page.close();
});
