// A list longer than one screen with every row on one page ("Összes"): the first screen comes with the
// page, the later rows are put in by the page script after the load, all at once, in bodies of rows that the
// browser lays out only while they are in view. When they are all in, the list is the server's whole list in
// its order (in either direction of a sorted column), a late row's cells stand under their headings, the
// browser's find-in-page finds a person far down the list, the header row stays in view while the list
// scrolls, an optional column the user shows holds every student's own text on every row (ticked after the
// fill, while the later rows are still in their template, or stored from before), a late row's actions work
// like the first one's, and on the laptop screen the table's last column can be scrolled into view although
// long names make the table wider than the window.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { VIEWPORT, openBrowser, reportLoads, snapshot } from "./support/browser.mjs";
import { completeFirstRun, exportsFolder } from "./support/first_run.mjs";
import { startLauncher } from "./support/launcher.mjs";

// Several screens more than the first one, in more than one body of later rows.
const STUDENTS = 187;
// The rows that come with the page (kPeopleFirstScreenRows, people_list_rows.h).
const FIRST_SCREEN = 40;

let launcher;
let session;
let exportsDir;

before(async () => {
  launcher = await startLauncher();
  session = await openBrowser();
  exportsDir = exportsFolder();
  session.page.setDefaultTimeout(60_000);
  await completeFirstRun(session.page, launcher.baseUrl, exportsDir.folder, { students: STUDENTS });
});

after(async () => {
  if (session) reportLoads("student list fill", session.loads);
  await session?.browser.close();
  exportsDir?.remove();
  const stopped = await launcher?.stop();
  assert.equal(stopped?.code, 0, `the launcher should stop cleanly on SIGTERM:\n${launcher?.output()}`);
});

const rowNames = (page) =>
  page.locator(".people-table tbody tr[data-id]").evaluateAll((rows) => rows.map((row) => row.querySelector("td.name a").textContent));

async function openWholeList(page) {
  await page.goto(`${launcher.baseUrl}/students?page_size=all`);
  await page.locator(".people-table[data-rows-complete]").waitFor();
}

test("the whole list arrives after the first screen, in the order of the paged list", async () => {
  const { page } = session;
  await page.setViewportSize(VIEWPORT);
  const paged = [];
  for (const number of [1, 2]) {
    await page.goto(`${launcher.baseUrl}/students?page_size=100&page=${number}`);
    await page.locator(".people-table[data-rows-complete]").waitFor();
    paged.push(...(await rowNames(page)));
  }
  assert.equal(paged.length, STUDENTS);
  await openWholeList(page);
  assert.deepEqual(await rowNames(page), paged);
  assert.equal(await page.locator("template[data-people-rows]").count(), 0, "the later rows have been put in");
  // The rows after the first screen come in bodies of a hundred; only the table's last row goes without a rule.
  const bodies = await page.locator(".people-table tbody").evaluateAll((all) =>
    all.map((body) => ({ rows: body.rows.length,
                         rule: getComputedStyle(body.rows[body.rows.length - 1].cells[0]).borderBottomWidth })));
  const later = STUDENTS - FIRST_SCREEN;
  assert.deepEqual(bodies.map((body) => body.rows),
                   [FIRST_SCREEN, ...Array.from({ length: Math.ceil(later / 100) }, (_, i) => Math.min(100, later - 100 * i))]);
  assert.deepEqual(bodies.map((body) => body.rule), [...bodies.slice(1).map(() => "1px"), "0px"]);
  // The late rows share the columns of the first screen: every cell of the last row stands under its heading.
  const misplaced = await page.locator(".people-table").evaluate((table) => {
    const shown = (cell) => getComputedStyle(cell).display !== "none";
    const headings = [...table.tHead.rows[0].cells].filter(shown);
    const body = table.tBodies[table.tBodies.length - 1];
    const cells = [...body.rows[body.rows.length - 1].cells].filter(shown);
    body.rows[body.rows.length - 1].scrollIntoView();
    if (cells.length !== headings.length) return [`${cells.length} cells under ${headings.length} headings`];
    return headings.flatMap((heading, i) => {
      const [a, b] = [heading.getBoundingClientRect(), cells[i].getBoundingClientRect()];
      return Math.abs(a.left - b.left) > 1 || Math.abs(a.width - b.width) > 1 ? [heading.textContent.trim()] : [];
    });
  });
  assert.deepEqual(misplaced, [], "the last row's cells stand under their headings");
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth), 0);
  await page.locator(".people-table-wrap").evaluate((box) => { box.scrollTop = box.scrollHeight; });
  await snapshot(page, "student-list-fill", "scrolled-to-the-end");
  assert.deepEqual(session.problems, [], "the page should run without script errors");
});

