// The timetable road as a school office walks it, on one launcher: a set-up school year without any
// timetable, a "KRÉTA törzsadatokból" project made in the new-timetable dialog and filled through the
// preparation page's uploads, lessons placed, moved, swapped and undone in the editor, the collision
// reviewed on the checks page, the print page turned into a PDF, the KRÉTA export refused and then made,
// and the archive saved and loaded into a second project. Each step checks what the user sees and the
// server's state through the JSON routes, that no script failed, and leaves a 1366×768 screenshot (the
// editor, the checks and the export hub also at 1920×1080).

import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, afterEach, before, test } from "node:test";

import { openBrowser, pdfPageCount, reportLoads, snapshot, wideSnapshot } from "./support/browser.mjs";
import { logIn } from "./support/first_run.mjs";
import { startLauncher } from "./support/launcher.mjs";
import { readXlsx, writeXlsx } from "./support/xlsx.mjs";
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
  landedNotices,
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
  // The road's pages import, regenerate and export on the server: a busy machine needs more than the
  // shorter walks' cap on one answer.
  session.page.setDefaultTimeout(30_000);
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
  // A small workbook is up in a moment and the landing page replaces this one at once, so the bar is
  // recorded as it shows instead of looked for afterwards.
  await form.evaluate((element) => {
    const box = element.querySelector("[data-upload-progress]");
    window.uploadProgressShown = false;
    new MutationObserver(() => {
      if (!box.hidden) window.uploadProgressShown = true;
    }).observe(box, { attributes: true, attributeFilter: ["hidden"] });
  });
  const answered = page.waitForResponse(
    (response) => new URL(response.url()).pathname === `/timetable/import/${kind}` && response.request().method() === "POST",
  );
  await form.getByRole("button", { name: "Feltöltés" }).click();
  const answer = await answered;
  const shown = await page
    .waitForFunction(() => window.uploadProgressShown === true, null, { timeout: 5000 })
    .then(() => true, () => false);
  assert.equal(shown, true, "the progress bar shows");
  return answer;
}

test("a KRÉTA project is made, filled through the uploads and opens in the teacher view", async () => {
  const { page } = session;
  assert.equal(school.project_id, null, "the year starts without a timetable");
  await page.goto(`${launcher.baseUrl}/timetable/preparation`);
  // Without a project the new-timetable dialog opens by itself.
  const dialog = page.locator("#timetable-new-dialog");
  await dialog.waitFor({ state: "visible" });
  await dialog.getByLabel("Az órarend neve").fill("Őszi órarend");
  const modeSaved = page.waitForResponse((response) => response.url().endsWith("/timetable/start-mode"));
  await dialog.getByText("KRÉTA törzsadatokból").click();
  assert.deepEqual(await (await modeSaved).json(), { status: "ok", mode: "kreta_imports" });
  const created = page.waitForResponse(
    (response) => new URL(response.url()).pathname === "/timetable/workspaces" && response.request().method() === "POST",
  );
  await landing(page, () => dialog.getByRole("button", { name: "Létrehozás" }).click());
  assert.match((await created).headers().location, /^\/timetable\/preparation\?workspace_created=\d+(#[\w-]+)?$/);
  await page.locator(".timetable-project-name", { hasText: "Őszi órarend" }).waitFor();
  await confirmedOnce(page, { tone: "success", text: "Az új órarend „Őszi órarend” létrejött." });

  assert.deepEqual(await sourceStates(page), Object.fromEntries(SOURCES.map((key) => [key, "Hiányzik"])));
  assert.equal(await checklistBadge(page, "Törzsadatok"), "Teendő");
  await shot("02-preparation-empty");

  for (const kind of MASTER_SOURCES) {
    const answer = await upload(page, kind);
    assert.equal(answer.headers().location, "/timetable/preparation", `${kind} lands on the preparation page`);
    await page.waitForURL(/\/timetable\/preparation/);
    await page.locator(`tr.timetable-source[data-source-key="${kind}"]`).filter({ hasNotText: "Hiányzik" }).waitFor();
    // The import's confirmation with its row count, once.
    const [notice, ...more] = await landedNotices(page);
    assert.equal(notice?.tone, "success", kind);
    assert.match(notice.text, /^Sikeres import: .+\.xlsx \([1-9]\d* sor\)\.$/, kind);
    assert.deepEqual(more, [], kind);
    assert.ok(await inView(page, "[data-timetable-notice]"), `${kind}: the confirmation is in sight`);
  }
  const loaded = await sourceStates(page);
  assert.equal(loaded.ttf, "Hiányzik");
  for (const kind of MASTER_SOURCES) assert.notEqual(loaded[kind], "Hiányzik", kind);
  const master = await page.locator(`[data-checklist-title="Törzsadatok"] .timetable-checklist-facts li`).allInnerTexts();
  assert.ok(master.includes("Osztály: 6"), master.join(" | "));
  assert.ok(master.includes("Terem: 8") || master.includes("Terem: 7"), master.join(" | "));

  const last = await upload(page, "ttf");
  assert.equal(last.headers().location, "/timetable/editor?view=teacher", "the project turned ready");
  await page.waitForURL(/\/timetable\/editor\?view=teacher$/);
  await page.locator("#timetable-grid[data-view=teacher]").waitFor();
  const [ready] = await landedNotices(page);
  assert.match(ready?.text ?? "", /^Sikeres import: .+\.xlsx \([1-9]\d* sor\)\.$/, "the teacher view confirms the upload");
  assert.equal(ready.tone, "success");
  // Prepared, but no lesson is placed yet: work in progress, not done.
  assert.equal((await page.locator(".timetable-frame-status .badge").innerText()).trim(), "Folyamatban", "the project turned ready");
  assert.match(await page.locator(".timetable-frame-facts").innerText(), /^\d+ kártya · 0 elhelyezve · \d+ elhelyezetlen/);
  // The view is one teacher's: the panel offers that teacher's cards and no one else's.
  const viewed = await page.locator("#timetable-grid").getAttribute("data-view-name");
  const offeredTo = (await page.locator("#timetable-unplaced .tt-card[data-card-id] .tt-card-meta").allInnerTexts()).map(
    (meta) => meta.split(" · ")[0],
  );
  assert.ok(offeredTo.length > 0, "the first teacher has cards to place");
  assert.deepEqual([...new Set(offeredTo)], [viewed], `the panel of ${viewed}`);
  road.projectId = Number(await page.locator("[data-active-project-id]").getAttribute("data-active-project-id"));
  const { body } = await getJson(page, "/api/timetable/unplaced-cards?limit=5000");
  assert.ok(body.cards.length > 100, `the subject distribution made the cards (${body.cards.length})`);
  road.cardCount = body.cards.length;
  assert.ok(body.cards.some((card) => card.target === CLASSLESS_GROUP), "the classless group has cards");
  await shot("04-editor-ready");
});

const panelCard = (page, cardId) => page.locator(`#timetable-unplaced .tt-card[data-card-id="${cardId}"]`);
const gridCard = (page, cardId) => page.locator(`#timetable-grid .tt-card[data-card-id="${cardId}"]`);

// The grid as the user sees it: cell id → the sorted card ids shown in it.
async function gridCells(page) {
  return page.evaluate(() => {
    const cells = {};
    for (const cell of document.querySelectorAll("#timetable-grid [data-cell-id]")) {
      const ids = [...cell.querySelectorAll(".tt-card[data-card-id]")].map((card) => Number(card.dataset.cardId));
      if (ids.length > 0) cells[cell.dataset.cellId] = ids.sort((a, b) => a - b);
    }
    return cells;
  });
}

async function historyTitles(page) {
  return {
    undo: await page.locator("[data-history-undo]").getAttribute("title"),
    redo: await page.locator("[data-history-redo]").getAttribute("title"),
  };
}

// The whole-week cards of the panel (a half-week card asks for its week on the drop).
async function wholeWeekPanelCards(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll("#timetable-unplaced .tt-card[data-card-id]:not([hidden]):not(.tt-card--half)")].map((card) => ({
      cardId: Number(card.dataset.cardId),
      targetId: card.dataset.targetId,
      meta: card.querySelector(".tt-card-meta")?.textContent ?? "",
    })),
  );
}

