// The editor's further roads with the mouse, on a finished school with a timetable (write_app_folder, the
// medium school): a card placed on the three-day overview and moved on the week overview, the overviews'
// cells off their first screen drawn as the grid scrolls to them, in the places it left them, the lesson card
// table's edit, copy and delete buttons, the classes of a group card that belongs to no class, a lesson's
// teacher and target changed through its dialog, the week chosen for a half-week card on drop, a drop that
// does not wait for a late availability answer, a room set for a whole class from its view, and a login
// that ended while the editor was open. Each step checks the redrawn cells, the server's state through
// the JSON routes, that the page was not reloaded and that no script failed, and leaves a 1366×768
// screenshot.

import assert from "node:assert/strict";
import { after, afterEach, before, test } from "node:test";

import { openBrowser, snapshot } from "./support/browser.mjs";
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
  postForm,
  slotOf,
  startDrag,
  stillSamePage,
} from "./support/timetable.mjs";

let launcher;
let session;
let school;

before(async () => {
  launcher = await startLauncher({ school: { size: "medium" } });
  school = launcher.school;
  session = await openBrowser();
  await session.page.goto(`${launcher.baseUrl}/login`);
  await logIn(session.page, school.password);
});

// The answers the routes give by design (a preview refused, a login that ended) are logged by the
// browser as failed loads; they are not script errors.
const EXPECTED_REFUSAL = /^console error: Failed to load resource: the server responded with a status of 401 /;

afterEach(() => {
  const problems = session.problems.splice(0).filter((problem) => !EXPECTED_REFUSAL.test(problem));
  assert.deepEqual(problems, [], "no script error on the timetable pages");
});

after(async () => {
  await session?.browser.close();
  const stopped = await launcher?.stop();
  assert.equal(stopped?.code, 0, `the launcher should stop cleanly:\n${launcher?.output()}`);
});

const shot = (page, name) => snapshot(page, "timetable-editor-paths", name);
const pageData = (page) =>
  page.evaluate(() => JSON.parse(document.getElementById("timetable-page-data").textContent));
const panelCard = (page, cardId) => page.locator(`#timetable-unplaced .tt-card[data-card-id="${cardId}"]`);
const editorOf = (view, name) => `/timetable/editor?view=${view}&name=${encodeURIComponent(name)}`;

// A card made through the card route, as the card editor makes it; resolves with its payloads.
async function newCard(page, fields) {
  const { status, body } = await postForm(page, ROUTES.cards, fields);
  assert.equal(status, 200, JSON.stringify(body));
  return body.cards;
}

