// The weekly editor with the mouse alone, on a finished school with a timetable (write_app_folder, the
// medium school, one placed card locked): unplaced cards placed and moved, a teacher collision confirmed,
// a swap offer taken, a locked card refused, a stale commit after a change in a second tab, undo and redo
// over several steps, a "2,5" card created, and a card dropped on a daily overview row. Each step checks
// the redrawn cells, the server's state through the JSON routes, that the page was not reloaded and that
// no script failed, and leaves a 1366×768 screenshot.

import assert from "node:assert/strict";
import { after, afterEach, before, test } from "node:test";

import { openBrowser, snapshot } from "./support/browser.mjs";
import { logIn } from "./support/first_run.mjs";
import { startLauncher } from "./support/launcher.mjs";
import { PANEL_KEY } from "../../app/static/js/timetable/commands.js";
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
  postJson,
  slotOf,
  startDrag,
  stillSamePage,
  toastText,
} from "./support/timetable.mjs";

let launcher;
let session;
let school;

before(async () => {
  launcher = await startLauncher({ school: { size: "medium", lockPlacedCard: true } });
  school = launcher.school;
  session = await openBrowser();
  await session.page.goto(`${launcher.baseUrl}/login`);
  await logIn(session.page, school.password);
});

// The refusals the routes answer by design (a card form's 400, a stale commit's 409) are logged by the
// browser as failed loads; they are not script errors.
const EXPECTED_REFUSAL = /^console error: Failed to load resource: the server responded with a status of (400|409) /;

afterEach(() => {
  const problems = session.problems.splice(0).filter((problem) => !EXPECTED_REFUSAL.test(problem));
  assert.deepEqual(problems, [], "no script error on the timetable pages");
});

after(async () => {
  await session?.browser.close();
  const stopped = await launcher?.stop();
  assert.equal(stopped?.code, 0, `the launcher should stop cleanly:\n${launcher?.output()}`);
});

const shot = (page, name) => snapshot(page, "timetable-editor", name);
const classPattern = /^\d+\.[a-d]$/;

// An unplaced card of a class and the class's editor: the panel's first shown card.
async function editorWithUnplacedCard(page) {
  const { body } = await getJson(page, "/api/timetable/unplaced-cards?limit=5000");
  const targets = [...new Set(body.cards.map((card) => card.target).filter((name) => classPattern.test(name)))];
  for (const target of targets) {
    await openBoard(page, launcher.baseUrl, `/timetable/editor?view=class&name=${encodeURIComponent(target)}`);
    const card = page.locator("#timetable-unplaced .tt-card[data-card-id]:not([hidden])").first();
    if ((await card.count()) > 0 && !(await card.getAttribute("class")).includes("tt-card--half")) {
      return { card, cardId: Number(await card.getAttribute("data-card-id")), className: target };
    }
  }
  throw new Error("no class has a whole-week unplaced card");
}

// A placed, unlocked lesson of the grid with a cell its teacher is busy in (and nothing else), found by
// dragging lessons in turn; a lesson without such a cell is let go with Escape, which changes nothing.
async function lessonWithTeacherCollision(page) {
  const lessons = page.locator("#timetable-grid .tt-card[data-placement-id]:not(.tt-card--half)");
  const count = await lessons.count();
  for (let index = 0; index < count; index += 1) {
    const lesson = lessons.nth(index);
    const cardId = Number(await lesson.getAttribute("data-card-id"));
    if (school.locked_card && cardId === school.locked_card.card_id) continue;
    const { answer } = await startDrag(page, lesson);
    const teacherOnly = Object.entries(answer.targets || {})
      .filter(([, value]) => value.status === "conflict")
      .filter(([, value]) => value.all_reasons.every((reason) => reason.code === "teacher_collision"))
      .map(([key]) => key);
    const target = answer.ok ? await firstEmptyCell(page, teacherOnly) : null;
    if (target) return { lesson, cardId, target, answer };
    await page.keyboard.press("Escape");
    await page.mouse.up();
    assert.equal(await page.locator(".tt-drag-ghost").count(), 0, "Escape ends the drag");
  }
  throw new Error("no lesson of this class has a teacher collision cell");
}

// The class names of the editor's view selector.
async function classNames(page) {
  await openBoard(page, launcher.baseUrl, "/timetable/editor?view=class");
  const names = await page.locator("select[name=name] option").allTextContents();
  return names.map((name) => name.trim()).filter((name) => classPattern.test(name));
}