// A card dragged from the panel (or the grid) onto a free allowed cell; resolves with the cell.
async function placeOnFreeCell(page, source, cardId) {
  const { answer } = await startDrag(page, source);
  assert.equal(answer.ok, true, JSON.stringify(answer));
  const free = await firstEmptyCell(page, cellsWith(answer, "allowed"));
  assert.ok(free, "a free cell is offered");
  const done = await dropAndCommit(page, cellLocator(page, free));
  assert.equal(done.commit.committed, true, JSON.stringify(done.commit));
  await cardIn(page, free, cardId).waitFor();
  return free;
}

test("the editor places, moves, collides, swaps, changes a room, undoes, redoes and keeps it over a reload", async () => {
  const { page } = session;
  // The teacher of the classless group, chosen as a user does: the view's name list and "Megjelenítés".
  const { body: unplaced } = await getJson(page, "/api/timetable/unplaced-cards?limit=5000");
  road.teacher = unplaced.cards.find((card) => card.target === CLASSLESS_GROUP).teacher;
  await page.locator("select[name=name]").selectOption({ label: road.teacher });
  const started = answerOf(page, ROUTES.history, "GET");
  await page.getByRole("button", { name: "Megjelenítés" }).click();
  await started;
  await page.locator(`#timetable-grid[data-view-name="${road.teacher}"]`).waitFor();
  await page.evaluate(() => {
    window.__ttNoReload = true;
  });
  const metas = (await wholeWeekPanelCards(page)).map((card) => card.meta);
  assert.ok(metas.length > 4, metas.join(" | "));
  for (const meta of metas) {
    assert.ok(meta.startsWith(`${road.teacher} · `), `only ${road.teacher}'s cards are offered: ${meta}`);
  }
  assert.equal(await page.locator("[data-history-undo]").getAttribute("title"), "Nincs visszavonható művelet");

  // Three cards onto free cells, the first of the classless group, then a move.
  const offered = await wholeWeekPanelCards(page);
  const classless = offered.find((card) => card.meta.endsWith(` · ${CLASSLESS_GROUP}`));
  assert.ok(classless, "the classless group's card is in the panel");
  const others = offered.filter((card) => card.targetId !== classless.targetId);
  const chosen = [classless, others[0], others.find((card) => card.targetId !== others[0].targetId)];
  road.placed = [];
  const titles = [];
  for (const card of chosen) {
    const cell = await placeOnFreeCell(page, panelCard(page, card.cardId), card.cardId);
    assert.equal(await panelCard(page, card.cardId).count(), 0, "the placed card leaves the panel");
    road.placed.push({ ...card, cell });
    titles.push(await historyTitles(page));
  }
  assert.match(titles[2].undo, /^Visszavonás: /);
  const moved = road.placed[1];
  moved.cell = await placeOnFreeCell(page, gridCard(page, moved.cardId), moved.cardId);
  assert.equal(await gridCard(page, moved.cardId).count(), 1, "the old cell is redrawn without it");
  let state = await cardState(page, moved.cardId);
  assert.deepEqual({ day: state.day, period: state.period }, await slotOf(page, moved.cell));
  titles.push(await historyTitles(page));

  // A fourth card onto the cell of the classless group's lesson: the teacher teaches there already.
  const busyCard = offered.find((card) => !chosen.includes(card) && card.targetId !== classless.targetId);
  const { answer: busyAnswer } = await startDrag(page, panelCard(page, busyCard.cardId));
  const busyCell = road.placed[0].cell;
  const reasons = busyAnswer.targets[busyCell].all_reasons.map((reason) => reason.code);
  assert.ok(reasons.includes("teacher_collision"), reasons.join(","));
  const preview = answerOf(page, ROUTES.preview);
  await dropOn(page, cellLocator(page, busyCell));
  assert.equal((await (await preview).json()).status, "warning");
  const warning = page.locator("dialog[data-tt-dialog=warning]");
  await warning.waitFor();
  assert.match(await warning.innerText(), /tanár/i, "the warning names the teacher's collision");
  await shot("07-editor-collision-warning");
  const commit = answerOf(page, ROUTES.commit);
  const reconcile = answerOf(page, ROUTES.reconcile);
  await warning.locator("[data-dialog-action=accept]").click();
  assert.equal((await (await commit).json()).committed, true);
  await reconcile;
  await cardIn(page, busyCell, busyCard.cardId).waitFor();
  assert.match(await cardIn(page, busyCell, busyCard.cardId).getAttribute("class"), /tt-card--conflict/);
  state = await cardState(page, busyCard.cardId);
  assert.ok(state.conflict_codes.includes("teacher_collision"), JSON.stringify(state.conflict_codes));
  road.collision = { cardId: busyCard.cardId, cell: busyCell, slot: await slotOf(page, busyCell) };
  titles.push(await historyTitles(page));

  // The moved lesson dragged onto the third one's cell: the offered swap exchanges them.
  const [, first, second] = road.placed;
  const beforeSwap = { first: await slotOf(page, first.cell), second: await slotOf(page, second.cell) };
  await startDrag(page, gridCard(page, first.cardId));
  const swapPreview = answerOf(page, ROUTES.preview);
  await dropOn(page, cellLocator(page, second.cell));
  const previewed = await (await swapPreview).json();
  assert.ok(previewed.swap_candidates?.length > 0, JSON.stringify(previewed));
  const offer = warning.locator("[data-swap-offer]").first();
  await offer.waitFor();
  assert.match(await offer.innerText(), /^Csere: /);
  await shot("08-editor-swap-offer");
  const swapCommit = answerOf(page, ROUTES.commit);
  const swapReconcile = answerOf(page, ROUTES.reconcile);
  await offer.click();
  assert.equal((await (await swapCommit).json()).committed, true);
  await swapReconcile;
  await cardIn(page, second.cell, first.cardId).waitFor();
  await cardIn(page, first.cell, second.cardId).waitFor();
  [first.cell, second.cell] = [second.cell, first.cell];
  state = await cardState(page, first.cardId);
  assert.deepEqual({ day: state.day, period: state.period }, beforeSwap.second);
  state = await cardState(page, second.cardId);
  assert.deepEqual({ day: state.day, period: state.period }, beforeSwap.first);
  titles.push(await historyTitles(page));
  const afterSwap = await gridCells(page);

  // A room changed through the lesson's dialog.
  const roomLesson = gridCard(page, second.cardId);
  const roomBefore = (await cardState(page, second.cardId)).room_name;
  await roomLesson.click();
  const lessonDialog = page.locator("dialog[data-tt-dialog=lesson]");
  await lessonDialog.waitFor();
  const rooms = await lessonDialog.locator("[data-lesson-room] option").allTextContents();
  const room = rooms.find((name) => name !== "Nincs terem" && name !== roomBefore);
  await lessonDialog.locator("[data-lesson-room]").selectOption({ label: room });
  const roomPreview = answerOf(page, ROUTES.preview);
  const roomCommit = answerOf(page, ROUTES.commit);
  const roomReconcile = answerOf(page, ROUTES.reconcile);
  await lessonDialog.locator("[data-lesson-action=room]").click();
  const roomPreviewed = await (await roomPreview).json();
  assert.equal(roomPreviewed.command, "change_room");
  if (roomPreviewed.status === "warning") await warning.locator("[data-dialog-action=accept]").click();
  assert.equal((await (await roomCommit).json()).committed, true);
  await roomReconcile;
  await cardIn(page, second.cell, second.cardId).filter({ hasText: room }).waitFor();
  assert.equal((await cardState(page, second.cardId)).room_name, room);
  titles.push(await historyTitles(page));
  await shot("10-editor-room");

  // Three undos walk back the room, the swap and the collision; two redos bring back the last two.
  const undo = page.locator("[data-history-undo]");
  const redo = page.locator("[data-history-redo]");
  // One history step; a step that would bring a collision back asks first, and the user goes on.
  const step = async (button, route, { warns = false } = {}) => {
    let answered = answerOf(page, route);
    const redrawn = answerOf(page, ROUTES.reconcile);
    await button.click();
    let body = await (await answered).json();
    if (warns) {
      assert.equal(body.status, "warning", JSON.stringify(body));
      const confirm = page.locator("dialog[data-tt-dialog=confirm]");
      await confirm.waitFor();
      assert.match(await confirm.innerText(), /Tanári ütközés/);
          answered = answerOf(page, route);
      await confirm.locator("[data-dialog-action=confirm]").click();
      body = await (await answered).json();
    }
    assert.equal(body.status, "success", JSON.stringify(body));
    await redrawn;
    return body;
  };
  await step(undo, ROUTES.undo);
  await cardIn(page, second.cell, second.cardId).filter({ hasNotText: room }).waitFor();
  assert.equal((await cardState(page, second.cardId)).room_name, roomBefore);
  assert.equal((await historyTitles(page)).undo, titles[5].undo, "the swap is next to undo");
  assert.match((await historyTitles(page)).redo, /^Újra: /);
  await step(undo, ROUTES.undo);
  [first.cell, second.cell] = [second.cell, first.cell];
  await cardIn(page, first.cell, first.cardId).waitFor();
  await cardIn(page, second.cell, second.cardId).waitFor();
  assert.equal((await historyTitles(page)).undo, titles[4].undo, "the collision is next to undo");
  await step(undo, ROUTES.undo);
  await panelCard(page, road.collision.cardId).waitFor({ state: "attached" });
  assert.equal(await gridCard(page, road.collision.cardId).count(), 0);
  assert.equal((await cardState(page, road.collision.cardId)).placement_id, null);
  assert.equal((await historyTitles(page)).undo, titles[3].undo, "the move is next to undo");
  const redoTitle = (await historyTitles(page)).redo;
  assert.match(redoTitle, /^Újra: /);

  await step(redo, ROUTES.redo, { warns: true });
  await cardIn(page, road.collision.cell, road.collision.cardId).waitFor();
  assert.equal((await historyTitles(page)).undo, titles[4].undo, "the collision is back");
  assert.notEqual((await historyTitles(page)).redo, redoTitle, "the swap is next to redo");
  await step(redo, ROUTES.redo);
  [first.cell, second.cell] = [second.cell, first.cell];
  await cardIn(page, first.cell, first.cardId).waitFor();
  await cardIn(page, second.cell, second.cardId).waitFor();
  assert.equal((await historyTitles(page)).undo, titles[5].undo);
  assert.match((await historyTitles(page)).redo, /^Újra: /, "the room change is left to redo");
  assert.deepEqual(await gridCells(page), afterSwap, "the grid is the one after the swap");
  assert.equal(await stillSamePage(page), true, "no step reloaded the page");
  await shot("11-editor-undo-redo");

  // The same grid after a reload.
  const shown = await gridCells(page);
  const reloaded = answerOf(page, ROUTES.history, "GET");
  road.dropTimes.push(...(await takeDropTimes(page)));
  await page.reload();
  await reloaded;
  assert.deepEqual(await gridCells(page), shown);
  road.grid = shown;
  road.editorUrl = page.url();
  await shot("12-editor-reloaded");
  await wide("12-editor-reloaded");
});

