// The timetable road as a school office walks it, on one launcher: a set-up school year without any
// timetable, a "KRÉTA törzsadatokból" project made in the new-timetable dialog and filled through the
// preparation page's uploads, lessons placed, moved, swapped and undone in the editor, the collision
// reviewed on the checks page, the print page turned into a PDF, the KRÉTA export refused and then made,
// and the archive saved and loaded into a second project. Each step checks what the user sees and the
// server's state through the JSON routes, that no script failed, and leaves a 1366×768 screenshot (the
// editor, the checks and the export hub also at 1920×1080).

import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, afterEach, before, test } from "node:test";

import { openBrowser, reportLoads, snapshot, wideSnapshot } from "./support/browser.mjs";
import { logIn } from "./support/first_run.mjs";
import { startLauncher } from "./support/launcher.mjs";
import {
  ROUTES,
  answerOf,
  cardIn,
  cardState,
  cellLocator,
  cellsWith,
  dropAndCommit,
  dropOn,
  firstEmptyCell,
  getJson,
  openBoard,
  slotOf,
  startDrag,
  stillSamePage,
  takeDropTimes,
} from "./support/timetable.mjs";

const SHOT = "timetable-road";
const MASTER_SOURCES = ["kreta_classes", "kreta_groups", "kreta_subjects", "kreta_rooms"];
const SOURCES = ["ttf", ...MASTER_SOURCES];
const CLASSLESS_GROUP = "Énekkar 1";

let launcher;
let session;
let workbooks;
let school;
// What the road has done so far, for the later steps.
const road = { dropTimes: [] };

before(async () => {
  workbooks = mkdtempSync(path.join(tmpdir(), "dorvas-e2e-road-"));
  launcher = await startLauncher({ school: { size: "small", workbooks, project: false } });
  school = launcher.school;
  session = await openBrowser();
  await session.page.goto(`${launcher.baseUrl}/login`);
  await logIn(session.page, school.password);
});

// A refusal the routes answer by design (the KRÉTA export's critical check is a redirect, a warning's
// preview a 200): none is expected as a failed load, so every console error counts.
afterEach(async () => {
  road.dropTimes.push(...(await takeDropTimes(session.page)));
  assert.deepEqual(session.problems.splice(0), [], "no script error on the timetable pages");
});

after(async () => {
  if (session) {
    reportLoads("timetable road", session.loads);
    const times = road.dropTimes.slice().sort((a, b) => a - b);
    if (times.length > 0) {
      const median = times[Math.floor((times.length - 1) / 2)];
      console.log(`timetable road: ${times.length} drops, median drop to redrawn cells ${median.toFixed(1)} ms`);
    }
  }
  await session?.browser.close();
  if (workbooks) rmSync(workbooks, { recursive: true, force: true });
  const stopped = await launcher?.stop();
  assert.equal(stopped?.code, 0, `the launcher should stop cleanly on SIGTERM:\n${launcher?.output()}`);
});

const shot = (name) => snapshot(session.page, SHOT, name);
const wide = (name) => wideSnapshot(session.page, SHOT, name);
const workbookOf = (kind) => school.workbooks.find((book) => book.kind === kind).path;

async function sourceStates(page) {
  const states = {};
  for (const key of SOURCES) {
    const row = page.locator(`tr.timetable-source[data-source-key="${key}"]`);
    states[key] = (await row.locator("td").nth(1).innerText()).trim();
  }
  return states;
}

async function checklistBadge(page, title) {
  return (await page.locator(`[data-checklist-title="${title}"] .timetable-checklist-head .badge`).innerText()).trim();
}

// Uploads one workbook through its form on the preparation page; the import centre's script shows the
// progress bar and puts the page the upload landed on in place of this one.
async function upload(page, kind) {
  const form = page.locator(`form[data-source-upload="${kind}"]`);
  await form.locator("input[type=file]").setInputFiles(workbookOf(kind));
  const answered = page.waitForResponse(
    (response) => new URL(response.url()).pathname === `/timetable/import/${kind}` && response.request().method() === "POST",
  );
  await form.getByRole("button", { name: "Feltöltés" }).click();
  await form.locator("[data-upload-progress]").waitFor({ state: "attached" });
  assert.equal(await form.locator("[data-upload-progress]").isHidden(), false, "the progress bar shows");
  return answered;
}

test("a KRÉTA project is made, filled through the uploads and opens in the teacher view", async () => {
  const { page } = session;
  assert.equal(school.project_id, null, "the year starts without a timetable");
  await page.goto(`${launcher.baseUrl}/timetable/preparation`);
  // Without a project the new-timetable dialog opens by itself.
  const dialog = page.locator("#timetable-new-dialog");
  await dialog.waitFor({ state: "visible" });
  await shot("01-new-timetable");
  await dialog.getByLabel("Az órarend neve").fill("Őszi órarend");
  const modeSaved = page.waitForResponse((response) => response.url().endsWith("/timetable/start-mode"));
  await dialog.getByText("KRÉTA törzsadatokból").click();
  assert.deepEqual(await (await modeSaved).json(), { status: "ok", mode: "kreta_imports" });
  await dialog.getByRole("button", { name: "Létrehozás" }).click();
  await page.waitForURL(/\/timetable\/preparation\?workspace_created=1/);
  await page.locator(".timetable-project-name", { hasText: "Őszi órarend" }).waitFor();

  assert.deepEqual(await sourceStates(page), Object.fromEntries(SOURCES.map((key) => [key, "Hiányzik"])));
  assert.equal(await checklistBadge(page, "Törzsadatok"), "Teendő");
  await shot("02-preparation-empty");

  for (const kind of MASTER_SOURCES) {
    const answer = await upload(page, kind);
    assert.equal(answer.headers().location, "/timetable/preparation", `${kind} lands on the preparation page`);
    await page.waitForURL(/\/timetable\/preparation/);
    await page.locator(`tr.timetable-source[data-source-key="${kind}"]`).filter({ hasNotText: "Hiányzik" }).waitFor();
  }
  const loaded = await sourceStates(page);
  assert.equal(loaded.ttf, "Hiányzik");
  for (const kind of MASTER_SOURCES) assert.notEqual(loaded[kind], "Hiányzik", kind);
  const master = await page.locator(`[data-checklist-title="Törzsadatok"] .timetable-checklist-facts li`).allInnerTexts();
  assert.ok(master.includes("Osztály: 6"), master.join(" | "));
  assert.ok(master.includes("Terem: 8") || master.includes("Terem: 7"), master.join(" | "));
  await shot("03-preparation-master-data");

  const last = await upload(page, "ttf");
  assert.equal(last.headers().location, "/timetable/editor?view=teacher", "the project turned ready");
  await page.waitForURL(/\/timetable\/editor\?view=teacher$/);
  await page.locator("#timetable-grid[data-view=teacher]").waitFor();
  road.projectId = Number(await page.locator("[data-active-project-id]").getAttribute("data-active-project-id"));
  const { body } = await getJson(page, "/api/timetable/unplaced-cards?limit=5000");
  assert.ok(body.cards.length > 100, `the subject distribution made the cards (${body.cards.length})`);
  road.cardCount = body.cards.length;
  assert.ok(body.cards.some((card) => card.target === CLASSLESS_GROUP), "the classless group has cards");
  await shot("04-editor-ready");
});
