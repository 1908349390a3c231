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

function render() {
  const query = searchEl.value.toLowerCase();
  listEl.replaceChildren();

  const visible = items.filter((item) =>
    item.content.toLowerCase().includes(query)
  );
  emptyEl.style.display = visible.length ? "none" : "block";

  for (const item of visible) {
    const li = document.createElement("li");
    li.className = "entry";

    const tag = document.createElement("span");
    tag.className = `tag tag-${item.category}`;
    tag.textContent = label(item.category);

    const content = document.createElement("div");
    content.className = "content";
    content.textContent = item.content;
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

    listEl.append(li);
  }
}

async function load() {
  items = await invoke("get_history");
  render();
}

listen("clipboard-new", (event) => {
  items.unshift(event.payload);
  render();
});

searchEl.addEventListener("input", render);

document.getElementById("clear").addEventListener("click", async () => {
  await invoke("clear_history");
  items = [];
  render();
});

load();
