// The timetable checks, preparation and target pages and the project tools of every timetable page, on a
// finished school with a whole timetable: a review mark moves an issue to its own tab and back, the
// target edit dialog opens filled from its row, the new-timetable dialog saves the chosen start mode, the
// statistics and a card's problems are reached by their links, and the reset asks in the page before it
// clears the project. Each step leaves a screenshot at 1366×768.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { openBrowser, reportLoads, snapshot } from "./support/browser.mjs";
import { logIn } from "./support/first_run.mjs";
import { startLauncher } from "./support/launcher.mjs";

const SHOT = "timetable-checks";
let launcher;
let session;

before(async () => {
  launcher = await startLauncher({ school: { size: "medium" } });
  session = await openBrowser();
  await session.page.goto(`${launcher.baseUrl}/startup`);
  await session.page.waitForURL(/\/login$/);
  await logIn(session.page);
});

after(async () => {
  if (session) reportLoads("timetable checks", session.loads);
  await session?.browser.close();
  const stopped = await launcher?.stop();
  assert.equal(stopped?.code, 0, `the launcher should stop cleanly on SIGTERM:\n${launcher?.output()}`);
});

function tabLabels(page) {
  return page.locator("[data-conflict-tab]").allTextContents();
}

test("a review mark moves the issue to the reviewed tab and back", async () => {
  const { page } = session;
  await page.goto(`${launcher.baseUrl}/timetable/conflicts`);
  await page.getByRole("heading", { name: "Órarendi ellenőrzések" }).waitFor();
  const before = await tabLabels(page);
  assert.match(before[0], /^Mind \(\d+\)$/);
  assert.ok(!before.some((label) => label.startsWith("Ellenőrzött elemek")), before.join(" | "));
  await snapshot(page, SHOT, "checks");

  const first = page.locator("[data-issue-id]").filter({ has: page.getByRole("button", { name: "Ellenőrizve" }) }).first();
  const issueId = await first.getAttribute("data-issue-id");
  await first.getByRole("button", { name: "Ellenőrizve" }).click();
  await page.waitForURL(/\/timetable\/conflicts$/);
  const after = await tabLabels(page);
  assert.equal(after.at(-1), "Ellenőrzött elemek (1)");
  const total = (labels) => Number(/\((\d+)\)/.exec(labels[0])[1]);
  assert.equal(total(after), total(before) - 1);
  assert.equal(await page.locator(`[data-issue-id="${issueId}"]`).count(), 0);

  await page.locator('[data-conflict-tab="reviewed"]').click();
  await page.waitForURL(/reviewed=1#conflict-type-filter$/);
  const reviewed = page.locator(`[data-issue-id="${issueId}"]`);
  await reviewed.waitFor();
  await snapshot(page, SHOT, "checks-reviewed");
  await reviewed.getByRole("button", { name: "Visszaállítás aktívra" }).click();
  await page.waitForURL(/reviewed=1/);
  await page.locator("[data-conflicts-empty]").waitFor();
  assert.equal((await tabLabels(page)).at(-1), "Ellenőrzött elemek (0)");
  assert.deepEqual(session.problems, []);
});

test("the preparation page lists the checklist and the sources", async () => {
  const { page } = session;
  await page.goto(`${launcher.baseUrl}/timetable/preparation`);
  await page.getByRole("heading", { name: "Órarendi adatforrások" }).waitFor();
  assert.deepEqual(await page.locator(".timetable-checklist-title").allTextContents(), [
    "Törzsadatok",
    "Tantárgyfelosztás",
    "Órakártyák",
    "Exportkész állapot",
  ]);
  assert.ok((await page.locator("[data-source-key]").count()) >= 5);
  await snapshot(page, SHOT, "preparation");
  assert.deepEqual(session.problems, []);
});

test("the target edit dialog opens filled from its row", async () => {
  const { page } = session;
  // The page is reached from the timetable's own navigation.
  await page.goto(`${launcher.baseUrl}/timetable/preparation`);
  await page.getByRole("navigation", { name: "Órarend" }).getByRole("link", { name: "Csoporttérkép" }).click();
  await page.waitForURL(/\/timetable\/targets$/);
  await page.getByRole("heading", { name: "Minden órarendi cél" }).waitFor();
  await snapshot(page, SHOT, "targets");
  const row = page.locator(".timetable-target-table tbody tr").nth(1);
  const name = (await row.locator("td").first().textContent()).trim();
  await row.getByRole("button", { name: "Szerkesztés" }).click();
  const dialog = page.locator("#timetable-target-dialog");
  await dialog.waitFor({ state: "visible" });
  assert.equal((await dialog.locator("[data-target-dialog-title]").textContent()).trim(), name);
  const targetId = await row.getAttribute("data-target-id");
  assert.match(await dialog.locator("[data-target-form]").getAttribute("action"), new RegExp(`/timetable/targets/${targetId}$`));
  assert.equal(await dialog.locator('input[name="is_active"]').isChecked(), true);
  await snapshot(page, SHOT, "targets-edit");
  await dialog.locator('select[name="target_category"]').selectOption("szakkor");
  await dialog.getByRole("button", { name: "Mentés" }).click();
  await page.waitForURL(/\/timetable\/targets$/);
  assert.equal((await page.locator("[data-targets-message]").textContent()).trim(), "Órarendi cél frissítve.");
  assert.equal(await page.locator("[data-targets-message]").getAttribute("data-timetable-notice"), "success");
  // Opened again, the page keeps the category and says it was set by hand; the confirmation was shown once.
  await page.goto(`${launcher.baseUrl}/timetable/targets`);
  assert.equal(await page.locator("[data-targets-message]").count(), 0);
  const edited = page.locator(`.timetable-target-table tr[data-target-id="${targetId}"]`);
  assert.equal((await edited.locator('[data-origin="category"]').textContent()).trim(), "kézzel beállítva");
  assert.match(await edited.locator("td").nth(2).textContent(), /^Szakkör/);
  assert.deepEqual(session.problems, []);
});

test("the new-timetable dialog saves the start mode it offers", async () => {
  const { page } = session;
  await page.goto(`${launcher.baseUrl}/timetable/conflicts`);
  await page.getByRole("button", { name: "Új órarend" }).click();
  const dialog = page.locator("#timetable-new-dialog");
  await dialog.waitFor({ state: "visible" });
  assert.equal(await dialog.locator('input[value="manual_empty"]').isChecked(), true);
  const saved = page.waitForResponse((response) => response.url().endsWith("/timetable/start-mode"));
  await dialog.getByText("Meglévő órarendből").click();
  const answer = await saved;
  assert.equal(answer.status(), 200);
  assert.deepEqual(await answer.json(), { status: "ok", mode: "existing_export" });
  await snapshot(page, SHOT, "new-timetable");
  await dialog.getByRole("button", { name: "Mégse" }).click();
  await dialog.waitFor({ state: "hidden" });

  await page.locator(".timetable-project-switcher > summary").click();
  await page.locator(".timetable-project-list").waitFor();
  await snapshot(page, SHOT, "switcher");
  assert.deepEqual(session.problems, []);
});

test("the statistics are reached from the dashboard and from a people list", async () => {
  const { page } = session;
  for (const from of ["/dashboard", "/students"]) {
    await page.goto(`${launcher.baseUrl}${from}`);
    await page.getByRole("link", { name: "Kimutatások", exact: true }).click();
    await page.waitForURL(/\/statistics$/);
    await page.getByRole("heading", { level: 1, name: "Kimutatások" }).waitFor();
  }
  assert.deepEqual(session.problems, []);
});

test("a card's problem badge opens its problems, and their review returns to the cards", async () => {
  const { page } = session;
  await page.goto(`${launcher.baseUrl}/timetable/cards?status=conflict`);
  const badge = page.locator("a.badge-danger").first();
  const cardId = /card_id=(\d+)/.exec(await badge.getAttribute("href"))[1];
  await badge.click();
  await page.waitForURL(new RegExp(`/timetable/conflicts\\?card_id=${cardId}&from=cards#conflict-details$`));
  const issue = page.locator("[data-issue-id]").filter({ has: page.getByRole("button", { name: "Ellenőrizve" }) }).first();
  const issueId = await issue.getAttribute("data-issue-id");
  await issue.getByRole("button", { name: "Ellenőrizve" }).click();
  await page.waitForURL(/\/timetable\/cards$/);
  await page.locator("table").first().waitFor();
  // The mark holds: the issue is on the reviewed tab.
  await page.goto(`${launcher.baseUrl}/timetable/conflicts?reviewed=1`);
  await page.locator(`[data-issue-id="${issueId}"]`).waitFor();
  assert.deepEqual(session.problems, []);
});

test("the reset is asked in the page and then clears the project's cards", async () => {
  const { page } = session;
  await page.goto(`${launcher.baseUrl}/timetable/conflicts`);
  const confirm = page.locator("#app-confirm-dialog");
  await page.locator("[data-timetable-reset]").click();
  await confirm.waitFor({ state: "visible" });
  assert.match(await confirm.textContent(), /„Minta órarend” órarend órakártyái/);
  await snapshot(page, SHOT, "reset-confirm");
  await confirm.getByRole("button", { name: "Mégse" }).click();
  await confirm.waitFor({ state: "hidden" });
  assert.notEqual((await page.locator(".timetable-checks-stats .stat-value").nth(2).textContent()).trim(), "0");

  await page.locator("[data-timetable-reset]").click();
  await confirm.waitFor({ state: "visible" });
  const reset = page.waitForResponse((response) => response.url().endsWith("/timetable/reset"));
  await confirm.getByRole("button", { name: "Visszaállítás" }).click();
  assert.equal((await reset).status(), 200);
  await page.waitForEvent("load");
  assert.equal((await page.locator(".timetable-checks-stats .stat-value").nth(2).textContent()).trim(), "0");
  assert.deepEqual(session.problems, []);
});