async function classWithCollision(page) {
  for (const name of await classNames(page)) {
    await openBoard(page, launcher.baseUrl, `/timetable/editor?view=class&name=${encodeURIComponent(name.trim())}`);
    try {
      return await lessonWithTeacherCollision(page);
    } catch {
      // the next class
    }
  }
  throw new Error("no class offers a teacher collision");
}

// The page asks for the compact availability answer: read as the page reads it, it gives every asked
// cell the status of the full answer to the same request, and the page marks each cell so.
test("a drag's compact availability answer marks every cell as the full answer does", async () => {
  const { page } = session;
  await openBoard(page, launcher.baseUrl, `/timetable/editor?view=class&name=${encodeURIComponent((await classNames(page))[0])}`);
  const locked = school.locked_card ? `:not([data-card-id="${school.locked_card.card_id}"])` : "";
  const lesson = page.locator(`#timetable-grid .tt-card[data-placement-id]:not(.tt-card--half)${locked}`).first();
  const { request, sent, answer } = await startDrag(page, lesson);
  try {
    assert.equal(request.compact, true);
    assert.equal(sent.ok, true, JSON.stringify(sent).slice(0, 300));
    assert.ok(Array.isArray(sent.differing) && !("targets" in sent), "the answer is the compact one");
    const { status, body: full } = await postJson(page, ROUTES.availability, { ...request, compact: false });
    assert.equal(status, 200);
    assert.equal(full.ok, true);
    assert.equal(full.state_hash, sent.state_hash);
    const expected = Object.fromEntries(
      Object.entries(full.targets).map(([key, { row_id, day_key, period_id, ...rest }]) => [key, rest]),
    );
    assert.deepEqual(answer.targets, expected);
    const kinds = new Set(Object.values(answer.targets).map((value) => value.status));
    assert.ok(kinds.has("allowed") && kinds.size > 1, `free and other cells are asked about: ${[...kinds]}`);
    await page.waitForFunction(() => document.querySelector("#timetable-grid [data-drop-status]"));
    for (const [key, value] of Object.entries(answer.targets)) {
      const cell = key === PANEL_KEY ? page.locator("#timetable-unplaced") : cellLocator(page, key);
      assert.equal(await cell.getAttribute("data-drop-status"), value.status, key);
    }
  } finally {
    await page.keyboard.press("Escape");
    await page.mouse.up();
  }
});

test("an unplaced card dragged onto a free cell is placed there, then moved to another", async () => {
  const { page } = session;
  const { card, cardId } = await editorWithUnplacedCard(page);
  const { answer } = await startDrag(page, card);
  assert.equal(answer.ok, true, JSON.stringify(answer));
  const free = await firstEmptyCell(page, cellsWith(answer, "allowed"));
  assert.ok(free, "a free cell is offered");
  assert.match(await cellLocator(page, free).getAttribute("class"), /tt-cell--allowed/, "the cell shows its status");
  const placed = await dropAndCommit(page, cellLocator(page, free));
  assert.equal(placed.preview.status, "allowed");
  assert.equal(placed.commit.committed, true);

  await cardIn(page, free, cardId).waitFor();
  assert.equal(await page.locator(`#timetable-unplaced .tt-card[data-card-id="${cardId}"]`).count(), 0);
  assert.equal(await page.locator(".tt-cell--allowed").count(), 0, "the drag marks are gone");
  const slot = await slotOf(page, free);
  let state = await cardState(page, cardId);
  assert.deepEqual({ day: state.day, period: state.period }, slot);
  await shot(page, "01-placed");

  const lesson = cardIn(page, free, cardId);
  const second = await startDrag(page, lesson);
  assert.equal(second.answer.targets[free].status, "source", "its own cell is the source");
  const next = await firstEmptyCell(page, cellsWith(second.answer, "allowed"));
  const moved = await dropAndCommit(page, cellLocator(page, next));
  assert.equal(moved.commit.committed, true);
  await cardIn(page, next, cardId).waitFor();
  assert.equal(await cardIn(page, free, cardId).count(), 0, "the old cell is redrawn empty");
  state = await cardState(page, cardId);
  assert.deepEqual({ day: state.day, period: state.period }, await slotOf(page, next));
  assert.equal(await stillSamePage(page), true, "no reload");
  await shot(page, "02-moved");
});