function tabLabels(page) {
  return page.locator("[data-conflict-tab]").allInnerTexts();
}

const reviewedTab = (labels) => labels.find((label) => label.startsWith("Ellenőrzött elemek"));

test("the collision is reviewed on the checks page, keeps its mark and links back to its cell", async () => {
  const { page } = session;
  await page.getByRole("navigation").getByRole("link", { name: "Ellenőrzések", exact: true }).last().click().catch(() => {});
  await page.goto(`${launcher.baseUrl}/timetable/conflicts`);
  await page.getByRole("heading", { name: "Órarendi ellenőrzések" }).waitFor();
  const teacherTab = page.locator("[data-conflict-tab]", { hasText: /^Tanári ütközés \(\d+\)$/ });
  assert.equal(await teacherTab.innerText(), "Tanári ütközés (1)", (await tabLabels(page)).join(" | "));
  await teacherTab.click();
  await page.locator("#conflict-details .card-title", { hasText: "Tanári ütközés" }).waitFor();
  const issue = page.locator("[data-issue-id]").filter({ hasText: road.teacher });
  assert.equal(await issue.count(), 1);
  assert.equal((await issue.locator(".timetable-issue-title").innerText()).trim(), "Tanári ütközés");
  const slot = road.collision.slot;
  assert.match(await issue.innerText(), new RegExp(`${slot.day}`), "the issue names the day");
  road.issueId = await issue.getAttribute("data-issue-id");
  await shot("13-checks-collision");
  await wide("13-checks-collision");

  await issue.getByRole("button", { name: "Ellenőrizve" }).click();
  await page.waitForLoadState("load");
  await page.locator(`[data-issue-id="${road.issueId}"]`).waitFor({ state: "detached" });
  assert.equal(reviewedTab(await tabLabels(page)), "Ellenőrzött elemek (1)");

  await page.getByRole("button", { name: "Ellenőrzések újrafuttatása" }).click();
  await page.waitForLoadState("load");
  await page.getByRole("heading", { name: "Órarendi ellenőrzések" }).waitFor();
  assert.equal(reviewedTab(await tabLabels(page)), "Ellenőrzött elemek (1)", "the regeneration keeps the mark");
  assert.equal(await page.locator("[data-conflict-tab]", { hasText: /^Tanári ütközés/ }).count(), 0, "no open teacher collision is left");

  await page.locator('[data-conflict-tab="reviewed"]').click();
  const reviewed = page.locator(`[data-issue-id="${road.issueId}"]`);
  await reviewed.waitFor();
  assert.match(await reviewed.getAttribute("class"), /is-reviewed/);
  await shot("14-checks-reviewed");
  const opened = answerOf(page, ROUTES.history, "GET");
  await reviewed.getByRole("link", { name: "Megnyitás a szerkesztőben" }).click();
  await opened;
  const address = new URL(page.url());
  assert.equal(address.pathname, "/timetable/editor");
  const focused = page.locator("#timetable-grid .tt-cell--focus");
  await focused.waitFor();
  assert.equal(await focused.count(), 1, "one cell is marked");
  assert.deepEqual(
    { day: await focused.getAttribute("data-day"), period: Number(await focused.getAttribute("data-period")) },
    slot,
  );
  assert.equal(await focused.locator(`.tt-card[data-card-id="${road.collision.cardId}"]`).count(), 1);
});

