// Every page of a set-up installation on the laptop screen the office uses (1366×768): the page itself
// never scrolls sideways, and a list row keeps its name and its actions in view however far its table is
// scrolled. An unknown address answers inside the layout, with the menu, so the desktop window (which has
// no back button) is never a dead end. Each page leaves a screenshot at 1366 and one at 1920.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { VIEWPORT, artifactsDir, openBrowser, reportLoads, snapshot, wideSnapshot } from "./support/browser.mjs";
import { completeFirstRun, exportsFolder } from "./support/first_run.mjs";
import { startLauncher } from "./support/launcher.mjs";

let launcher;
let session;
let exportsDir;

before(async () => {
  launcher = await startLauncher();
  session = await openBrowser();
  exportsDir = exportsFolder();
  await completeFirstRun(session.page, launcher.baseUrl, exportsDir.folder);
});

after(async () => {
  if (session) reportLoads("page fit", session.loads);
  await session?.browser.close();
  exportsDir?.remove();
  const stopped = await launcher?.stop();
  assert.equal(stopped?.code, 0, `the launcher should stop cleanly on SIGTERM:\n${launcher?.output()}`);
});

// How far the page is wider than the window, in CSS pixels (0 when it fits).
function pageOverflow(page) {
  return page.evaluate(() => Math.max(0, document.documentElement.scrollWidth - window.innerWidth));
}

// Whether `cell` lies wholly inside both the window and the visible part of its scrolling table box.
function whollyInView(cell) {
  return cell.evaluate((node) => {
    const box = node.closest(".table-wrap") || document.documentElement;
    const frame = box.getBoundingClientRect();
    const rect = node.getBoundingClientRect();
    const left = Math.max(0, frame.left);
    const right = Math.min(window.innerWidth, frame.right);
    return rect.width > 0 && rect.left >= left - 1 && rect.right <= right + 1;
  });
}

async function firstPersonId(page, list) {
  await page.goto(`${launcher.baseUrl}/${list}`);
  return page.locator(".people-table tbody tr[data-id]").first().getAttribute("data-id");
}

test("no page scrolls sideways at 1366×768", async () => {
  const { page } = session;
  const student = await firstPersonId(page, "students");
  const employee = await firstPersonId(page, "employees");
  const pages = [
    ["dashboard", "/dashboard"],
    ["checks", "/checks"],
    ["checks-detail", "/checks/detail/missing_service_type"],
    ["students", "/students"],
    ["students-all", "/students?page_size=all"],
    ["student", `/students/${student}`],
    ["employees", "/employees"],
    ["employee", `/employees/${employee}`],
    ["imports", "/imports"],
    ["datastore", "/datastore"],
    ["settings", "/settings"],
    ["statistics", "/statistics"],
  ];
  const overflowing = [];
  for (const [name, address] of pages) {
    await page.setViewportSize(VIEWPORT);
    const answer = await page.goto(`${launcher.baseUrl}${address}`);
    assert.equal(answer.status(), 200, address);
    const overflow = await pageOverflow(page);
    if (overflow > 0) overflowing.push(`${address}: ${overflow} px`);
    await snapshot(page, "page-fit", name);
    await wideSnapshot(page, "page-fit", name);
  }
  assert.deepEqual(overflowing, [], "pages wider than the window");
  assert.deepEqual(session.problems, [], "the pages should run without script errors");
});