test("a drop onto a teacher collision asks, and the confirmed move shows the lesson in conflict", async () => {
  const { page } = session;
  const { cardId, target } = await classWithCollision(page);
  const preview = answerOf(page, ROUTES.preview);
  await dropOn(page, cellLocator(page, target));
  assert.equal((await (await preview).json()).status, "warning");
  const dialog = page.locator("dialog[data-tt-dialog=warning]");
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /tanár/i, "the warning names the teacher collision");
  await shot(page, "03-collision-dialog");
  const commit = answerOf(page, ROUTES.commit);
  const reconcile = answerOf(page, ROUTES.reconcile);
  await dialog.locator("[data-dialog-action=accept]").click();
  const committed = await (await commit).json();
  assert.equal(committed.committed, true);
  assert.equal(committed.status, "warning");
  await reconcile;
  await cardIn(page, target, cardId).waitFor();
  assert.match(await cardIn(page, target, cardId).getAttribute("class"), /tt-card--conflict/);
  const state = await cardState(page, cardId);
  assert.deepEqual({ day: state.day, period: state.period }, await slotOf(page, target));
  assert.equal(state.has_conflict, true);
  assert.ok(state.conflict_codes.includes("teacher_collision"), JSON.stringify(state.conflict_codes));
  assert.equal(await stillSamePage(page), true);
  await shot(page, "04-collision-confirmed");
});

test("a swap offer exchanges the two lessons of the busy teacher", async () => {
  const { page } = session;
  const { cardId, target } = await classWithCollision(page);
  const before = await cardState(page, cardId);
  const preview = answerOf(page, ROUTES.preview);
  await dropOn(page, cellLocator(page, target));
  const previewed = await (await preview).json();
  assert.ok(previewed.swap_candidates && previewed.swap_candidates.length > 0, JSON.stringify(previewed));
  const offer = page.locator("dialog[data-tt-dialog=warning] [data-swap-offer]").first();
  await offer.waitFor();
  assert.match(await offer.innerText(), /^Csere: /);
  await shot(page, "05-swap-offer");
  const swapped = Number(await offer.getAttribute("data-swap-offer"));
  const candidate = previewed.swap_candidates.find((one) => one.swap_placement_id === swapped);
  const otherCard = candidate.source.card_b.card_id;
  const otherBefore = await cardState(page, otherCard);
  const commit = answerOf(page, ROUTES.commit);
  const reconcile = answerOf(page, ROUTES.reconcile);
  await offer.click();
  const committed = await (await commit).json();
  assert.equal(committed.committed, true, JSON.stringify(committed));
  assert.equal(committed.command, candidate.commit_fields.intent);
  await reconcile;
  await cardIn(page, target, cardId).waitFor();
  const mine = await cardState(page, cardId);
  const other = await cardState(page, otherCard);
  assert.deepEqual({ day: mine.day, period: mine.period }, { day: otherBefore.day, period: otherBefore.period });
  assert.deepEqual({ day: other.day, period: other.period }, { day: before.day, period: before.period });
  assert.equal(await stillSamePage(page), true);
  await shot(page, "06-swapped");
});

test("a placed lesson's dialog changes its room through preview and commit", async () => {
  const { page } = session;
  await openBoard(page, launcher.baseUrl, `/timetable/editor?view=class&name=${encodeURIComponent((await classNames(page))[1])}`);
  const lesson = page.locator("#timetable-grid .tt-card[data-placement-id]").first();
  const cardId = Number(await lesson.getAttribute("data-card-id"));
  const cellId = await lesson.evaluate((node) => node.closest("[data-cell-id]").dataset.cellId);
  const before = await cardState(page, cardId);
  await lesson.click();
  const dialog = page.locator("dialog[data-tt-dialog=lesson]");
  await dialog.waitFor();
  const rooms = await dialog.locator("[data-lesson-room] option").allTextContents();
  const room = rooms.find((name) => name !== "Nincs terem" && name !== before.room_name);
  await dialog.locator("[data-lesson-room]").selectOption({ label: room });
  await shot(page, "13-lesson-dialog");
  const preview = answerOf(page, ROUTES.preview);
  const commit = answerOf(page, ROUTES.commit);
  const reconcile = answerOf(page, ROUTES.reconcile);
  await dialog.locator("[data-lesson-action=room]").click();
  const previewed = await (await preview).json();
  assert.equal(previewed.command, "change_room");
  if (previewed.status === "warning") await page.locator("dialog[data-tt-dialog=warning] [data-dialog-action=accept]").click();
  assert.equal((await (await commit).json()).committed, true);
  await reconcile;
  await cardIn(page, cellId, cardId).filter({ hasText: room }).waitFor();
  const after = await cardState(page, cardId);
  assert.equal(after.room_name, room);
  assert.deepEqual({ day: after.day, period: after.period }, { day: before.day, period: before.period });
  assert.equal(await stillSamePage(page), true);
  await shot(page, "14-room-changed");
});