test("the print page prints one class, every class and one teacher, one PDF page per sheet", async () => {
  const { page } = session;
  const cases = [
    { scope: "class", name: "5.a", sheets: 1 },
    { scope: "class", name: "__all__", sheets: 6 },
    { scope: "teacher", name: road.teacher, sheets: 1 },
  ];
  for (const { scope, name, sheets } of cases) {
    await page.goto(`${launcher.baseUrl}/timetable/print?scope=${scope}&name=${encodeURIComponent(name)}`);
    const shown = page.locator("section.tt-print-sheet");
    await page.locator("[data-print-page]").waitFor();
    assert.equal(await shown.count(), sheets, `${scope} ${name}`);
    if (name !== "__all__") assert.equal(await shown.first().getAttribute("data-print-name"), name);
    assert.match(await page.locator(".tt-note").innerText(), new RegExp(`^${sheets} lap · `));
    const pdf = await page.pdf({ format: "A4", landscape: true, printBackground: true });
    assert.equal(pdfPageCount(pdf), sheets, `one page per sheet: ${scope} ${name}`);
    if (name === "__all__") await shot("16-print-all");
  }
  // The teacher's sheet shows the lessons the road placed.
  const sheet = page.locator("section.tt-print-sheet");
  assert.match(await sheet.innerText(), new RegExp(CLASSLESS_GROUP));
});