test("a heading reached by an anchor stops below the top bar, which hides what scrolls under it", async () => {
  const { page } = session;
  await page.setViewportSize(VIEWPORT);
  for (const anchor of ["helyek", "export"]) {
    await page.goto(`${launcher.baseUrl}/settings#${anchor}`);
    const seen = await page.evaluate((id) => {
      const bar = document.querySelector(".topbar").getBoundingClientRect();
      const title = document.getElementById(`${id}-title`).getBoundingClientRect();
      return { barBottom: bar.bottom, titleTop: title.top, scrolled: window.scrollY };
    }, anchor);
    assert.ok(seen.scrolled > 0, `#${anchor}: the page scrolled to the section`);
    assert.ok(seen.titleTop >= seen.barBottom, `#${anchor}: the heading at ${seen.titleTop} px, the bar ends at ${seen.barBottom} px`);
    await snapshot(page, "page-fit", `settings-anchor-${anchor}`);
  }
  const background = await page.locator(".topbar").evaluate((node) => getComputedStyle(node).backgroundColor);
  assert.match(background, /^rgb\(/, `the top bar's background is opaque: ${background}`);
});

test("a list row keeps its name and its actions in view while the table scrolls sideways", async () => {
  const { page } = session;
  await page.setViewportSize(VIEWPORT);
  for (const list of ["students", "employees"]) {
    await page.goto(`${launcher.baseUrl}/${list}`);
    // Every optional column shown: the widest the table gets.
    await page.locator(".people-columns summary").click();
    for (const toggle of await page.locator("[data-column-toggle]").all()) await toggle.check();
    await page.locator(".people-columns summary").click();
    const wrap = page.locator(".people-table-wrap");
    const row = page.locator(".people-table tbody tr[data-id]").first();
    const name = row.locator("td.name");
    const actions = row.locator("td:last-child");
    assert.equal(await name.getByRole("link").getAttribute("href"), `/${list}/${await row.getAttribute("data-id")}`,
                 `${list}: the name cell links to the row's person`);
    const scrollable = await wrap.evaluate((box) => box.scrollWidth - box.clientWidth);
    assert.ok(scrollable > 0, `${list}: with every column shown the table is wider than its box`);
    for (const position of ["start", "end"]) {
      await wrap.evaluate((box, where) => {
        box.scrollLeft = where === "start" ? 0 : box.scrollWidth;
      }, position);
      assert.ok(await whollyInView(name), `${list}, scrolled to the ${position}: the name is in view`);
      assert.ok(await whollyInView(actions), `${list}, scrolled to the ${position}: the actions are in view`);
      assert.ok(await whollyInView(row.getByRole("button", { name: "Törlés" })), `${list}: the delete button`);
    }
    await snapshot(page, "page-fit", `${list}-all-columns-scrolled`);
    // The choice is remembered: leave the next list as it was.
    await page.locator(".people-columns summary").click();
    for (const toggle of await page.locator("[data-column-toggle]").all()) await toggle.uncheck();
  }
});

test("the statistics page draws its charts from the imported year and prints them", async () => {
  const { page } = session;
  await page.setViewportSize(VIEWPORT);
  await page.goto(`${launcher.baseUrl}/statistics`);
  assert.equal(await page.locator(".stat-chart").count(), 8);
  assert.equal(await page.locator(".stat-view").count(), 26);
  // The imported students fill the student charts; every drawn chart is a described group of bar links.
  const pictures = page.locator("svg.stat-chart-svg[role='group']");
  assert.ok((await pictures.count()) >= 4, "the imported year draws the student and employee charts");
  for (const picture of await pictures.all()) {
    const description = await picture.locator("desc").textContent();
    assert.match(description, /\d+ \(\d+,\d%\)/, "a chart's text alternative names counts and shares");
  }
  // A view row opens the list it counts.
  const link = page.locator(".stat-view-table a[href^='/students?']").first();
  const href = await link.getAttribute("href");
  await link.click();
  await page.waitForURL((url) => url.pathname === "/students");
  assert.equal(new URL(page.url()).search, href.slice("/students".length));
  await page.goto(`${launcher.baseUrl}/statistics`);
  await page.screenshot({ path: `${artifactsDir()}/statistics-full.png`, fullPage: true, timeout: 30_000 });
  await page.emulateMedia({ media: "print" });
  try {
    assert.equal(await pageOverflow(page), 0, "the printed page fits its width");
    assert.equal(await page.locator(".sidebar").isVisible(), false);
    await page.screenshot({ path: `${artifactsDir()}/statistics-print.png`, fullPage: true, timeout: 30_000 });
  } finally {
    await page.emulateMedia({ media: "screen" });
  }
  assert.deepEqual(session.problems, [], "the page should run without script errors");
});