test("a locked card is refused with its message and stays where it is", async () => {
  const { page } = session;
  const locked = school.locked_card;
  await openBoard(page, launcher.baseUrl, `/timetable/editor?view=class&target_id=${locked.target_id}`);
  const lesson = page.locator(`#timetable-grid .tt-card[data-card-id="${locked.card_id}"]`);
  const before = await cardState(page, locked.card_id);
  const { answer } = await startDrag(page, lesson);
  assert.equal(answer.ok, false);
  assert.equal(answer.error, "A zárolt órakártya nem módosítható.");
  assert.equal(await toastText(page), "A zárolt órakártya nem módosítható.");
  let previews = 0;
  page.on("request", (request) => {
    if (new URL(request.url()).pathname === ROUTES.preview) previews += 1;
  });
  const empty = page.locator("#timetable-grid td.tt-cell.is-empty").first();
  await dropOn(page, empty);
  await shot(page, "07-locked");
  // The refusal ends the matter: the lesson is where it was, on the page and on the server.
  await lesson.waitFor();
  const after = await cardState(page, locked.card_id);
  assert.deepEqual({ day: after.day, period: after.period }, { day: before.day, period: before.period });
  assert.equal(previews, 0, "no edit was sent for a refused card");
});

test("a commit made stale by a change in a second tab says so and shows the lesson where it now is", async () => {
  const { page } = session;
  const { cardId, target } = await classWithCollision(page);
  const address = page.url();
  const preview = answerOf(page, ROUTES.preview);
  await dropOn(page, cellLocator(page, target));
  await preview;
  const dialog = page.locator("dialog[data-tt-dialog=warning]");
  await dialog.waitFor();

  const second = await page.context().newPage();
  try {
    const started = answerOf(second, ROUTES.history, "GET");
    await second.goto(address);
    await started;
    const lesson = second.locator(`#timetable-grid .tt-card[data-card-id="${cardId}"]`);
    const { answer } = await startDrag(second, lesson);
    const elsewhere = await firstEmptyCell(second, cellsWith(answer, "allowed"));
    const done = await dropAndCommit(second, cellLocator(second, elsewhere));
    assert.equal(done.commit.committed, true);

    const commit = answerOf(page, ROUTES.commit);
    const reconcile = answerOf(page, ROUTES.reconcile);
    await dialog.locator("[data-dialog-action=accept]").click();
    const refused = await commit;
    assert.equal(refused.status(), 409);
    const body = await refused.json();
    assert.equal(body.ok, false);
    assert.ok(body.error, JSON.stringify(body));
    assert.ok(body.history, "a commit through the history answers its state");
    assert.equal(await toastText(page), body.error);
    await reconcile;
    await cardIn(page, elsewhere, cardId).waitFor();
    assert.equal(await cardIn(page, target, cardId).count(), 0);
    const state = await cardState(page, cardId);
    assert.deepEqual({ day: state.day, period: state.period }, await slotOf(page, elsewhere));
    assert.equal(await stillSamePage(page), true);
    await shot(page, "08-stale");
  } finally {
    await second.close();
  }
});