const KRETA_SHEETS = [
  "Órarend érvényességi idővel",
  "Hetirend",
  "Nap",
  "Osztály",
  "Csoport",
  "Tantárgy",
  "Tanár",
  "Helyiség",
];

test("the KRÉTA export is refused for the open critical checks, then made with the box ticked", async () => {
  const { page } = session;
  await page.goto(`${launcher.baseUrl}/timetable/export`);
  const form = page.locator("form", { has: page.getByRole("button", { name: "Munkafüzet mentése…" }) });
  await form.waitFor();
  const critical = Number(await page.locator("[data-export-critical]").innerText());
  assert.ok(critical > 0, "the unplaced hours are open critical checks");
  assert.match(await page.locator("[data-export-logs] tbody td.empty").innerText(), /^Még nem készült ilyen export\./);
  await shot("17-export-hub");

  await form.getByRole("button", { name: "Munkafüzet mentése…" }).click();
  await page.waitForURL(/\/timetable\/export\?.*error=critical/);
  const refusal = page.locator('[data-export-outcome="critical"]');
  await refusal.waitFor();
  assert.match(await refusal.innerText(), /^Az órarendben kritikus tétel maradt: ütközés, eltérő óraszám vagy hiányzó adat\./);
  const exportsDir = path.join(launcher.appData, "DORVAS", "exports");
  const exported = () => readdirSync(exportsDir).filter((name) => name.endsWith(".xlsx"));
  assert.deepEqual(exported(), [], "nothing was written");
  await shot("18-export-refused");

  await page.getByLabel("Export az ütközések ellenére").check();
  await page.getByRole("button", { name: "Munkafüzet mentése…" }).click();
  await page.waitForURL(/\/timetable\/export\?.*success=1/);
  await page.locator('[data-export-outcome="success"]').waitFor();
  const logs = page.locator("[data-export-logs] tbody tr");
  assert.equal(await logs.count(), 1);
  const [name] = exported();
  assert.ok(name, "the workbook is in the exports folder");
  assert.equal((await logs.locator("td").nth(1).innerText()).trim(), name);
  await shot("19-export-done");
  await wide("19-export-done");

  road.kretaExport = path.join(exportsDir, name);
  const sheets = readXlsx(road.kretaExport);
  assert.deepEqual(sheets.map((sheet) => sheet.name), KRETA_SHEETS);
  const [header, ...lessons] = sheets[0].rows;
  const column = (title) => header.indexOf(title);
  // The classless group's lesson the road placed first, where it stands now.
  const placed = await cardState(page, road.placed[0].cardId);
  const row = lessons.find(
    (cells) =>
      cells[column("Csoport")] === CLASSLESS_GROUP &&
      cells[column("Nap")] === placed.day &&
      Number(cells[column("Óra (adott napon belül)")]) === placed.period,
  );
  assert.ok(row, `a row for ${CLASSLESS_GROUP} on ${placed.day} ${placed.period}: ${JSON.stringify(lessons)}`);
  assert.equal(row[column("Tanár")], road.teacher);
  assert.equal(row[column("Tantárgy")], placed.subject_name);
  assert.ok(sheets[6].rows.some((cells) => cells[0] === road.teacher), "the teacher lookup sheet names the teacher");
});