test("a card dropped on the three-day overview is placed in its row, and the week overview moves it", async () => {
  const { page } = session;
  const address = "/timetable/overview?mode=class&range=three&day=Kedd";
  await openBoard(page, launcher.baseUrl, address);
  // The panel's cards past its first screenful come in a template and join the panel after the first
  // frame: every unplaced card is there, none is left behind.
  const served = await (await page.request.get(`${launcher.baseUrl}${address}`)).text();
  assert.ok(served.includes("<template data-later-cards>"), "the school has more cards than a screenful");
  await page.waitForFunction(() => !document.querySelector("#timetable-unplaced template"));
  const badge = Number(await page.locator(".tt-side .card-title .badge").textContent());
  assert.equal(await page.locator("#timetable-unplaced .tt-card[data-card-id]").count(), badge, "every unplaced card");
  const card = page
    .locator("#timetable-unplaced .tt-card[data-compatible-rows]:not([data-compatible-rows='']):not([hidden]):not(.tt-card--half)")
    .first();
  const cardId = Number(await card.getAttribute("data-card-id"));
  const rows = (await card.getAttribute("data-compatible-rows")).split(" ");
  const { answer } = await startDrag(page, card);
  assert.equal(answer.ok, true, JSON.stringify(answer));
  const inRow = cellsWith(answer, "allowed").filter((id) => rows.some((row) => id.includes(`|${row}|`)));
  const free = await firstEmptyCell(page, inRow);
  assert.ok(free, "a free cell of a compatible row");
  const reconcileSent = page.waitForRequest((request) => new URL(request.url()).pathname === ROUTES.reconcile);
  const placed = await dropAndCommit(page, cellLocator(page, free));
  assert.equal(placed.commit.committed, true, JSON.stringify(placed.commit));
  assert.equal(placed.reconcile.surface, "overview");
  assert.deepEqual((await reconcileSent).postDataJSON().days, ["Kedd", "Szerda", "Csütörtök"], "the shown days");
  await cardIn(page, free, cardId).waitFor();
  assert.equal(await panelCard(page, cardId).count(), 0, "the card left the panel");
  let state = await cardState(page, cardId);
  assert.deepEqual({ day: state.day, period: state.period }, await slotOf(page, free));
  assert.equal(await stillSamePage(page), true, "no reload");
  await shot(page, "01-three-day-placed");

  await openBoard(page, launcher.baseUrl, "/timetable/overview?mode=class&range=week");
  const lesson = page.locator(`#timetable-overview .tt-card[data-card-id="${cardId}"][data-placement-id]`);
  const source = await lesson.evaluate((node) => node.closest("[data-cell-id]").dataset.cellId);
  const second = await startDrag(page, lesson);
  assert.equal(second.answer.targets[source].status, "source");
  const row = source.split("|")[2];
  const next = await firstEmptyCell(
    page,
    cellsWith(second.answer, "allowed").filter((id) => id.split("|")[2] === row && id.split("|")[3] !== source.split("|")[3]),
  );
  assert.ok(next, "a free cell of the same row on another day");
  const moved = await dropAndCommit(page, cellLocator(page, next));
  assert.equal(moved.commit.committed, true, JSON.stringify(moved.commit));
  await cardIn(page, next, cardId).waitFor();
  assert.equal(await cardIn(page, source, cardId).count(), 0, "the old cell is redrawn without it");
  state = await cardState(page, cardId);
  assert.deepEqual({ day: state.day, period: state.period }, await slotOf(page, next));
  assert.equal(await stillSamePage(page), true, "no reload");
  await shot(page, "02-week-moved");
});

// The grid's size at the page's load event, before any cell that waits is drawn, and once all are: each
// column's width and each shown row's height (the rows below the first screen wait as a group, which is
// shown after the first frame).
function gridSize() {
  const table = document.getElementById("timetable-overview");
  if (!table) return null;
  const round = (value) => Math.round(value * 10) / 10;
  return {
    waiting: table.querySelectorAll("td[hidden]").length,
    laterRowsWait: Boolean(table.querySelector("tbody.tt-ov-later[hidden]")),
    columns: [...table.querySelectorAll("thead th[data-period]")].map((head) => round(head.getBoundingClientRect().width)),
    rows: [...table.querySelectorAll("tbody:not([hidden]) tr")].map((row) => round(row.getBoundingClientRect().height)),
  };
}

