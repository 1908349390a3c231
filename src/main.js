const { invoke } = window.__BRIDGE__.core;
const { listen } = window.__BRIDGE__.event;

const listEl = document.getElementById("list");
const searchEl = document.getElementById("search");
const emptyEl = document.getElementById("empty");

let items = [];

const LABELS = {
  url: "Link",
  email: "Email",
  ip: "IP",
  color: "Color",
  number: "Number",
  phone: "Phone",
  equation: "Equation",
  code: "Code",
  text: "Text",
};

function label(category) {
  return Object.hasOwn(LABELS, category) ? LABELS[category] : category;
}

// A second click while a message shows must not take that message for the
// element's own text, or it would stay there for good.
const flashing = new WeakMap();

function flash(el, message) {
  const pending = flashing.get(el);
  const original = pending ? pending.original : el.textContent;
  if (pending) clearTimeout(pending.timer);
  el.textContent = message;
  const timer = setTimeout(() => {
    el.textContent = original;
    flashing.delete(el);
  }, 900);
  flashing.set(el, { original, timer });
}

// A text block shows 110px, six lines. A long line gets only the start that surely fills them at any width the
// window can take, so layout never walks the rest; the record keeps the whole text for copying and searching. A
// line whose glyphs, blanks left out (trailing blanks hang past a row's end), take more room than SHOWN_LINES rows
// of the widest window fills the block on its own; and no more than SHOWN_LINES lines are kept.
const SHOWN_LINES = 7;
const SHORT = 2048;

function widest() {
  return Math.max(screen.width, screen.availWidth, window.innerWidth, document.documentElement.clientWidth) || 4096;
}
let blockWidth = widest();
let measurer = null;

function advance(text) {
  if (!measurer) {
    measurer = document.createElement("canvas").getContext("2d");
    measurer.font = `13px ${getComputedStyle(document.documentElement).fontFamily}`;
  }
  return measurer.measureText(text.replace(/\s+/g, "")).width;
}

// Where to cut the line content[start, stop), or stop when all of it may show.
function lineEnd(content, start, stop) {
  const room = SHOWN_LINES * blockWidth;
  for (let length = 1024; start + length < stop; length *= 2) {
    let cut = start + length;
    if (advance(content.slice(start, cut)) > room) {
      const code = content.charCodeAt(cut - 1);
      if (code >= 0xd800 && code < 0xdc00) cut -= 1;
      return cut;
    }
  }
  return stop;
}

function blockText(content) {
  if (content.length <= SHORT) return content;
  let start = 0;
  for (let line = 0; line < SHOWN_LINES; line++) {
    let stop = content.indexOf("\n", start);
    if (stop < 0) stop = content.length;
    const end = stop - start > SHORT ? lineEnd(content, start, stop) : stop;
    if (end < stop || stop === content.length) return content.slice(0, end);
    start = stop + 1;
  }
  return content.slice(0, start - 1);
}

// What the page keeps for each record of `items`, looked up by the record object itself (ids can be 0 or
// repeat): its lower-cased text for the search, and its list element once it has been shown. Elements are
// reused from one render to the next, so a change touches only the entries that come or go, and an element that
// flashes a message stays in place while the list changes around it.
let known = new Map();

function entryOf(record) {
  let entry = known.get(record);
  if (!entry) {
    entry = { record, lower: record.content.toLowerCase(), li: null, block: null, cut: false, height: undefined };
    known.set(record, entry);
  }
  return entry;
}

function build(entry) {
  const item = entry.record;
  const li = document.createElement("li");
  li.className = "entry";

  const tag = document.createElement("span");
  tag.className = `tag tag-${item.category}`;
  tag.textContent = label(item.category);

  const content = document.createElement("div");
  content.className = "content";
  const text = blockText(item.content);
  content.textContent = text;
  content.title = "Click to copy";
  content.addEventListener("click", async () => {
    await invoke("copy_to_clipboard", { text: item.content });
    flash(tag, "Copied!");
  });

  li.append(tag, content);

  if (item.cleaned) {
    const clean = document.createElement("button");
    clean.className = "clean";
    clean.textContent = "Copy without trackers";
    clean.addEventListener("click", async () => {
      await invoke("copy_to_clipboard", { text: item.cleaned });
      flash(clean, "Cleaned & copied!");
    });
    li.append(clean);
  }

  entry.li = li;
  entry.block = content;
  entry.cut = text.length < item.content.length;
  return li;
}