// The late bodies are left out of layout while out of view, yet their rows are text in the page: the
// browser's search finds a person in one of them, and the keyboard goes on into them. While the list
// scrolls, its header row stays at the top of the box.
test("find-in-page finds a person far down the list, Tab reaches the late rows, the header row stays in view", async () => {
  const { page } = session;
  await page.setViewportSize(VIEWPORT);
  await openWholeList(page);
  const names = await rowNames(page);
  const wanted = names[names.length - 2];
  const found = await page.evaluate((name) => {
    const row = [...document.querySelectorAll(".people-table tbody tr[data-id]")].find((r) => r.querySelector("td.name a").textContent === name);
    const skipped = !row.checkVisibility({ contentVisibilityAuto: true });
    window.getSelection().removeAllRanges();
    const hit = window.find(name, true, false, true, false, false, false);
    const selected = window.getSelection().anchorNode?.parentElement?.closest("tr[data-id]");
    return { skipped, hit, row: selected?.querySelector("td.name a").textContent };
  }, wanted);
  assert.deepEqual(found, { skipped: true, hit: true, row: wanted }, "a row out of view, found by the search");
  // The keyboard reaches the rows out of view as well: from the last row of a body, Tab goes on to the name
  // of the first row of the next one.
  const bodyRows = await page.locator(".people-table tbody").evaluateAll((all) => all.map((body) => body.rows.length));
  const lastOfBody = bodyRows[0] + bodyRows[1] - 1;
  const rows = page.locator(".people-table tbody tr[data-id]");
  await rows.nth(lastOfBody).getByRole("button", { name: "Törlés" }).focus();
  await page.keyboard.press("Tab");
  const focused = await page.evaluate(() => ({ link: document.activeElement.matches("td.name a"),
                                               row: document.activeElement.closest("tr[data-id]")?.querySelector("td.name a").textContent,
                                               back: new URLSearchParams(document.activeElement.search).get("return_to") }));
  // The focused link leads to her page with the way back to this list.
  assert.deepEqual(focused, { link: true, row: names[lastOfBody + 1], back: "/students?page_size=all" },
                   "Tab goes on into the next body");

  const wrap = page.locator(".people-table-wrap");
  for (const rows of [60, 150]) {
    const seen = await wrap.evaluate(async (box, n) => {
      const row = box.querySelectorAll("tbody tr[data-id]")[n];
      const frame = box.getBoundingClientRect();
      const headerHeight = box.querySelector("thead").getBoundingClientRect().height;
      // The bodies on the way take their drawn heights as they come into view: settle over a few frames.
      for (let step = 0; step < 4; step++) {
        box.scrollTop += row.getBoundingClientRect().top - frame.top - headerHeight;
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      }
      const header = box.querySelector("thead th[data-field='full_name']").getBoundingClientRect();
      const under = document.elementFromPoint(header.left + 4, header.bottom + 6)?.closest("tr[data-id]");
      return { top: Math.round(header.top - frame.top), under: under?.dataset.id, expected: row.dataset.id };
    }, rows);
    assert.equal(seen.top, 0, `scrolled to row ${rows}: the header row is at the top of the box`);
    assert.equal(seen.under, seen.expected, `scrolled to row ${rows}: that row follows right under the header`);
  }
  assert.deepEqual(session.problems, [], "the page should run without script errors");
});

test("a sorted column orders the whole list, both ways, late rows included", async () => {
  const { page } = session;
  await openWholeList(page);
  const ascending = await rowNames(page);
  const heading = page.locator('.people-table thead th[data-field="full_name"]');
  assert.equal(await heading.getAttribute("aria-sort"), "ascending");
  await heading.getByRole("link").click();
  await page.waitForURL(/dir=desc/);
  await page.locator(".people-table[data-rows-complete]").waitFor();
  assert.equal(await heading.getAttribute("aria-sort"), "descending");
  assert.deepEqual(await rowNames(page), [...ascending].reverse(), "the names the other way round");
  await page.locator('.people-table thead th[data-field="education_id"]').getByRole("link").click();
  await page.waitForURL(/sort=education_id/);
  await page.locator(".people-table[data-rows-complete]").waitFor();
  // The cells' text as the page holds it: a row out of view is not laid out, so it has no rendered text.
  const ids = await page.locator(".people-table tbody tr[data-id] td:first-child").allTextContents();
  assert.equal(ids.length, STUDENTS);
  assert.deepEqual(ids, [...ids].sort(), "the education identifiers in order");
  assert.deepEqual(session.problems, [], "the page should run without script errors");
});