test("the week overview draws the cells off its first screen as the grid scrolls to them, moving neither a column nor a row", async () => {
  const { page } = session;
  await page.addInitScript(`addEventListener("load", () => { window.__ttAtLoad = (${gridSize})(); });`);
  {
    const address = "/timetable/overview?mode=class&range=week";
    const started = answerOf(page, ROUTES.history, "GET");
    await page.goto(`${launcher.baseUrl}${address}`);
    await started;
    const atLoad = await page.evaluate(() => window.__ttAtLoad);
    assert.ok(atLoad.waiting > 0, `${address}: some cells wait`);
    // The medium school's week fits the first screen: no row waits as a whole (the large school's does,
    // timetable_overview_rows.test.mjs).
    assert.equal(atLoad.laterRowsWait, false);
    const rowsShown = atLoad;
    // A waiting cell keeps its box and its content can be found: find-in-page shows what it holds.
    const waitingCell = await page.evaluate(() => {
      const cell = document.querySelector("#timetable-overview tbody tr:last-child > td[hidden]");
      return cell && { hidden: cell.getAttribute("hidden"), display: getComputedStyle(cell).display, text: cell.textContent.trim() !== "" };
    });
    assert.deepEqual(waitingCell, { hidden: "until-found", display: "table-cell", text: true }, address);
    // Frames later, the grid's last row still waits until it is scrolled to.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const lastRowWaits = () => Boolean(document.querySelector("#timetable-overview tbody tr:last-child > td[hidden]"));
    assert.ok(await page.evaluate(lastRowWaits), `${address}: the last row waits`);
    await page.evaluate(async () => {
      const wrap = document.querySelector(".tt-grid-wrap");
      const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      for (let top = 0; top <= wrap.scrollHeight; top += wrap.clientHeight / 2) {
        for (let left = 0; left <= wrap.scrollWidth; left += wrap.clientWidth / 2) {
          wrap.scrollTo(left, top);
          await frames();
        }
      }
    });
    await page.waitForFunction(() => !document.querySelector("#timetable-overview td[hidden]"));
    const drawn = await page.evaluate(gridSize);
    assert.deepEqual(drawn.columns, atLoad.columns, `${address}: the columns keep their widths`);
    assert.deepEqual(drawn.rows, rowsShown.rows, `${address}: the rows keep their heights`);
  }
  await shot(page, "00-week-scrolled");
  // Printing draws every waiting cell at once.
  await page.addInitScript(() => addEventListener("load", () => {
    if (location.hash !== "#printed") return;
    dispatchEvent(new Event("beforeprint"));
    window.__ttAfterPrint = document.querySelectorAll("#timetable-overview td[hidden], #timetable-overview tbody[hidden]").length;
    dispatchEvent(new Event("afterprint"));
  }));
  await openBoard(page, launcher.baseUrl, "/timetable/overview?mode=class&range=week&window=0#printed");
  assert.equal(await page.evaluate(() => window.__ttAtLoad.waiting > 0 && window.__ttAfterPrint), 0);
});

test("the card table edits, copies and deletes a card from its buttons without a reload", async () => {
  const { page } = session;
  const choices = await (async () => {
    await openBoard(page, launcher.baseUrl, "/timetable/overview?mode=class&range=daily");
    return (await pageData(page)).card_editor;
  })();
  const classTarget = choices.schedule_targets.find((target) => target.target_type === "class");
  const [made] = await newCard(page, {
    subject_name: "Táblázati próba",
    teacher_name: choices.teachers[0],
    schedule_target_id: classTarget.id,
    weekly_hours: "1",
  });
  await page.goto(`${launcher.baseUrl}/timetable/cards?q=${encodeURIComponent("próba")}`);
  await page.evaluate(() => {
    window.__ttNoReload = true;
  });
  const row = (cardId) => page.locator(`#content tr[data-card-id="${cardId}"]`);
  await row(made.card_id).waitFor();

  await row(made.card_id).locator("[data-card-edit]").click();
  const dialog = page.locator("dialog[data-tt-dialog=card-editor]");
  await dialog.waitFor();
  assert.equal(await dialog.getByLabel("Tantárgy").inputValue(), "Táblázati próba", "the card's own values");
  await dialog.getByLabel("Tantárgy").fill("Táblázati próba átnevezve");
  await dialog.getByLabel("Megjegyzés").fill("szerkesztve");
  const saved = answerOf(page, `${ROUTES.cards}/${made.card_id}`);
  await dialog.getByRole("button", { name: "Mentés" }).click();
  assert.equal((await saved).status(), 200);
  await dialog.waitFor({ state: "detached" });
  await row(made.card_id).filter({ hasText: "Táblázati próba átnevezve" }).waitFor();
  const edited = (await getJson(page, `${ROUTES.cards}/${made.card_id}`)).body.card;
  assert.deepEqual({ subject: edited.subject_name, note: edited.note }, { subject: "Táblázati próba átnevezve", note: "szerkesztve" });
  await shot(page, "03-card-edited");

  const copied = answerOf(page, `${ROUTES.cards}/${made.card_id}/duplicate`);
  await row(made.card_id).locator("[data-card-duplicate]").click();
  const copy = (await (await copied).json()).card;
  assert.notEqual(copy.card_id, made.card_id);
  await row(copy.card_id).waitFor();
  assert.equal((await getJson(page, `${ROUTES.cards}/${copy.card_id}`)).body.card.subject_name, "Táblázati próba átnevezve");

  await row(copy.card_id).locator("[data-card-delete]").click();
  const confirm = page.locator("dialog[data-tt-dialog=confirm]");
  await confirm.waitFor();
  await confirm.locator("[data-dialog-cancel]").click();
  await confirm.waitFor({ state: "detached" });
  assert.equal((await getJson(page, `${ROUTES.cards}/${copy.card_id}`)).status, 200, "cancelling keeps the card");
  await row(copy.card_id).locator("[data-card-delete]").click();
  await confirm.waitFor();
  await shot(page, "04-card-delete-confirm");
  const deleted = answerOf(page, `${ROUTES.cards}/${copy.card_id}`, "DELETE");
  await confirm.locator("[data-dialog-action=confirm]").click();
  assert.equal((await deleted).status(), 200);
  await row(copy.card_id).waitFor({ state: "detached" });
  assert.equal((await getJson(page, `${ROUTES.cards}/${copy.card_id}`)).status, 404, "the copy is gone");
  assert.equal(await row(made.card_id).count(), 1, "the original stays");
  assert.equal(await stillSamePage(page), true, "no reload");
  await shot(page, "05-card-deleted");
});