// The placed lessons of the active project as the cards page lists them: subject, teacher, target and the
// placement text ("Hétfő 1. óra · Terem 101").
async function placedLessons(page) {
  await page.goto(`${launcher.baseUrl}/timetable/cards?status=placed&page_size=all`);
  await page.locator(".page-title, h1, h2").first().waitFor();
  return page.evaluate(() =>
    [...document.querySelectorAll("tr[data-card-id][data-placement-id]")].map((row) => {
      const cells = [...row.querySelectorAll("td")].map((cell) => cell.textContent.trim());
      const placed = /^(\S+) (\d+)\. óra(?: · (.*))?$/.exec(cells[4]) ?? [];
      return {
        cardId: Number(row.dataset.cardId),
        teacher: cells[0],
        subject: cells[1],
        target: cells[2],
        day: placed[1],
        period: Number(placed[2]),
        room: placed[3] ?? "",
      };
    }),
  );
}

test("the archive is saved and loaded into a new project with the same lessons and the unplaced cards", async () => {
  const { page } = session;
  const lessonsBefore = await placedLessons(page);
  const unplacedBefore = (await getJson(page, "/api/timetable/unplaced-cards?limit=5000")).body.total;

  await page.goto(`${launcher.baseUrl}/timetable/export?type=dorvas`);
  await page.getByRole("button", { name: "Órarendfájl mentése…" }).click();
  await page.waitForURL(/\/timetable\/export\?type=dorvas&success=1$/);
  await page.locator('[data-export-outcome="success"]').waitFor();
  const archive = (await page.locator("[data-export-logs] tbody tr td.timetable-export-path").first().innerText()).trim();
  assert.match(archive, /\.dorvas-orarend$/);

  // A second project started from an existing timetable, filled from the archive.
  await page.locator("[data-project-dialog-open=timetable-new-dialog]").click();
  const dialog = page.locator("#timetable-new-dialog");
  await dialog.waitFor({ state: "visible" });
  await dialog.getByLabel("Az órarend neve").fill("Visszatöltött órarend");
  await dialog.getByText("Meglévő órarendből").click();
  await dialog.getByRole("button", { name: "Létrehozás" }).click();
  await page.waitForURL(/\/timetable\/preparation/);
  await page.locator(".timetable-project-name", { hasText: "Visszatöltött órarend" }).waitFor();
  const form = page.locator('form[data-source-upload="existing_timetable"]');
  await form.locator("input[type=file]").setInputFiles(archive);
  await form.getByRole("button", { name: "Feltöltés" }).click();
  await page.locator(".page-title", { hasText: "Órarend import ellenőrzése" }).waitFor();

  // The classless group asks where it belongs; the user says it belongs to no class.
  const question = page.locator("select[name^=group_class__]");
  assert.equal(await question.count(), 1, "one group decision: the classless group");
  const asked = page.locator("fieldset, .card, section").filter({ has: question }).last();
  assert.match(await asked.innerText(), new RegExp(CLASSLESS_GROUP));
  await question.selectOption({ label: "Nem kapcsolódik osztályhoz" });
  await shot("21-archive-review");
  await page.getByRole("button", { name: "Órarend betöltése" }).click();
  await page.waitForURL(/\/timetable\/editor/);
  const [loaded] = await landedNotices(page);
  assert.equal(loaded?.tone, "success");
  assert.match(loaded.text, /^Az órarendfájl betöltése sikerült \(\d+ óra, \d+ kártya\)\.$/);
  // Shown once: the next load says nothing more.
  await page.reload();
  assert.deepEqual(await landedNotices(page), []);

  const lessonsAfter = await placedLessons(page);
  assert.equal(lessonsAfter.length, lessonsBefore.length, "the same number of placed lessons");
  const key = (lesson) => `${lesson.subject}|${lesson.teacher}|${lesson.target}|${lesson.day}|${lesson.period}|${lesson.room}`;
  const after = new Set(lessonsAfter.map(key));
  for (const sampled of road.placed.map((card) => lessonsBefore.find((lesson) => lesson.cardId === card.cardId))) {
    assert.ok(after.has(key(sampled)), `${key(sampled)} is in the same cell`);
  }
  assert.equal((await getJson(page, "/api/timetable/unplaced-cards?limit=5000")).body.total, unplacedBefore, "the unplaced cards stay unplaced");

  // The restored classless lesson on the grid of its teacher.
  await openBoard(page, launcher.baseUrl, `/timetable/editor?view=teacher&name=${encodeURIComponent(road.teacher)}`);
  const classless = lessonsBefore.find((lesson) => lesson.cardId === road.placed[0].cardId);
  const cell = page.locator(`#timetable-grid [data-day="${classless.day}"][data-period="${classless.period}"]`);
  assert.match(await cell.innerText(), new RegExp(CLASSLESS_GROUP));
  await shot("22-archive-restored");
});

