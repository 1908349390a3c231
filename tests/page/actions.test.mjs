// What the user does on the page: copy an entry or its tracker-free form, and
// Clear; and what a command that fails leaves behind.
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

const LINK = record("https://shop.example/item?id=7&utm_source=news", "url", "https://shop.example/item?id=7", 2);
const NOTE = record("Remember the milk", "text", null, 1);

const invokes = async (page, cmd) =>
  (await calls(page)).filter((c) => c.kind === "invoke" && c.cmd === cmd).map((c) => c.args);
const standin = (page, method, ...args) =>
  page.evaluate(([m, a]) => window.__standin[m](...a), [method, args]);

const copyCases = [
  {
    name: "entry text",
    target: (page) => page.locator("#list .entry").first().locator(".content"),
    flashed: (page) => page.locator("#list .entry").first().locator(".tag"),
    text: LINK.content,
    before: "Link",
    shownBefore: "LINK",
    message: "Copied!",
    shownMessage: "COPIED!",
  },
  {
    name: "Copy without trackers",
    target: (page) => page.locator("#list .clean"),
    flashed: (page) => page.locator("#list .clean"),
    text: LINK.cleaned,
    before: "Copy without trackers",
    shownBefore: "Copy without trackers",
    message: "Cleaned & copied!",
    shownMessage: "Cleaned & copied!",
  },
];

test("a click copies, then flashes for 900 ms once the reply has come", async () => {
  for (const c of copyCases) {
    const page = await browser.openPage({ history: [LINK, NOTE], clock: true });
    await standin(page, "hold", "copy_to_clipboard");
    await c.target(page).click();
    assert.deepEqual(await invokes(page, "copy_to_clipboard"), [{ text: c.text }], `${c.name}: command`);
    assert.equal(await c.flashed(page).textContent(), c.before, `${c.name}: no flash before the reply`);

    await standin(page, "release", "copy_to_clipboard");
    assert.equal(await c.flashed(page).textContent(), c.message, `${c.name}: flash after the reply`);
    assert.equal(await c.flashed(page).innerText(), c.shownMessage, `${c.name}: message as shown`);

    await page.clock.runFor(899);
    assert.equal(await c.flashed(page).textContent(), c.message, `${c.name}: still flashing at 899 ms`);
    await page.clock.runFor(1);
    assert.equal(await c.flashed(page).textContent(), c.before, `${c.name}: restored at 900 ms`);
    assert.equal(await c.flashed(page).innerText(), c.shownBefore, `${c.name}: restored as shown`);
    assert.deepEqual(await entryTexts(page), [LINK.content, NOTE.content], `${c.name}: list untouched`);
    await page.close();
  }
});

test("a second click during a flash still restores the original text", async () => {
  for (const c of copyCases) {
    const page = await browser.openPage({ history: [LINK, NOTE], clock: true });
    await c.target(page).click();
    await page.clock.runFor(500);
    await c.target(page).click();
    assert.equal(await c.flashed(page).textContent(), c.message, `${c.name}: flashing after the second click`);
    await page.clock.runFor(2000);
    assert.equal(await c.flashed(page).textContent(), c.before, `${c.name}: restored after both`);
    assert.deepEqual(await invokes(page, "copy_to_clipboard"), [{ text: c.text }, { text: c.text }]);
    await page.close();
  }
});

test("the copy of each entry sends that entry's own text", async () => {
  const page = await browser.openPage({ history: [LINK, NOTE] });
  await page.locator("#list .content").nth(1).click();
  await page.locator("#list .content").nth(0).click();
  await page.locator("#list .clean").click();
  assert.deepEqual(await invokes(page, "copy_to_clipboard"), [
    { text: NOTE.content },
    { text: LINK.content },
    { text: LINK.cleaned },
  ]);
  await page.close();
});

test("a failed copy shows nothing", async () => {
  for (const c of copyCases) {
    const page = await browser.openPage({ history: [LINK, NOTE], clock: true });
    await standin(page, "reject", "copy_to_clipboard", "clipboard unavailable");
    await c.target(page).click();
    assert.deepEqual(await invokes(page, "copy_to_clipboard"), [{ text: c.text }], `${c.name}: command`);
    for (const step of [0, 100, 1000]) {
      await page.clock.runFor(step);
      assert.equal(await c.flashed(page).textContent(), c.before, `${c.name}: no flash after ${step} ms`);
    }
    assert.deepEqual(await entryTexts(page), [LINK.content, NOTE.content], `${c.name}: list untouched`);
    await page.close();
  }
});

test("Clear empties the list once the reply has come, without asking, and keeps the search", async () => {
  const page = await browser.openPage({ history: [LINK, NOTE] });
  const dialogs = [];
  page.on("dialog", async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.dismiss();
  });
  await page.fill("#search", "MILK");
  await standin(page, "hold", "clear_history");
  await page.click("#clear");
  assert.deepEqual(await invokes(page, "clear_history"), [undefined]);
  assert.deepEqual(await entryTexts(page), [NOTE.content], "unchanged before the reply");

  await standin(page, "release", "clear_history");
  assert.deepEqual(await entryTexts(page), []);
  assert.equal(await page.locator("#empty").isVisible(), true);
  assert.equal(await page.inputValue("#search"), "MILK");

  await page.fill("#search", "");
  assert.deepEqual(await entryTexts(page), [], "every record is gone, not only the matching ones");
  await page.evaluate((r) => window.__standin.emit("clipboard-new", r), record("after clear", "text", null, 3));
  assert.deepEqual(await entryTexts(page), ["after clear"]);
  assert.deepEqual(dialogs, []);
  await page.close();
});

test("a failed Clear keeps every record", async () => {
  const page = await browser.openPage({ history: [LINK, NOTE] });
  await standin(page, "reject", "clear_history", "database locked");
  await page.fill("#search", "milk");
  await page.click("#clear");
  assert.deepEqual(await invokes(page, "clear_history"), [undefined]);
  assert.deepEqual(await entryTexts(page), [NOTE.content]);
  assert.equal(await page.locator("#empty").isVisible(), false);
  await page.fill("#search", "");
  assert.deepEqual(await entryTexts(page), [LINK.content, NOTE.content], "the page's records are unchanged");
  await page.close();
});

test("a failed history request leaves the empty state", async () => {
  const page = await browser.openPage({
    history: [LINK],
    beforeLoad: (p) =>
      p.addInitScript(() => window.__standin.reject("get_history", "not ready")),
  });
  assert.deepEqual(await invokes(page, "get_history"), [undefined]);
  assert.deepEqual(await entryTexts(page), []);
  assert.equal(await page.locator("#empty").isVisible(), true);
  await page.evaluate((r) => window.__standin.emit("clipboard-new", r), NOTE);
  assert.deepEqual(await entryTexts(page), [NOTE.content]);
  await page.close();
});