test("a group card of no class gets its classes through the group–class dialog", async () => {
  const { page } = session;
  await openBoard(page, launcher.baseUrl, "/timetable/overview?mode=class&range=daily");
  const choices = (await pageData(page)).card_editor;
  const group = choices.schedule_targets.find((target) => target.target_type === "club_group");
  const classes = choices.schedule_targets.filter((target) => target.target_type === "class").slice(0, 2);
  const teacher = choices.teachers[1];
  // A card of the group saved without classes takes the group's classes away.
  const [made] = await newCard(page, { subject_name: "Szakköri próba", teacher_name: teacher, schedule_target_id: group.id });
  assert.deepEqual((await getJson(page, `/api/timetable/group-class-relationships/${group.id}`)).body.relationship.class_target_ids, []);

  await openBoard(page, launcher.baseUrl, editorOf("teacher", teacher));
  await panelCard(page, made.card_id).click();
  const cardDialog = page.locator("dialog[data-tt-dialog=card]");
  await cardDialog.locator("[data-dialog-action=classes]").click();
  const dialog = page.locator("dialog[data-tt-dialog=group-classes]");
  await dialog.waitFor();
  const none = dialog.getByLabel("Nem tartozik osztályhoz");
  assert.equal(await none.isChecked(), true, "the group is marked as having no class");
  for (const one of classes) await dialog.getByLabel(one.kreta_name || one.name, { exact: true }).check();
  assert.equal(await none.isChecked(), false, "a chosen class clears the mark");
  await shot(page, "06-group-classes");
  const saved = answerOf(page, `/api/timetable/group-class-relationships/${group.id}`);
  await dialog.getByRole("button", { name: "Mentés" }).click();
  assert.equal((await saved).status(), 200);
  await dialog.waitFor({ state: "detached" });
  const stored = (await getJson(page, `/api/timetable/group-class-relationships/${group.id}`)).body.relationship;
  assert.deepEqual(stored.class_target_ids, classes.map((one) => one.id).sort((a, b) => a - b));

  // The page learnt it without a reload: the card is now of those classes and no longer asks for them.
  await page.waitForFunction(
    (cardId) => (JSON.parse(document.getElementById("timetable-page-data").textContent).linked_class_names_by_card || {})[cardId]?.length === 2,
    made.card_id,
  );
  await panelCard(page, made.card_id).click();
  await cardDialog.waitFor();
  assert.equal(await cardDialog.locator("[data-dialog-action=classes]").count(), 0);
  await cardDialog.locator("[data-dialog-cancel]").click();
  assert.equal(await stillSamePage(page), true, "no reload");
});

