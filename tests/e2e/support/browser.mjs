// Debian's chromium driven through playwright-core (no browser of playwright's own), at the size of the
// laptop screen the pages are laid out for. Screenshots go to DORVAS_E2E_ARTIFACTS.

import { mkdirSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

export const VIEWPORT = { width: 1366, height: 768 };
const CHROMIUM = process.env.DORVAS_CHROMIUM || "/usr/bin/chromium";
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

export async function openBrowser() {
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
  const context = await browser.newContext({ viewport: VIEWPORT, locale: "hu-HU" });
  const page = await context.newPage();
  page.setDefaultTimeout(10_000);
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
  return { browser, page, problems };
}

// Saves a screenshot of the visible window as <artifacts>/<prefix>-<name>.png.
export async function snapshot(page, prefix, name) {
  const file = path.join(artifactsDir(), `${prefix}-${name}.png`);
  await page.screenshot({ path: file });
  return file;
}
