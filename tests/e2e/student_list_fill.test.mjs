// A list longer than one screen with every row on one page ("Összes"): the first screen comes with the
// page, the later rows are put in by the page script after the load. When they are all in, the list is
// the server's whole list in its order, the optional columns the user has shown are shown on the late
// rows too, and a late row's actions work like the first one's.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { VIEWPORT, openBrowser, reportLoads, snapshot } from "./support/browser.mjs";
import { completeFirstRun, exportsFolder } from "./support/first_run.mjs";
import { startLauncher } from "./support/launcher.mjs";

// More than the first screen and two blocks of later rows, the last one not full.
const STUDENTS = 187;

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
  page.locator(".people-table tbody tr[data-id]").evaluateAll((rows) => rows.map((row) => row.dataset.name));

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
  assert.equal(await page.locator("script[data-people-rows]").count(), 0, "every block has been put in");
  await page.getByText(`1–${STUDENTS} / ${STUDENTS} tanuló`).first().waitFor();
  // The rows of a block are ruled like the others; only the table's last row goes without a rule.
  const rules = await page.locator(".people-table tbody").evaluateAll((bodies) =>
    bodies.map((body) => getComputedStyle(body.rows[body.rows.length - 1].cells[0]).borderBottomWidth));
  assert.ok(rules.length > 2, "the later rows arrive in bodies of their own");
  assert.deepEqual(rules.slice(0, -1), rules.slice(0, -1).map(() => "1px"));
  assert.equal(rules.at(-1), "0px");
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth), 0);
  await page.locator(".people-table-wrap").evaluate((box) => { box.scrollTop = box.scrollHeight; });
  await snapshot(page, "student-list-fill", "scrolled-to-the-end");
  assert.deepEqual(session.problems, [], "the page should run without script errors");
});

test("a shown optional column is shown on the late rows, and a late row's delete asks naming her", async () => {
  const { page } = session;
  await openWholeList(page);
  const toggle = page.locator("[data-column-toggle]").first();
  const field = await toggle.getAttribute("data-column-toggle");
  await page.locator(".people-columns summary").click();
  await toggle.check();
  await page.locator(".people-columns summary").click();
  // The choice is remembered: on the next load the rows put in after it show the column as well.
  await openWholeList(page);
  const column = () => page.evaluate((name) => {
    const table = document.querySelector(".people-table");
    const header = table.querySelector(`thead th[data-field="${name}"]`);
    const rows = [...table.querySelectorAll("tbody tr[data-id]")];
    return { header: header.hidden, hiddenCells: rows.filter((row) => row.cells[header.cellIndex].hidden).length };
  }, field);
  assert.deepEqual(await column(), { header: false, hiddenCells: 0 }, `the column ${field} on every row`);
  await page.locator(".people-columns summary").click();
  await toggle.uncheck();
  await page.locator(".people-columns summary").click();
  assert.deepEqual(await column(), { header: true, hiddenCells: STUDENTS }, `the column ${field} hidden again`);

  const last = page.locator(".people-table tbody tr[data-id]").last();
  const name = await last.getAttribute("data-name");
  await last.scrollIntoViewIfNeeded();
  await last.getByRole("button", { name: "Törlés" }).click();
  const ask = page.getByRole("dialog", { name: "Tanuló törlése" });
  await ask.getByText(`Biztosan törli: ${name}?`, { exact: false }).waitFor();
  await ask.getByRole("button", { name: "Mégse" }).click();
  await ask.waitFor({ state: "hidden" });
  await last.getByRole("button", { name: "Gyors nézet" }).click();
  const quick = page.locator("[data-person-dialog]");
  await quick.getByRole("heading", { name }).first().waitFor();
  await quick.locator("[data-dialog-close]").click();
  await openWholeList(page);
  assert.equal(await page.locator(".people-table tbody tr[data-id]").count(), STUDENTS, "nobody was deleted");
});