// Opens the lesson dialog of the first placed whole-week lesson of `className` and sends one of its
// forms; resolves with the lesson's card id, its cell and the answers.
async function changeThroughDialog(page, className, choose, action) {
  await openBoard(page, launcher.baseUrl, editorOf("class", className));
  const lesson = page.locator("#timetable-grid .tt-card[data-placement-id]:not(.tt-card--half)").first();
  const cardId = Number(await lesson.getAttribute("data-card-id"));
  const cellId = await lesson.evaluate((node) => node.closest("[data-cell-id]").dataset.cellId);
  const before = await cardState(page, cardId);
  await lesson.click();
  const dialog = page.locator("dialog[data-tt-dialog=lesson]");
  await dialog.waitFor();
  const chosen = await choose(dialog, before);
  const preview = answerOf(page, ROUTES.preview);
  const commit = answerOf(page, ROUTES.commit);
  const reconcile = answerOf(page, ROUTES.reconcile);
  await dialog.locator(`[data-lesson-action=${action}]`).click();
  const previewed = await (await preview).json();
  if (previewed.status === "warning") await page.locator("dialog[data-tt-dialog=warning] [data-dialog-action=accept]").click();
  const committed = await (await commit).json();
  assert.equal(committed.committed, true, JSON.stringify(committed));
  await reconcile;
  return { cardId, cellId, before, chosen, previewed };
}

test("a lesson's dialog gives it another teacher, and another class, through preview and commit", async () => {
  const { page } = session;
  await openBoard(page, launcher.baseUrl, "/timetable/overview?mode=class&range=daily");
  const { card_editor: choices } = await pageData(page);
  const classNames = choices.schedule_targets.filter((target) => target.target_type === "class").map((one) => one.kreta_name || one.name);

  const teacherChange = await changeThroughDialog(
    page,
    classNames[2],
    async (dialog, before) => {
      const other = choices.teacher_ids.find((teacher) => Number(teacher.id) !== Number(before.teacher_id));
      await dialog.locator("[data-lesson-teacher]").selectOption(String(other.id));
      return other;
    },
    "teacher",
  );
  assert.equal(teacherChange.previewed.command, "change_teacher");
  let state = await cardState(page, teacherChange.cardId);
  assert.equal(Number(state.teacher_id), Number(teacherChange.chosen.id));
  assert.deepEqual({ day: state.day, period: state.period }, { day: teacherChange.before.day, period: teacherChange.before.period });
  await cardIn(page, teacherChange.cellId, teacherChange.cardId).filter({ hasText: teacherChange.chosen.name }).waitFor();
  assert.equal(await stillSamePage(page), true, "no reload");
  await shot(page, "07-teacher-changed");

  const targetChange = await changeThroughDialog(
    page,
    classNames[3],
    async (dialog, before) => {
      const other = choices.schedule_targets.find(
        (target) => target.target_type === "class" && Number(target.id) !== Number(before.target_id),
      );
      await dialog.locator("[data-lesson-target]").selectOption(String(other.id));
      return other;
    },
    "target",
  );
  assert.equal(targetChange.previewed.command, "change_target");
  state = await cardState(page, targetChange.cardId);
  assert.equal(Number(state.target_id), Number(targetChange.chosen.id));
  // The lesson now belongs to the other class: this class's cell is redrawn without it.
  await cardIn(page, targetChange.cellId, targetChange.cardId).waitFor({ state: "detached" });
  assert.equal(await page.locator(`#timetable-grid .tt-card[data-card-id="${targetChange.cardId}"]`).count(), 0);
  assert.equal(await stillSamePage(page), true, "no reload");
  await shot(page, "08-target-changed");
});