// The table scrolls sideways inside its box, which ends inside the window: its last columns are reached by
// scrolling the box, and scrolled to its end they are wholly in view.
test("on the laptop screen the whole list's last column can be scrolled into view", async () => {
  const { page } = session;
  await page.setViewportSize(VIEWPORT);
  await openWholeList(page);
  const wrap = page.locator(".people-table-wrap");
  const box = await wrap.evaluate((node) => {
    const frame = node.getBoundingClientRect();
    return { right: frame.right, bottom: frame.bottom, scrollable: node.scrollWidth - node.clientWidth };
  });
  assert.ok(box.right <= VIEWPORT.width, `the table's box ends at ${box.right} px, inside the window`);
  assert.ok(box.bottom <= VIEWPORT.height, `the box (and its scroll bar) ends at ${box.bottom} px, inside the window`);
  assert.ok(box.scrollable > 0, "long names and a dozen columns make the table wider than its box");
  await wrap.evaluate((node) => { node.scrollLeft = node.scrollWidth; });
  for (const selector of ["thead th.num", 'thead th[data-field="relationship_start_date"]', "thead th[data-field='is_sni']"]) {
    const inView = await page.locator(`.people-table ${selector}`).evaluate((cell) => {
      const frame = cell.closest(".people-table-wrap").getBoundingClientRect();
      const rect = cell.getBoundingClientRect();
      return rect.width > 0 && rect.left >= frame.left - 1 && rect.right <= Math.min(frame.right, window.innerWidth) + 1;
    });
    assert.ok(inView, `${selector} is in view with the table scrolled to its end`);
  }
  await snapshot(page, "student-list-fill", "scrolled-to-the-last-column");
});

// The rows as the page holds them, for the page itself: the fields of the shown headings, and each row's
// name with its cells' texts. Put into the page before its scripts, where it also keeps what the rows held
// at the moment the page script marked them complete, and, when the test has asked for it, ticks a column as
// soon as the page script has set up the columns, while the later rows are still in their template.
function watchRows() {
  window.dorvasRows = () => {
    const table = document.querySelector(".people-table");
    return {
      headings: [...table.tHead.rows[0].cells].filter((cell) => !cell.hidden).map((cell) => cell.dataset.field ?? cell.dataset.column),
      rows: [...table.querySelectorAll("tbody tr[data-id]")].map((row) => ({
        name: row.querySelector("td.name a").textContent, cells: [...row.cells].map((cell) => cell.textContent) })),
    };
  };
  document.addEventListener("DOMContentLoaded", () => {
    const table = document.querySelector(".people-table");
    if (!table) return;
    new MutationObserver(() => {
      if ("rowsComplete" in table.dataset) window.dorvasRowsAtComplete ??= window.dorvasRows();
    }).observe(table, { attributes: true, attributeFilter: ["data-rows-complete"] });
    const tick = sessionStorage.getItem("dorvas.test.tick");
    if (!tick) return;
    sessionStorage.removeItem("dorvas.test.tick");
    window.dorvasTickedBeforeFill = Boolean(document.querySelector("template[data-people-rows]"));
    document.querySelector(`[data-column-toggle="${tick}"]`).click();
  });
}

// The guest column of generated students: "Igen" for the student numbered n (her name's last word) when n is
// a multiple of 11 (writeLargeStudentExport).
const GUEST = "guest_student";
const guestText = (name) => (Number(name.split(" ").pop()) % 11 === 0 ? "Igen" : "Nem");

// The rows whose cells do not stand one under each shown heading, or whose guest cell (when the column is
// shown) is not the student's own, by name; none for rows as they should be.
function misfits({ headings, rows }) {
  const place = headings.indexOf(GUEST);
  return rows.flatMap(({ name, cells }) =>
    cells.length !== headings.length ? [`${name}: ${cells.length} cells under ${headings.length} headings`]
      : place >= 0 && cells[place] !== guestText(name) ? [`${name}: ${JSON.stringify(cells[place])}`] : []);
}