// Only the entries from the top of the list down to 200px below what the list shows take part in layout:
// the ones further down wait hidden, and an estimate of their height stands in for them at the list's end, so the
// scroll bar spans the whole list. Every change, scrolling and resizing show more of them before they come into view.
let shown = [];
let showing = 0;

// A rough height, margin included, for the scroll bar's sake: rows of about 55 characters, at most 110px of text.
function estimate(entry) {
  if (entry.height === undefined) {
    const item = entry.record;
    let rows = 0;
    for (const line of item.content.slice(0, 2048).split("\n", 7)) rows += Math.max(1, Math.ceil(line.length / 55));
    entry.height = 55 + Math.min(110, rows * 18.85) + (item.cleaned ? 31 : 0);
  }
  return entry.height;
}

function setShowing(count, from = 0) {
  count = Math.min(count, shown.length);
  for (let i = from; i < shown.length; i++) {
    const hide = i >= count;
    if (shown[i].li.hidden !== hide) shown[i].li.hidden = hide;
  }
  showing = count;
  let rest = 0;
  for (let i = count; i < shown.length; i++) rest += estimate(shown[i]);
  listEl.style.setProperty("--rest", `${Math.round(rest)}px`);
}

const reach = () => listEl.scrollTop + listEl.clientHeight + 200;

// Shows entries until they reach `target`: as many as the estimates say, then more while measuring says so. What
// this lays out is what the frame would lay out anyway.
function fill(target) {
  let count = 0;
  for (let sum = 0; count < shown.length && sum < target; count++) sum += estimate(shown[count]);
  if (count > showing) setShowing(count, showing);
  const top = () => listEl.getBoundingClientRect().top - listEl.scrollTop;
  while (showing < shown.length && shown[showing - 1].li.getBoundingClientRect().bottom - top() < target)
    setShowing(showing + 4, showing);
}

function render() {
  const query = searchEl.value.toLowerCase();
  const target = reach();

  const visible = [];
  const seen = new Set();
  for (const item of items) {
    let entry = entryOf(item);
    // The same object twice in `items` needs a second element.
    if (seen.has(entry)) entry = { ...entry, li: null, block: null, cut: false };
    seen.add(entry);
    if (entry.lower.includes(query)) visible.push(entry);
  }
  emptyEl.style.display = visible.length ? "none" : "block";

  // Take out the entries that no longer show, then walk the list once, putting in those that come.
  const staying = new Set();
  for (const entry of visible) if (entry.li) staying.add(entry.li);
  if (staying.size === 0) {
    listEl.replaceChildren();
  } else {
    for (let li = listEl.firstElementChild; li; ) {
      const next = li.nextElementSibling;
      if (!staying.has(li)) li.remove();
      li = next;
    }
  }
  let at = listEl.firstElementChild;
  for (const entry of visible) {
    let li = entry.li;
    if (!li) {
      li = build(entry);
      li.hidden = true;
    }
    if (li === at) at = at.nextElementSibling;
    else listEl.insertBefore(li, at);
  }
  shown = visible;
  setShowing(0);
  if (shown.length) fill(target);
}

listEl.addEventListener("scroll", () => {
  if (showing < shown.length) fill(reach());
});

// A window wider than any before (a larger screen) may need more of the long texts; a taller one more entries.
window.addEventListener("resize", () => {
  if (showing < shown.length) fill(reach());
  const width = widest();
  if (width <= blockWidth) return;
  blockWidth = width;
  for (const entry of known.values()) {
    if (!entry.cut) continue;
    const text = blockText(entry.record.content);
    entry.block.textContent = text;
    entry.cut = text.length < entry.record.content.length;
  }
});

async function load() {
  const history = await invoke("get_history");
  known = new Map();
  items = history;
  render();
}

listen("clipboard-new", (event) => {
  items.unshift(event.payload);
  render();
});

searchEl.addEventListener("input", render);

document.getElementById("clear").addEventListener("click", async () => {
  await invoke("clear_history");
  known = new Map();
  items = [];
  render();
});

load();