test("three undos walk back three moves and two redos walk forward two", async () => {
  const { page } = session;
  const { card, cardId } = await editorWithUnplacedCard(page);
  const cells = [];
  let source = card;
  for (let step = 0; step < 3; step += 1) {
    const { answer } = await startDrag(page, source);
    const free = await firstEmptyCell(page, cellsWith(answer, "allowed"));
    const done = await dropAndCommit(page, cellLocator(page, free));
    assert.equal(done.commit.committed, true);
    cells.push(free);
    source = cardIn(page, free, cardId);
    await source.waitFor();
  }
  const undo = page.locator("[data-history-undo]");
  const redo = page.locator("[data-history-redo]");
  assert.match(await undo.getAttribute("title"), /^Visszavonás: /);

  const step = async (action, route) => {
    const answered = answerOf(page, route);
    const reconcile = answerOf(page, ROUTES.reconcile);
    await action();
    const body = await (await answered).json();
    assert.equal(body.status, "success", JSON.stringify(body));
    await reconcile;
    return body;
  };
  await step(() => undo.click(), ROUTES.undo);
  await cardIn(page, cells[1], cardId).waitFor();
  await step(() => page.keyboard.press("Control+z"), ROUTES.undo);
  await cardIn(page, cells[0], cardId).waitFor();
  const third = await step(() => undo.click(), ROUTES.undo);
  await page.locator(`#timetable-unplaced .tt-card[data-card-id="${cardId}"]`).waitFor({ state: "attached" });
  assert.equal(await page.locator(`#timetable-grid .tt-card[data-card-id="${cardId}"]`).count(), 0);
  assert.equal((await cardState(page, cardId)).placement_id, null, "the first undo step took the card off");
  assert.ok(third.history.redo_count >= 3);
  assert.match(await redo.getAttribute("title"), /^Újra: /);

  await step(() => page.keyboard.press("Control+y"), ROUTES.redo);
  await cardIn(page, cells[0], cardId).waitFor();
  await step(() => redo.click(), ROUTES.redo);
  await cardIn(page, cells[1], cardId).waitFor();
  const state = await cardState(page, cardId);
  assert.deepEqual({ day: state.day, period: state.period }, await slotOf(page, cells[1]));
  const { body } = await getJson(page, ROUTES.history);
  assert.equal(body.history.redo.available, true, "one redo is left");
  assert.equal(await stillSamePage(page), true);
  await shot(page, "09-undo-redo");
});

// The header's counts and the panel badge as the page shows them, and the same counts of a fresh copy of
// the page from the server: after a change without a reload the two must agree.
async function shownCounts(page) {
  return page.evaluate(async () => {
    const read = (root) => {
      const counts = {};
      for (const node of root.querySelectorAll("[data-board-summary] [data-summary-count]")) {
        const part = node.closest("[data-summary-part]");
        counts[node.dataset.summaryCount] = part && part.hidden ? 0 : Number(node.textContent);
      }
      counts.badge = Number(root.querySelector("[data-card-panel-count]").textContent);
      counts.panelCards = root.querySelectorAll("#timetable-unplaced .tt-card[data-card-id]").length;
      return counts;
    };
    const response = await fetch(location.href, { headers: { Accept: "text/html" }, credentials: "same-origin" });
    const fresh = new DOMParser().parseFromString(await response.text(), "text/html");
    return { shown: read(document), fresh: read(fresh) };
  });
}

test("the header and the panel badge follow a drop, an undo and a redo without a reload", async () => {
  const { page } = session;
  const { card, cardId } = await editorWithUnplacedCard(page);
  const before = await shownCounts(page);
  assert.deepEqual(before.shown, before.fresh, "the page starts true");
  assert.equal(before.shown.badge, before.shown.panelCards, "the badge counts the panel's cards");

  const { answer } = await startDrag(page, card);
  const free = await firstEmptyCell(page, cellsWith(answer, "allowed"));
  const done = await dropAndCommit(page, cellLocator(page, free));
  assert.equal(done.commit.committed, true);
  assert.equal(done.commit.summary.placements, before.shown.placements + 1, "the commit answer carries the counts");
  await cardIn(page, free, cardId).waitFor();
  const dropped = await shownCounts(page);
  assert.deepEqual(dropped.shown, dropped.fresh, "after the drop");
  assert.equal(dropped.shown.placements, before.shown.placements + 1);
  assert.equal(dropped.shown.unplaced, before.shown.unplaced - 1);
  assert.equal(dropped.shown.badge, before.shown.badge - 1);

  const step = async (button, route) => {
    const answered = answerOf(page, route);
    const reconcile = answerOf(page, ROUTES.reconcile);
    await page.locator(button).click();
    assert.equal((await (await answered).json()).status, "success");
    await reconcile;
  };
  await step("[data-history-undo]", ROUTES.undo);
  await page.locator(`#timetable-unplaced .tt-card[data-card-id="${cardId}"]`).waitFor({ state: "attached" });
  const undone = await shownCounts(page);
  assert.deepEqual(undone.shown, undone.fresh, "after the undo");
  assert.deepEqual(undone.shown, before.shown, "the undo gives the counts back");

  await step("[data-history-redo]", ROUTES.redo);
  await cardIn(page, free, cardId).waitFor();
  const redone = await shownCounts(page);
  assert.deepEqual(redone.shown, redone.fresh, "after the redo");
  assert.deepEqual(redone.shown, dropped.shown, "the redo makes the drop's counts again");
  assert.equal(await stillSamePage(page), true, "no reload");
  assert.doesNotMatch(await page.locator(".timetable-frame-facts").innerText(), /kritikus ütközés/);
});