test("a shown optional column is shown on every row, also when ticked before the late rows are in or stored, and a late row's delete asks naming her", async () => {
  const { page } = session;
  await page.addInitScript(watchRows);
  await openWholeList(page);
  const toggle = page.locator(`[data-column-toggle="${GUEST}"]`);
  await page.locator(".people-columns summary").click();
  const served = await page.locator("style[data-people-columns]").textContent();
  await toggle.check();
  await page.locator(".people-columns summary").click();
  // Ticked after the later rows went in: every row shows its student's own text, the last one too.
  const ticked = await page.evaluate(() => window.dorvasRows());
  assert.ok(ticked.headings.includes(GUEST), "the heading is shown");
  assert.ok(ticked.rows.some(({ name }) => guestText(name) === "Igen"), "a guest student among the rows");
  assert.deepEqual(misfits(ticked), [], "the ticked column on every row");
  // The choice is remembered: on the next load the rows have the column when they are marked complete.
  await openWholeList(page);
  const stored = await page.evaluate(() => window.dorvasRowsAtComplete);
  assert.equal(stored.rows.length, STUDENTS);
  assert.ok(stored.headings.includes(GUEST), "the stored column is shown");
  assert.deepEqual(misfits(stored), [], "the stored column on every row as the rows are complete");
  // A cell is shown when the browser draws it, wherever its row is: the late rows are laid out only in view.
  const column = () => page.evaluate((name) => {
    const table = document.querySelector(".people-table");
    const header = table.querySelector(`thead th[data-field="${name}"]`);
    const rows = [...table.querySelectorAll("tbody tr[data-id]")];
    const hidden = (cell) => getComputedStyle(cell).display === "none";
    const last = rows[rows.length - 1];
    last.scrollIntoView();
    const place = [...table.tHead.rows[0].cells].slice(0, header.cellIndex).filter((cell) => !cell.hidden).length;
    const [a, b] = [header.getBoundingClientRect(), last.cells[place].getBoundingClientRect()];
    return { header: hidden(header), hiddenCells: rows.filter((row) => [...row.cells].some(hidden)).length,
             underHeading: hidden(header) ? null : Math.abs(a.left - b.left) <= 1 && Math.abs(a.width - b.width) <= 1 };
  }, GUEST);
  assert.deepEqual(await column(), { header: false, hiddenCells: 0, underHeading: true }, "the column on every row");
  const findGuest = await page.evaluate(() => {
    const rows = [...document.querySelectorAll(".people-table tbody tr[data-id]")];
    window.getSelection().removeAllRanges();
    return { hit: window.find("Igen", false, true, false, false, false, false),
             row: window.getSelection().anchorNode?.parentElement?.closest("tr[data-id]") === rows.findLast((row) => row.textContent.includes("Igen")) };
  });
  assert.deepEqual(findGuest, { hit: true, row: true }, "find-in-page finds the shown text in the last row holding it");
  await page.locator(".people-columns summary").click();
  await toggle.uncheck();
  await page.locator(".people-columns summary").click();
  const unticked = await page.evaluate(() => window.dorvasRows());
  assert.ok(!unticked.headings.includes(GUEST), "the heading is hidden again");
  assert.deepEqual(misfits(unticked), [], "no row keeps a cell of the hidden column");
  assert.deepEqual(await column(), { header: true, hiddenCells: 0, underHeading: null }, "the column hidden again");
  // Back to the columns shown by default: the page script's column style is the one the server wrote.
  assert.equal(await page.locator("style[data-people-columns]").textContent(), served, "the server's column style");
  // Ticked while the later rows are still in their template: they come in with the column.
  await page.evaluate((field) => sessionStorage.setItem("dorvas.test.tick", field), GUEST);
  await openWholeList(page);
  assert.equal(await page.evaluate(() => window.dorvasTickedBeforeFill), true, "ticked before the later rows were in");
  assert.deepEqual(misfits(await page.evaluate(() => window.dorvasRows())), [], "the column ticked early on every row");
  await page.locator(".people-columns summary").click();
  await toggle.uncheck();
  await page.locator(".people-columns summary").click();
  assert.deepEqual(session.problems, [], "the page should run without script errors");

  const last = page.locator(".people-table tbody tr[data-id]").last();
  const name = await last.locator("td.name a").textContent();
  await last.scrollIntoViewIfNeeded();
  await last.getByRole("button", { name: "Törlés" }).click();
  const ask = page.getByRole("dialog", { name: "Tanuló törlése" });
  await ask.getByText(`Biztosan törli: \u2068${name}\u2069?`, { exact: false }).waitFor();
  await ask.getByRole("button", { name: "Mégse" }).click();
  await ask.waitFor({ state: "hidden" });
  await last.getByRole("button", { name: "Gyors nézet" }).click();
  const quick = page.locator("[data-person-dialog]");
  await quick.getByRole("heading", { name }).first().waitFor();
  await quick.locator("[data-dialog-close]").click();
  await openWholeList(page);
  assert.equal(await page.locator(".people-table tbody tr[data-id]").count(), STUDENTS, "nobody was deleted");
});