// The lessons the print page shows for one teacher of the active project.
async function printedLessons(page, teacher) {
  await page.goto(`${launcher.baseUrl}/timetable/print?scope=teacher&name=${encodeURIComponent(teacher)}`);
  await page.locator("[data-print-page]").waitFor();
  return page.locator("section.tt-print-sheet .tt-print-lesson[data-placement-id]").count();
}

test("a KRÉTA timetable that writes one teacher two ways is taken over as one teacher, printed with every lesson", async () => {
  const { page } = session;
  const printedBefore = await printedLessons(page, road.teacher);
  assert.ok(printedBefore >= 2, `${road.teacher} has lessons to print (${printedBefore})`);

  // KRÉTA files are seen writing a teacher in capitals on some rows: every third of the teacher's rows here.
  const sheets = readXlsx(road.kretaExport);
  const [header, ...rows] = sheets[0].rows;
  const teacherAt = header.indexOf("Tanár");
  const shouted = road.teacher.toLocaleUpperCase("hu");
  const theirs = rows.filter((cells) => cells[teacherAt] === road.teacher);
  theirs.forEach((cells, i) => {
    if (i % 3 === 1) cells[teacherAt] = shouted;
  });
  assert.ok(theirs.some((cells) => cells[teacherAt] === shouted), "the file holds both spellings");
  const file = path.join(workbooks, "atvett_orarend.xlsx");
  writeXlsx(file, sheets);

  await page.goto(`${launcher.baseUrl}/timetable/preparation`);
  await page.locator("[data-project-dialog-open=timetable-new-dialog]").click();
  const dialog = page.locator("#timetable-new-dialog");
  await dialog.waitFor({ state: "visible" });
  await dialog.getByLabel("Az órarend neve").fill("Átvett órarend");
  await dialog.getByText("Meglévő órarendből").click();
  await dialog.getByRole("button", { name: "Létrehozás" }).click();
  await page.locator(".timetable-project-name", { hasText: "Átvett órarend" }).waitFor();
  const form = page.locator('form[data-source-upload="existing_timetable"]');
  await form.locator("input[type=file]").setInputFiles(file);
  await form.getByRole("button", { name: "Feltöltés" }).click();
  await page.locator(".page-title", { hasText: "Órarend import ellenőrzése" }).waitFor();
  await shot("23-takeover-review");
  // A KRÉTA workbook is taken over; "betöltés" is the program's own archive.
  await page.getByRole("button", { name: "Órarend átvétele" }).click();
  await page.waitForURL(/\/timetable\/editor/);

  // One teacher under one spelling (the one the file uses most), printed with every lesson.
  await page.goto(`${launcher.baseUrl}/timetable/print?scope=teacher`);
  const offered = (await page.locator("select[name=name] option").allInnerTexts()).map((text) => text.trim());
  const spellings = offered.filter((text) => text.toLocaleLowerCase("hu") === road.teacher.toLocaleLowerCase("hu"));
  assert.equal(spellings.length, 1, `one ${road.teacher} is offered: ${offered.join(" | ")}`);
  assert.equal(await printedLessons(page, spellings[0]), printedBefore, "every lesson of the teacher prints on one sheet");
  assert.equal(await page.locator("section.tt-print-sheet").count(), 1);
  await shot("24-takeover-print");
});

// Does what sends a form and resolves once the page it lands on has loaded.
async function landing(page, act) {
  const loaded = page.waitForEvent("load");
  await act();
  await loaded;
}

// Whether the element is inside the window, below the sticky top bar.
async function inView(page, selector) {
  return page.locator(selector).first().evaluate((element) => {
    const box = element.getBoundingClientRect();
    const bar = document.querySelector(".topbar")?.getBoundingClientRect().bottom ?? 0;
    return box.top >= bar && box.bottom <= window.innerHeight;
  });
}

// The outcome a landed page shows, and that it stays shown once: the project flags leave the address when
// shown, so a reload of the same page confirms nothing again.
async function confirmedOnce(page, expected) {
  assert.deepEqual(await landedNotices(page), [expected]);
  const flags = [...new URL(page.url()).searchParams.keys()].filter((key) => key.startsWith("workspace_"));
  assert.deepEqual(flags, [], `the flag left the address: ${page.url()}`);
  await page.reload();
  await page.locator(".timetable-project-tools").waitFor();
  assert.deepEqual(await landedNotices(page), [], "a reload confirms nothing again");
}