test("a half-week card without its week asks for it on drop; cancelling sends nothing, Hét B places it", async () => {
  const { page } = session;
  await openBoard(page, launcher.baseUrl, "/timetable/overview?mode=class&range=daily");
  const { card_editor: choices } = await pageData(page);
  const target = choices.schedule_targets.filter((one) => one.target_type === "class")[4];
  const [made] = await newCard(page, {
    subject_name: "Kéthetente",
    teacher_name: choices.teachers[2],
    schedule_target_id: target.id,
    weekly_hours: "0,5",
  });
  assert.equal(made.weekly_weight, 0.5);
  await openBoard(page, launcher.baseUrl, editorOf("class", target.kreta_name || target.name));
  const card = panelCard(page, made.card_id);
  let previews = 0;
  const countPreviews = (request) => {
    if (new URL(request.url()).pathname === ROUTES.preview) previews += 1;
  };
  page.on("request", countPreviews);
  try {
    const { answer } = await startDrag(page, card);
    const free = await firstEmptyCell(page, cellsWith(answer, "allowed"));
    assert.ok(free, "a free cell");
    assert.deepEqual(Object.keys(answer.targets[free].half_week_options).sort(), ["Hét A", "Hét B"]);
    await dropOn(page, cellLocator(page, free));
    const question = page.locator("dialog[data-tt-dialog=half-week]");
    await question.waitFor();
    await shot(page, "09-half-week-question");
    await question.locator("[data-dialog-cancel]").click();
    await question.waitFor({ state: "detached" });
    assert.equal(previews, 0, "a cancelled choice sends no edit");
    assert.equal((await cardState(page, made.card_id)).placement_id, null);
    await card.waitFor();

    await startDrag(page, card);
    const sent = page.waitForRequest((request) => new URL(request.url()).pathname === ROUTES.preview);
    const preview = answerOf(page, ROUTES.preview);
    const commit = answerOf(page, ROUTES.commit);
    const reconcile = answerOf(page, ROUTES.reconcile);
    await dropOn(page, cellLocator(page, free));
    await question.locator('[data-dialog-action="Hét B"]').click();
    assert.equal(new URLSearchParams((await sent).postData()).get("week_type"), "Hét B");
    await preview;
    assert.equal((await (await commit).json()).committed, true);
    await reconcile;
    await cardIn(page, free, made.card_id).waitFor();
    assert.equal(await card.count(), 0, "the card left the panel");
    const state = await cardState(page, made.card_id);
    assert.equal(state.week_type, "Hét B");
    assert.deepEqual({ day: state.day, period: state.period }, await slotOf(page, free));
    assert.equal(await stillSamePage(page), true, "no reload");
    await shot(page, "10-half-week-placed");
  } finally {
    page.off("request", countPreviews);
  }
});

test("a drop made before the availability answer is previewed and committed without waiting for it", async () => {
  const { page } = session;
  await openBoard(page, launcher.baseUrl, "/timetable/overview?mode=class&range=daily");
  const target = (await pageData(page)).card_editor.schedule_targets.filter((one) => one.target_type === "class")[5];
  await openBoard(page, launcher.baseUrl, editorOf("class", target.kreta_name || target.name));
  const card = page.locator("#timetable-unplaced .tt-card[data-card-id]:not([hidden]):not(.tt-card--half)").first();
  const cardId = Number(await card.getAttribute("data-card-id"));
  const cell = page.locator("#timetable-grid td.tt-cell.is-empty").first();
  const cellId = await cell.getAttribute("data-cell-id");
  // The availability answer is held back until the drop's preview has been answered.
  let previewAnswered;
  const answered = new Promise((resolve) => {
    previewAnswered = resolve;
  });
  const order = [];
  await page.route(`**${ROUTES.availability}`, async (route) => {
    order.push("availability asked");
    await answered;
    await route.continue();
  });
  try {
    const preview = answerOf(page, ROUTES.preview).then((response) => {
      order.push("preview answered");
      previewAnswered();
      return response;
    });
    const commit = answerOf(page, ROUTES.commit);
    await card.scrollIntoViewIfNeeded();
    const box = await card.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 12, box.y + box.height / 2 + 12, { steps: 3 });
    await dropOn(page, cell);
    const previewed = await (await preview).json();
    if (previewed.status === "warning") await page.locator("dialog[data-tt-dialog=warning] [data-dialog-action=accept]").click();
    assert.equal((await (await commit).json()).committed, true);
    assert.deepEqual(order, ["availability asked", "preview answered"]);
    await cardIn(page, cellId, cardId).waitFor();
    const state = await cardState(page, cardId);
    assert.deepEqual({ day: state.day, period: state.period }, await slotOf(page, cellId));
    assert.equal(await page.locator(".tt-cell--allowed, .tt-cell--blocked, .tt-cell--conflict").count(), 0, "no late marks");
    assert.equal(await stillSamePage(page), true, "no reload");
  } finally {
    previewAnswered();
    await page.unroute(`**${ROUTES.availability}`);
  }
});

