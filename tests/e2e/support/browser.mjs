// Debian's chromium driven through playwright-core (no browser of playwright's own), at the size of the
// laptop screen the pages are laid out for. Screenshots go to DORVAS_E2E_ARTIFACTS.
//
// The browser is Debian's headless shell build of chromium (package chromium-headless-shell), the one
// playwright itself runs headless tests in: the full browser's headless mode starts the whole desktop
// browser behind it and costs about three times the processor time to start and twice to draw a page, and
// the files of the suite run side by side on the same cores.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

export const VIEWPORT = { width: 1366, height: 768 };
export const WIDE_VIEWPORT = { width: 1920, height: 1080 };
const CHROMIUM = process.env.DORVAS_CHROMIUM || "/usr/bin/chromium-headless-shell";
const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export function artifactsDir() {
  const dir = process.env.DORVAS_E2E_ARTIFACTS || path.resolve("artifacts");
  mkdirSync(dir, { recursive: true });
  return dir;
}

// `bypassCSP` lets a test add a script of its own to the pages (the pages allow only their own scripts).
export async function openBrowser({ bypassCSP = false } = {}) {
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
  const context = await browser.newContext({ viewport: VIEWPORT, locale: "hu-HU", bypassCSP });
  const page = await context.newPage();
  page.setDefaultTimeout(10_000);
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
  // Every finished page load, as the browser's navigation timing measured it (request start to load end).
  const loads = [];
  page.on("load", () => {
    page
      .evaluate(() => {
        const entry = performance.getEntriesByType("navigation")[0];
        return entry ? { url: location.pathname + location.search, ms: entry.loadEventEnd - entry.startTime } : null;
      })
      .then((load) => load && load.ms > 0 && loads.push(load))
      .catch(() => {}); // the page went on to the next address before it could be asked
  });
  return { browser, page, problems, loads };
}

// Prints the number of page loads and the slowest of them, for the run's log.
export function reportLoads(label, loads) {
  if (loads.length === 0) return;
  const slowest = loads.reduce((a, b) => (b.ms > a.ms ? b : a));
  console.log(`${label}: ${loads.length} page loads, slowest ${slowest.ms.toFixed(1)} ms (${slowest.url})`);
}

// Saves a screenshot of the visible window as <artifacts>/<prefix>-<name>.png. Headless chromium may take
// seconds to draw the first frame of a new browser on a busy machine, longer than a page step may take.
const SCREENSHOT_TIMEOUT_MS = 30_000;
export async function snapshot(page, prefix, name) {
  const file = path.join(artifactsDir(), `${prefix}-${name}.png`);
  await page.screenshot({ path: file, timeout: SCREENSHOT_TIMEOUT_MS });
  return file;
}

// The same page on a large screen: <prefix>-<name>-1920.png, then back to the laptop size.
export async function wideSnapshot(page, prefix, name) {
  await page.setViewportSize(WIDE_VIEWPORT);
  try {
    return await snapshot(page, prefix, `${name}-1920`);
  } finally {
    await page.setViewportSize(VIEWPORT);
  }
}

// The number of pages of a PDF chromium printed: its page tree's /Count.
export function pdfPageCount(bytes) {
  const text = bytes.toString("latin1");
  const counts = [...text.matchAll(/\/Type\s*\/Pages\b[^>]*?\/Count\s+(\d+)|\/Count\s+(\d+)[^>]*?\/Type\s*\/Pages\b/g)];
  assert.ok(counts.length > 0, "the PDF has a page tree");
  return Math.max(...counts.map((match) => Number(match[1] ?? match[2])));
}