test("a refused upload names its card and cause; rename, copy, delete and switch are each confirmed once", async () => {
  const { page } = session;
  // A damaged archive on the takeover project's card: the fixed failure text, then the card and the cause.
  const damaged = path.join(workbooks, "regi.dorvas-orarend");
  writeFileSync(damaged, '{"format":');
  await page.goto(`${launcher.baseUrl}/timetable/preparation`);
  const form = page.locator('form[data-source-upload="existing_timetable"]');
  await form.locator("input[type=file]").setInputFiles(damaged);
  await form.getByRole("button", { name: "Feltöltés" }).click();
  await page.waitForURL(/\/timetable\/preparation\?error=import/);
  assert.deepEqual(await landedNotices(page), [
    {
      tone: "danger",
      text:
        "Az adatforrás feldolgozása nem sikerült. Az órarend export feldolgozása nem sikerült. A korábbi adatok változatlanok maradtak. Adatforrás: " +
        "DORVAS / KRÉTA órarendfájl. Ok: A fájl nem érvényes DORVAS órarendfájl.",
    },
  ]);
  assert.equal(await page.locator("[data-timetable-notice=danger]").isVisible(), true);
  assert.ok(await inView(page, "[data-timetable-notice=danger]"), "the failure is in sight, not above the forms");
  await shot("25-refused-upload");
  // The page's own summary counts the open issues as the checks page does, each kind under its own word.
  const counted = (attribute) =>
    page.locator(`[${attribute}]`).evaluateAll(
      (nodes, name) => Object.fromEntries(nodes.map((node) => [node.getAttribute(name), node.textContent.trim()])),
      attribute,
    );
  const summary = await counted("data-preparation-count");
  await page.goto(`${launcher.baseUrl}/timetable/conflicts`);
  const checks = await counted("data-checks-count");
  assert.deepEqual(Object.keys(summary).sort(), ["collisions", "data_findings", "hours_mismatches", "rooms_missing"]);
  for (const [kind, count] of Object.entries(summary)) assert.equal(count, checks[kind], kind);

  await page.goto(`${launcher.baseUrl}/timetable/editor`);
  await page.locator("[data-project-dialog-open=timetable-rename-dialog]").click();
  const rename = page.locator("#timetable-rename-dialog");
  await rename.getByLabel("Új név").fill("Átvett órarend 2026");
  await landing(page, () => rename.getByRole("button", { name: "Átnevezés" }).click());
  await page.locator(".timetable-project-name", { hasText: "Átvett órarend 2026" }).waitFor();
  await confirmedOnce(page, { tone: "success", text: "Az órarend új neve mentve." });

  await page.locator("[data-project-dialog-open=timetable-copy-dialog]").click();
  const copy = page.locator("#timetable-copy-dialog");
  assert.equal(await copy.getByLabel("A másolat neve").inputValue(), "Átvett órarend 2026 másolata");
  await landing(page, () => copy.getByRole("button", { name: "Másolat készítése" }).click());
  await confirmedOnce(page, { tone: "success", text: "Az órarend másolata elkészült." });

  // The active project is deleted after the product's own confirmation dialog.
  const doomed = (await page.locator(".timetable-project-name").innerText()).trim();
  await page.locator("form.timetable-project-delete button[type=submit]").click();
  const ask = page.locator("#app-confirm-dialog");
  await ask.waitFor({ state: "visible" });
  // The name stands isolated (U+2068 … U+2069) in the sentence, so no character of it turns the words around.
  assert.match(await ask.locator("[data-confirm-dialog-text]").innerText(), new RegExp(`„\u2068${doomed}\u2069” órarend`));
  await landing(page, () => ask.locator("[data-confirm-accept]").click());
  await confirmedOnce(page, { tone: "success", text: "Az órarend törlése sikerült." });
  assert.notEqual((await page.locator(".timetable-project-name").innerText()).trim(), doomed);

  // Back to the first project through the switcher, then a subject distribution offered as a room list.
  await page.locator(".timetable-project-switcher summary").click();
  await landing(page, () => page.locator(".timetable-project-choice", { hasText: "Őszi órarend" }).click());
  await page.locator(".timetable-project-name", { hasText: "Őszi órarend" }).waitFor();
  await confirmedOnce(page, { tone: "success", text: "Átváltott a(z) „Őszi órarend” órarendre." });

  await page.goto(`${launcher.baseUrl}/timetable/preparation`);
  const rooms = page.locator('form[data-source-upload="kreta_rooms"]');
  await rooms.locator("input[type=file]").setInputFiles(workbookOf("ttf"));
  await rooms.getByRole("button", { name: "Feltöltés" }).click();
  await page.waitForURL(/\/timetable\/preparation\?error=mismatch/);
  assert.deepEqual(await landedNotices(page), [
    {
      tone: "danger",
      text:
        "Az adatforrás feldolgozása nem sikerült. " +
        "A feltöltött fájl inkább ehhez tartozik: KRÉTA Tantárgyfelosztás export. Import nem indult.",
    },
  ]);
  assert.ok(await inView(page, "[data-timetable-notice=danger]"), "the refusal is in sight");
  await shot("26-mismatched-upload");
});