test("a class view sets one room on all of the class's lessons after showing what it changes", async () => {
  const { page } = session;
  await openBoard(page, launcher.baseUrl, "/timetable/editor?view=class");
  const { view_name: className, card_editor: choices } = await pageData(page);
  const room = choices.rooms[choices.rooms.length - 1];
  const lessons = page.locator("#timetable-grid .tt-card[data-placement-id]");
  assert.ok((await lessons.count()) > 0, `${className} has lessons on the grid`);

  await page.locator(`[data-room-for-target="${className}"]`).click();
  const dialog = page.locator("dialog[data-tt-dialog=room-for-target]");
  await dialog.waitFor();
  const previewed = answerOf(page, ROUTES.roomForTargetPreview);
  await dialog.locator("select[name=room_name]").selectOption(room);
  assert.equal((await previewed).status(), 200);
  const replaced = answerOf(page, ROUTES.roomForTargetPreview);
  await dialog.getByLabel(/Felülíródnak/).check();
  const preview = await (await replaced).json();
  assert.equal(preview.updated, preview.lessons, "every lesson gets the room when rooms are replaced");
  assert.ok(preview.lessons >= (await lessons.count()), JSON.stringify(preview));
  const text = dialog.locator("[data-room-preview]");
  await text.filter({ hasText: `${preview.lessons} elhelyezett órájából ${preview.updated} kapja meg` }).waitFor();
  await shot(page, "11-room-for-class-preview");

  const committed = answerOf(page, ROUTES.roomForTarget);
  await dialog.getByRole("button", { name: "Terem beállítása" }).click();
  const answer = await (await committed).json();
  assert.deepEqual(answer, { ok: true, updated: preview.updated });
  await dialog.waitFor({ state: "detached" });
  await page.locator("[data-live-toast]").filter({ hasText: `Terem beállítva: ${room}` }).waitFor();
  // The grid is drawn again from the server: every lesson of the class shows the room.
  await page.locator("#timetable-grid .tt-card[data-placement-id] .tt-card-meta").first().filter({ hasText: room }).waitFor();
  const metas = await page.locator("#timetable-grid .tt-card[data-placement-id] .tt-card-meta").allInnerTexts();
  assert.ok(metas.length > 0);
  for (const meta of metas) assert.ok(meta.endsWith(room), `a lesson shows ${room}: ${meta}`);
  const cardId = Number(await lessons.first().getAttribute("data-card-id"));
  assert.equal((await cardState(page, cardId)).room_name, room);
  assert.equal(await stillSamePage(page), true, "no reload");
  await shot(page, "12-room-for-class-set");
});

