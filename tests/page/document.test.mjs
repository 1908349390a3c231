// The document as loaded: its elements, what it fetches, the start-up calls
// to the bridge, and the look that the stylesheet gives it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { PAGE_FILES, calls, record, startBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

test("document elements and attributes", async () => {
  const page = await browser.openPage();
  const cases = [
    ["html", "lang", "en"],
    ["meta[charset]", "charset", "UTF-8"],
    ["meta[name=viewport]", "content", "width=device-width, initial-scale=1.0"],
    ["link[rel=stylesheet]", "href", "styles.css"],
    ["body > header > h1", "textContent", "Quorraspindle"],
    ["body > header > button#clear", "title", "Clear history"],
    ["body > header > button#clear", "textContent", "Clear"],
    ["body > input#search", "type", "text"],
    ["body > input#search", "placeholder", "Search history..."],
    ["body > input#search", "autocomplete", "off"],
    ["body > p#empty", "className", "empty"],
    ["body > p#empty", "textContent", "Copy something to get started."],
    ["body > script:last-child", "src", "main.js"],
  ];
  for (const [selector, attribute, expected] of cases) {
    const actual = await page.$eval(
      selector,
      (el, name) => (name in el && name !== "src" && name !== "href" ? el[name] : el.getAttribute(name)),
      attribute
    );
    assert.equal(actual, expected, `${selector} ${attribute}`);
  }
  assert.equal(await page.title(), "Quorraspindle");

  const body = await page.evaluate(() => ({
    order: [...document.body.children].map((el) => el.tagName.toLowerCase() + (el.id ? `#${el.id}` : "")),
    script: (({ type, defer, async }) => ({ type, defer, async }))(document.querySelector("script")),
    scripts: document.scripts.length,
    stylesheets: document.styleSheets.length,
  }));
  assert.deepEqual(body.order, ["header", "input#search", "ul#list", "p#empty", "script"]);
  assert.deepEqual(body.script, { type: "", defer: false, async: false });
  assert.equal(body.scripts, 1);
  assert.equal(body.stylesheets, 1);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("fetches only its own three files", async () => {
  const requested = [];
  const page = await browser.openPage({
    beforeLoad: (p) => p.on("request", (req) => requested.push(new URL(req.url()))),
  });
  await page.waitForLoadState("networkidle");
  // The browser asks for a favicon of its own accord; the page does not.
  const own = requested.filter((url) => url.pathname !== "/favicon.ico");
  for (const url of own) {
    assert.equal(url.origin, browser.server.origin, url.href);
    assert.ok(url.pathname in PAGE_FILES, url.href);
  }
  assert.deepEqual(own.map((url) => url.pathname).sort(), Object.keys(PAGE_FILES).sort());
  await page.close();
});

test("start-up listens for new records, then asks for the history once", async () => {
  const page = await browser.openPage({ history: [record("first")] });
  assert.deepEqual(await calls(page), [
    { kind: "listen", event: "clipboard-new" },
    { kind: "invoke", cmd: "get_history", args: undefined },
  ]);
  await page.close();
});

test("the bridge is taken once, when the script starts", async () => {
  const page = await browser.openPage({ history: [record("kept")] });
  // A bridge replaced later must not be used: the page keeps what it took.
  await page.evaluate(() => {
    window.__BRIDGE__ = null;
  });
  await page.fill("#search", "kep");
  await page.click("#list .content");
  const last = (await calls(page)).at(-1);
  assert.deepEqual(last, { kind: "invoke", cmd: "copy_to_clipboard", args: { text: "kept" } });
  assert.deepEqual(page.errors, []);
  await page.close();
});

const rgb = (hex) => {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
};

test("theme and key rules", async () => {
  const history = [
    record("https://example.com/?a=1&utm_source=x", "url", "https://example.com/?a=1", 1),
    record("a@b.example", "email", null, 2),
    record("int main() {}", "code", null, 3),
    record("\\frac{1}{2}", "equation", null, 4),
    record("#ff0000", "color", null, 5),
    record("10.0.0.1", "ip", null, 6),
    record("42", "number", null, 7),
    record("+1 555 0100", "phone", null, 8),
    record("plain", "text", null, 9),
    record("odd", "weird", null, 10),
  ];
  const page = await browser.openPage({ history });
  const style = (selector, props) =>
    page.$eval(
      selector,
      (el, names) => {
        const cs = getComputedStyle(el);
        return Object.fromEntries(names.map((name) => [name, cs.getPropertyValue(name)]));
      },
      props
    );

  const root = await style(":root", ["--bg", "--panel", "--text", "--muted", "--accent", "--border", "font-family"]);
  assert.deepEqual(root, {
    "--bg": "#16181d",
    "--panel": "#1e2128",
    "--text": "#e6e8ec",
    "--muted": "#9aa3b2",
    "--accent": "#6ea8fe",
    "--border": "#2c313a",
    "font-family": 'system-ui, -apple-system, "Segoe UI", Roboto, sans-serif',
  });

  const cases = [
    ["body", { "background-color": rgb("#16181d"), color: rgb("#e6e8ec"), margin: "0px", display: "flex", "flex-direction": "column", height: "640px" }],
    ["header", { display: "flex", "align-items": "center", "justify-content": "space-between", padding: "14px 16px 8px" }],
    ["h1", { "font-size": "16px", margin: "0px", "letter-spacing": "0.2px" }],
    ["#clear", { "background-color": "rgba(0, 0, 0, 0)", "border-top": `1px solid ${rgb("#2c313a")}`, color: rgb("#9aa3b2"), "border-radius": "6px", padding: "4px 10px", "font-size": "12px", cursor: "pointer" }],
    ["#search", { margin: "4px 16px 10px", padding: "9px 12px", "background-color": rgb("#1e2128"), "border-top": `1px solid ${rgb("#2c313a")}`, "border-radius": "8px", color: rgb("#e6e8ec"), "font-size": "13px", "box-sizing": "border-box" }],
    ["#list", { "list-style-type": "none", margin: "0px", padding: "0px 12px 16px", "flex-grow": "1", "overflow-y": "auto" }],
    [".entry", { "background-color": rgb("#1e2128"), "border-top": `1px solid ${rgb("#2c313a")}`, "border-radius": "10px", padding: "10px 12px", "margin-bottom": "8px" }],
    [".tag", { display: "inline-block", "font-size": "10px", "text-transform": "uppercase", "letter-spacing": "0.6px", padding: "2px 7px", "border-radius": "999px", "margin-bottom": "6px" }],
    [".content", { "font-size": "13px", "line-height": "18.85px", "white-space": "pre-wrap", "overflow-wrap": "break-word", "max-height": "110px", "overflow-y": "hidden", "text-overflow": "clip", cursor: "pointer" }],
    [".clean", { "margin-top": "8px", "background-color": rgb("#16324d"), "border-top-style": "none", color: rgb("#cfe4ff"), "border-radius": "6px", padding: "5px 10px", "font-size": "11px", cursor: "pointer" }],
    ["#empty", { color: rgb("#9aa3b2"), "text-align": "center", "font-size": "13px", "margin-top": "24px" }],
  ];
  for (const [selector, expected] of cases) {
    assert.deepEqual(await style(selector, Object.keys(expected)), expected, selector);
  }

  const plain = [rgb("#2a2f3a"), rgb("#9aa3b2")];
  const badges = {
    url: [rgb("#16324d"), rgb("#7db3ff")],
    email: [rgb("#3a2a4d"), rgb("#c79bff")],
    code: [rgb("#243b2e"), rgb("#7fdd9f")],
    equation: [rgb("#4d3a16"), rgb("#ffd27d")],
    color: [rgb("#4d2a2a"), rgb("#ff9b9b")],
    ip: plain,
    number: plain,
    phone: plain,
    text: plain,
    weird: plain,
  };
  for (const [category, expected] of Object.entries(badges)) {
    const actual = await style(`.tag-${category}`, ["background-color", "color"]);
    assert.deepEqual(Object.values(actual), expected, `badge of ${category}`);
  }
  await page.close();
});

test("hover and focus colours", async () => {
  const page = await browser.openPage({
    history: [record("https://example.com/?a=1&utm_source=x", "url", "https://example.com/?a=1")],
  });
  const cases = [
    ["#clear", "hover", { color: rgb("#e6e8ec"), "border-top-color": rgb("#9aa3b2") }],
    [".content", "hover", { color: rgb("#6ea8fe") }],
    [".clean", "hover", { "background-color": rgb("#1d4166") }],
    ["#search", "focus", { "border-top-color": rgb("#6ea8fe"), "outline-style": "none" }],
  ];
  for (const [selector, action, expected] of cases) {
    await page.mouse.move(0, 639);
    await page[action](selector);
    const actual = await page.$eval(
      selector,
      (el, names) => Object.fromEntries(names.map((n) => [n, getComputedStyle(el).getPropertyValue(n)])),
      Object.keys(expected)
    );
    assert.deepEqual(actual, expected, `${selector} on ${action}`);
  }
  await page.close();
});

test("a long text is cut at 110px and the list scrolls by itself", async () => {
  const long = Array.from({ length: 40 }, (_, i) => `line ${i}`).join("\n");
  const history = Array.from({ length: 30 }, (_, i) => record(i === 0 ? long : `entry ${i}`, "text", null, i + 1));
  const page = await browser.openPage({ history });

  const block = await page.$eval("#list .content", (el) => ({
    height: el.getBoundingClientRect().height,
    scrollHeight: el.scrollHeight,
  }));
  assert.equal(block.height, 110);
  assert.ok(block.scrollHeight > 110, "the long text is taller than its block");

  const before = await page.evaluate(() => ({
    search: document.getElementById("search").getBoundingClientRect().top,
    header: document.querySelector("header").getBoundingClientRect().top,
    list: document.getElementById("list").getBoundingClientRect().bottom,
    pageScrolls: document.scrollingElement.scrollHeight > innerHeight,
  }));
  assert.equal(before.list, 640, "the list fills the window to its bottom");
  assert.equal(before.pageScrolls, false, "the page itself does not scroll");

  await page.mouse.move(220, 400);
  await page.mouse.wheel(0, 2000);
  await page.waitForFunction(() => document.getElementById("list").scrollTop > 0);
  const afterScroll = await page.evaluate(() => ({
    search: document.getElementById("search").getBoundingClientRect().top,
    header: document.querySelector("header").getBoundingClientRect().top,
  }));
  assert.deepEqual(afterScroll, { search: before.search, header: before.header });
  await page.close();
});
