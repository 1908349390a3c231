// Serves the page files from src/ on 127.0.0.1 and opens the page in Debian's
// Chromium with the bridge stand-in injected before the page's script.
import { createServer } from "node:http";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const pageDir = path.resolve(here, "../../src");
const standinPath = path.join(here, "bridge_standin.js");

export const PAGE_FILES = {
  "/index.html": "text/html; charset=utf-8",
  "/main.js": "text/javascript; charset=utf-8",
  "/styles.css": "text/css; charset=utf-8",
};

const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--headless",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
  "--disable-quic",
  "--disable-sync",
];

export function startServer() {
  const requests = [];
  const server = createServer(async (req, res) => {
    const { pathname } = new URL(req.url, "http://127.0.0.1");
    requests.push(pathname);
    const type = PAGE_FILES[pathname];
    if (!type) {
      res.writeHead(404).end();
      return;
    }
    const body = await readFile(path.join(pageDir, pathname.slice(1)));
    res.writeHead(200, { "content-type": type, "cache-control": "no-store" }).end(body);
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({
        origin: `http://127.0.0.1:${port}`,
        requests,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

// One browser with a fresh profile and the page server; close() removes both.
export async function startBrowser() {
  const server = await startServer();
  const profile = await mkdtemp(path.join(tmpdir(), "qs-page-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 440, height: 640 },
  });
  for (const page of context.pages()) await page.close();

  return {
    server,
    context,
    // Opens the page with the stand-in answering get_history from `history`.
    // With `clock`, timers are faked and stand still: the test moves time on.
    async openPage({ history = [], clock = false, beforeLoad } = {}) {
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (error) => errors.push(error));
      if (clock) await page.clock.install({ time: new Date("2025-01-01T00:00:00Z") });
      await page.addInitScript({
        content: `window.__STANDIN_HISTORY__ = ${JSON.stringify(history)};`,
      });
      await page.addInitScript({ path: standinPath });
      if (beforeLoad) await beforeLoad(page);
      await page.goto(`${server.origin}/index.html`);
      if (clock) await page.clock.pauseAt(new Date("2025-01-02T00:00:00Z"));
      page.errors = errors;
      return page;
    },
    async close() {
      await context.close();
      await server.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

export function record(content, category = "text", cleaned = null, id = 1) {
  return { id, content, category, cleaned, timestamp: 1700000000 + id };
}

// Texts of the entries as the page shows them, top to bottom.
export function entryTexts(page) {
  return page.locator("#list .entry .content").allTextContents();
}

export function calls(page) {
  return page.evaluate(() => window.__standin.calls);
}
