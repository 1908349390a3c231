// What the list shows: the empty state, the search, new records, badges and
// the "Copy without trackers" button.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { entryTexts, record, startBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const emptyShown = (page) => page.locator("#empty").isVisible();

test("an empty history shows the empty-state text and no entries", async () => {
  const page = await browser.openPage({ history: [] });
  assert.deepEqual(await entryTexts(page), []);
  assert.equal(await emptyShown(page), true);
  assert.equal(await page.locator("#empty").innerText(), "Copy something to get started.");
  await page.close();
});

test("the history shows newest first, as the program sends it", async () => {
  const history = ["third", "second", "first"].map((text, i) => record(text, "text", null, 3 - i));
  const page = await browser.openPage({ history });
  assert.deepEqual(await entryTexts(page), ["third", "second", "first"]);
  assert.equal(await emptyShown(page), false);
  await page.close();
});

test("search", async () => {
  const history = [
    record("Hello World", "text", null, 6),
    record("helloworld", "text", null, 5),
    record("say hello", "text", null, 4),
    record("ÄPFEL und Birnen", "text", null, 3),
    record("tab\there", "text", null, 2),
    record("https://Example.COM/path", "url", null, 1),
  ];
  const all = history.map((r) => r.content);
  const page = await browser.openPage({ history });
  const cases = [
    ["", all],
    ["hello", ["Hello World", "helloworld", "say hello"]],
    ["HELLO", ["Hello World", "helloworld", "say hello"]],
    ["hElLo wOrLd", ["Hello World"]],
    ["o w", ["Hello World"]],
    [" hello", ["say hello"]],
    ["hello ", ["Hello World"]],
    [" ", ["Hello World", "say hello", "ÄPFEL und Birnen"]],
    ["  ", []],
    ["\t", ["tab\there"]],
    ["äpfel", ["ÄPFEL und Birnen"]],
    ["example.com", ["https://Example.COM/path"]],
    ["nothing like it", []],
    ["", all],
  ];
  for (const [query, expected] of cases) {
    await page.fill("#search", query);
    assert.deepEqual(await entryTexts(page), expected, `search ${JSON.stringify(query)}`);
    assert.equal(await emptyShown(page), expected.length === 0, `empty text for ${JSON.stringify(query)}`);
  }
  // Blanks typed key by key count as well.
  await page.fill("#search", "");
  await page.locator("#search").pressSequentially("HELLO ");
  assert.deepEqual(await entryTexts(page), ["Hello World"]);
  await page.locator("#search").press("Backspace");
  assert.deepEqual(await entryTexts(page), ["Hello World", "helloworld", "say hello"]);
  await page.close();
});

test("a new record goes on top, and while searching only when it matches", async () => {
  const page = await browser.openPage({ history: [record("old apple", "text", null, 1)] });
  const emit = (content, id) =>
    page.evaluate((r) => window.__standin.emit("clipboard-new", r), record(content, "text", null, id));

  await page.fill("#search", "Apple");
  await emit("banana", 2);
  assert.deepEqual(await entryTexts(page), ["old apple"], "non-matching record hidden");
  await emit("Green APPLE", 3);
  assert.deepEqual(await entryTexts(page), ["Green APPLE", "old apple"], "matching record shown on top");
  assert.equal(await page.inputValue("#search"), "Apple");

  await page.fill("#search", "");
  assert.deepEqual(await entryTexts(page), ["Green APPLE", "banana", "old apple"]);

  await page.fill("#search", "cherry");
  assert.equal(await emptyShown(page), true);
  await emit("cherry pie", 4);
  assert.deepEqual(await entryTexts(page), ["cherry pie"]);
  assert.equal(await emptyShown(page), false);
  await page.close();
});

test("a new record fills an empty history", async () => {
  const page = await browser.openPage({ history: [] });
  await page.evaluate((r) => window.__standin.emit("clipboard-new", r), record("fresh", "text", null, 1));
  assert.deepEqual(await entryTexts(page), ["fresh"]);
  assert.equal(await emptyShown(page), false);
  await page.close();
});

test("markup in a record is shown as text", async () => {
  const markup = [
    '<img src="x" onerror="window.__injected = true">',
    "<b>bold</b> & <i>it</i>",
    "<script>window.__injected = true</script>",
  ];
  const history = markup.map((text, i) => record(text, "code", null, i + 1));
  history.push(record("tagged", '<img src="y" onerror="window.__injected = true">', null, 9));
  const page = await browser.openPage({ history });
  await page.evaluate((r) => window.__standin.emit("clipboard-new", r), record("<u>new</u>", "code", null, 10));

  assert.deepEqual(await entryTexts(page), ["<u>new</u>", ...markup, "tagged"]);
  const nested = await page.locator("#list .entry .content *, #list .entry .tag *").count();
  assert.equal(nested, 0, "no element made from a record's text");
  assert.equal(await page.locator("#list .tag").last().textContent(), '<img src="y" onerror="window.__injected = true">');
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  await page.close();
});

test("badge labels, and an unknown word shown as it is", async () => {
  const cases = [
    ["url", "Link", "LINK"],
    ["email", "Email", "EMAIL"],
    ["ip", "IP", "IP"],
    ["color", "Color", "COLOR"],
    ["number", "Number", "NUMBER"],
    ["phone", "Phone", "PHONE"],
    ["equation", "Equation", "EQUATION"],
    ["code", "Code", "CODE"],
    ["text", "Text", "TEXT"],
    ["weird", "weird", "WEIRD"],
    ["constructor", "constructor", "CONSTRUCTOR"],
    ["toString", "toString", "TOSTRING"],
  ];
  const history = cases.map(([category], i) => record(`entry ${i}`, category, null, i + 1));
  const page = await browser.openPage({ history });
  const tags = page.locator("#list .entry .tag");
  for (const [i, [category, text, shown]] of cases.entries()) {
    const tag = tags.nth(i);
    // Entries further down show once the list is scrolled to them.
    await page.locator("#list").evaluate((list, y) => list.scrollTo(0, y), i * 60);
    await tag.waitFor({ state: "visible" });
    assert.equal(await tag.textContent(), text, `label of ${category}`);
    assert.equal(await tag.innerText(), shown, `label of ${category} as shown`);
    assert.equal(await tag.getAttribute("class"), `tag tag-${category}`, `classes of ${category}`);
  }
  await page.close();
});

test("the entry's parts and the tracker-free button only for a set cleaned form", async () => {
  const cases = [
    ["null", null, false],
    ["empty", "", false],
    ["missing", undefined, false],
    ["set", "https://example.com/?id=7", true],
  ];
  const history = cases.map(([name, cleaned], i) => {
    const r = record(`https://example.com/?id=7&utm_source=${name}`, "url", cleaned, i + 1);
    if (cleaned === undefined) delete r.cleaned;
    return r;
  });
  const page = await browser.openPage({ history });
  for (const [i, [name, , hasButton]] of cases.entries()) {
    const parts = await page.locator("#list .entry").nth(i).evaluate((li) =>
      [...li.children].map((el) => ({
        tag: el.tagName.toLowerCase(),
        cls: el.className,
        text: el.textContent,
        title: el.title,
      }))
    );
    const expected = [
      { tag: "span", cls: "tag tag-url", text: "Link", title: "" },
      { tag: "div", cls: "content", text: history[i].content, title: "Click to copy" },
    ];
    if (hasButton) expected.push({ tag: "button", cls: "clean", text: "Copy without trackers", title: "" });
    assert.deepEqual(parts, expected, `cleaned ${name}`);
  }
  assert.equal(await page.locator("#list > li.entry").count(), cases.length);
  await page.close();
});