test("a card of 2,5 hours is created as three cards after a refused 2,3, and the panel shows them", async () => {
  const { page } = session;
  const className = (await classNames(page))[0];
  await openBoard(page, launcher.baseUrl, `/timetable/editor?view=class&name=${encodeURIComponent(className)}`);
  const choices = await page.evaluate(() => JSON.parse(document.getElementById("timetable-page-data").textContent).card_editor);
  await page.locator("[data-card-editor-new]").click();
  const dialog = page.locator("dialog[data-tt-dialog=card-editor]");
  await dialog.waitFor();
  await dialog.getByLabel("Tantárgy").fill("Rajz");
  await dialog.getByLabel("Tanár").fill(choices.teachers[0]);
  await dialog.getByLabel("Órarendi cél").selectOption({ label: className.trim() });
  await dialog.getByLabel("Heti óraszám").fill("2,3");
  const refused = answerOf(page, ROUTES.cards);
  await dialog.getByRole("button", { name: "Mentés" }).click();
  assert.equal((await refused).status(), 400);
  await dialog.locator(".tt-field-error").waitFor();
  assert.equal(
    (await dialog.locator(".tt-field-error").innerText()).trim(),
    "Csak egész vagy fél óraszám adható meg, például 4 vagy 4,5.",
  );
  await shot(page, "10-card-refused");

  await dialog.getByLabel("Heti óraszám").fill("2,5");
  const created = answerOf(page, ROUTES.cards);
  await dialog.getByRole("button", { name: "Mentés" }).click();
  const body = await (await created).json();
  assert.equal(body.ok, true, JSON.stringify(body));
  assert.equal(body.cards.length, 3);
  await dialog.waitFor({ state: "detached" });
  for (const card of body.cards) {
    await page.locator(`#timetable-unplaced .tt-card[data-card-id="${card.card_id}"]`).waitFor({ state: "attached" });
    const stored = await getJson(page, `/api/timetable/cards/${card.card_id}`);
    assert.equal(stored.body.card.subject_name, "Rajz");
  }
  assert.deepEqual(body.cards.map((card) => card.weekly_weight).sort(), [0.5, 1, 1]);
  assert.deepEqual(body.cards.map((card) => card.weekly_hours), [2.5, 2.5, 2.5]);
  assert.equal(await stillSamePage(page), true);
  await shot(page, "11-card-created");
});

test("an unplaced card dropped on a compatible row of the daily overview is placed in that row", async () => {
  const { page } = session;
  await openBoard(page, launcher.baseUrl, "/timetable/overview?mode=class&range=daily&day=H%C3%A9tf%C5%91");
  const card = page.locator("#timetable-unplaced .tt-card[data-card-id][data-compatible-rows]:not([data-compatible-rows='']):not([hidden]):not(.tt-card--half)").first();
  const cardId = Number(await card.getAttribute("data-card-id"));
  const rows = (await card.getAttribute("data-compatible-rows")).split(" ");
  const { answer } = await startDrag(page, card);
  assert.equal(answer.ok, true, JSON.stringify(answer));
  const inRow = cellsWith(answer, "allowed").filter((id) => rows.some((row) => id.includes(`|${row}|`)));
  const outside = cellsWith(answer, "blocked", "wrong_class_row");
  assert.ok(outside.length > 0, "the other classes' rows refuse the card");
  const free = await firstEmptyCell(page, inRow);
  assert.ok(free, "a free cell of a compatible row");
  const done = await dropAndCommit(page, cellLocator(page, free));
  assert.equal(done.commit.committed, true);
  assert.equal(done.reconcile.surface, "overview");
  await cardIn(page, free, cardId).waitFor();
  assert.equal(await page.locator(`#timetable-unplaced .tt-card[data-card-id="${cardId}"]`).count(), 0);
  const state = await cardState(page, cardId);
  assert.deepEqual({ day: state.day, period: state.period }, await slotOf(page, free));
  assert.equal(await stillSamePage(page), true);
  await shot(page, "12-overview-drop");
});