test("the cards page filtered to a group sets one room on the group's lessons after showing what it changes", async () => {
  const { page } = session;
  await page.goto(`${launcher.baseUrl}/timetable/cards`);
  const { card_editor: choices } = await pageData(page);
  const room = choices.rooms[0];
  // A group with placed lessons, as the preview route counts them (it writes nothing).
  let group = null;
  for (const target of choices.schedule_targets.filter((one) => one.target_type === "group")) {
    const { body } = await postForm(page, ROUTES.roomForTargetPreview, {
      target_name: target.kreta_name,
      room_name: room,
      only_missing: "0",
    });
    if (body.ok && body.lessons > 0) {
      group = target;
      break;
    }
  }
  assert.ok(group, "the school has a group with placed lessons");

  await page.goto(`${launcher.baseUrl}/timetable/cards?target=${encodeURIComponent(group.kreta_name)}`);
  // A marker that a reload would lose.
  await page.evaluate(() => {
    window.__ttNoReload = true;
  });
  const button = page.locator(`[data-room-for-target="${group.kreta_name}"]`);
  assert.equal((await button.innerText()).trim(), "Terem az egész csoportnak…");
  await button.click();
  const dialog = page.locator("dialog[data-tt-dialog=room-for-target]");
  await dialog.waitFor();
  await dialog.locator("[data-room-preview]").filter({ hasText: "Válasszon termet" }).waitFor();
  // Without a room nothing is asked of the server yet.
  await dialog.getByLabel(/Felülíródnak/).check();
  const previewed = answerOf(page, ROUTES.roomForTargetPreview);
  await dialog.locator("select[name=room_name]").selectOption(room);
  const preview = await (await previewed).json();
  assert.equal(preview.ok, true, JSON.stringify(preview));
  assert.ok(preview.lessons > 0 && preview.updated === preview.lessons, JSON.stringify(preview));
  await dialog
    .locator("[data-room-preview]")
    .filter({ hasText: `A(z) ${group.kreta_name} ${preview.lessons} elhelyezett órájából ${preview.updated} kapja meg a(z) ${room} termet.` })
    .waitFor();
  await shot(page, "13-room-for-group-preview");

  const committed = answerOf(page, ROUTES.roomForTarget);
  await dialog.getByRole("button", { name: "Terem beállítása" }).click();
  assert.deepEqual(await (await committed).json(), { ok: true, updated: preview.updated });
  await dialog.waitFor({ state: "detached" });
  await page
    .locator("[data-live-toast]")
    .filter({ hasText: `Terem beállítva: ${room} – a(z) ${group.kreta_name} ${preview.updated} órájánál.` })
    .waitFor();
  // The table is drawn again in place: every placed row of the group names the room.
  const placements = page.locator(".tt-card-table tbody tr td:nth-child(5)");
  const shown = (await placements.allInnerTexts()).filter((text) => text.trim() && !/elhelyezetlen/i.test(text));
  assert.ok(shown.length > 0, "the group's placed rows are listed");
  for (const text of shown) assert.ok(text.includes(room), `a placed row names ${room}: ${text}`);
  assert.equal(await stillSamePage(page), true, "no reload");
  await shot(page, "14-room-for-group-set");
});

test("a login that ended meanwhile is said on drag and on undo, with the way to log in", async () => {
  const { page } = session;
  await openBoard(page, launcher.baseUrl, "/timetable/overview?mode=class&range=daily");
  const card = page.locator("#timetable-unplaced .tt-card[data-card-id]:not([hidden])").first();
  const context = page.context();
  const cookies = await context.cookies();
  // The program no longer knows the page's login, as after it ended in another window.
  await context.addCookies(cookies.map((cookie) => ({ ...cookie, value: `${cookie.value}-ended` })));
  try {
    const { response } = await startDrag(page, card);
    assert.equal(response.status(), 401);
    const dialog = page.locator("dialog[data-tt-dialog=session]");
    await dialog.waitFor();
    assert.match(await dialog.innerText(), /A munkamenet lejárt\./);
    assert.equal(await dialog.getByRole("link", { name: "Belépés" }).getAttribute("href"), "/login");
    await shot(page, "13-session-ended");
    await page.mouse.up();
    await dialog.locator("[data-dialog-cancel]").click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await page.locator(".tt-drag-ghost").count(), 0, "the drag ended");

    const undo = answerOf(page, ROUTES.undo);
    await page.keyboard.press("Control+z");
    assert.equal((await undo).status(), 401);
    await dialog.waitFor();
    await dialog.locator("[data-dialog-cancel]").click();
    assert.equal(await stillSamePage(page), true, "no reload");
  } finally {
    await context.addCookies(cookies);
  }
  // Nothing changed meanwhile: the card is still unplaced.
  assert.equal((await cardState(page, Number(await card.getAttribute("data-card-id")))).placement_id, null);
});
