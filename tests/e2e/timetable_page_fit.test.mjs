// The timetable pages on the laptop screen the office uses (1366×768), on a small finished school
// (write_app_folder): no page scrolls sideways and each marks itself in the sub-navigation, the editor's
// week of five days and eight periods fits without a sideways scroll bar, a lesson card keeps its subject
// readable in every card density, and the dialogs open from the keyboard, show where the focus is and
// close with Escape. Each page leaves a screenshot at 1366, the busiest ones one at 1920 too.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { VIEWPORT, openBrowser, pdfPageCount, reportLoads, snapshot, wideSnapshot } from "./support/browser.mjs";
import { logIn } from "./support/first_run.mjs";
import { startLauncher } from "./support/launcher.mjs";
import { cardState, dropAndCommit, getJson, openBoard, postForm, startDrag } from "./support/timetable.mjs";

let launcher;
let session;

before(async () => {
  launcher = await startLauncher({ school: { size: "small" } });
  session = await openBrowser();
  await session.page.goto(`${launcher.baseUrl}/login`);
  // The login checks the password hash while the other files start their launchers and browsers: on a
  // busy machine its answer can take longer than a page step may.
  session.page.setDefaultTimeout(60_000);
  await logIn(session.page, launcher.school.password);
  session.page.setDefaultTimeout(10_000);
});

after(async () => {
  if (session) reportLoads("timetable page fit", session.loads);
  await session?.browser.close();
  const stopped = await launcher?.stop();
  assert.equal(stopped?.code, 0, `the launcher should stop cleanly:\n${launcher?.output()}`);
});

const shot = (page, name) => snapshot(page, "timetable-fit", name);

// How far the page is wider than the window, in CSS pixels (0 when it fits).
function pageOverflow(page) {
  return page.evaluate(() => Math.max(0, document.documentElement.scrollWidth - window.innerWidth));
}

// The pages also kept at 1920×1080: the ones an office works longest in.
const WIDE = new Set(["editor", "overview-week", "conflicts", "export"]);

test("no timetable page scrolls sideways, and the editor's week fits the laptop screen", async () => {
  const { page } = session;
  const pages = [
    ["preparation", "/timetable/preparation", "Előkészítés"],
    ["ttf", "/timetable/ttf", "Tantárgyfelosztás"],
    ["cards", "/timetable/cards", "Órakártyák"],
    ["editor", "/timetable/editor", "Szerkesztő"],
    ["editor-teacher", "/timetable/editor?view=teacher", "Szerkesztő"],
    ["overview", "/timetable/overview", "Áttekintő"],
    ["overview-three", "/timetable/overview?range=three", "Áttekintő"],
    ["overview-week", "/timetable/overview?range=week", "Áttekintő"],
    ["conflicts", "/timetable/conflicts", "Ellenőrzések"],
    ["print", "/timetable/print", "Nyomtatás"],
    ["master-data", "/timetable/master-data", "Törzsadatok"],
    ["export", "/timetable/export", "Import és export"],
  ];
  const overflowing = [];
  for (const [name, address, current] of pages) {
    await page.setViewportSize(VIEWPORT);
    const answer = await page.goto(`${launcher.baseUrl}${address}`);
    assert.equal(answer.status(), 200, address);
    const overflow = await pageOverflow(page);
    if (overflow > 0) overflowing.push(`${address}: ${overflow} px`);
    assert.deepEqual(
      await page.locator(".timetable-subnav a[aria-current='page']").allInnerTexts(),
      [current],
      `${address}: the sub-navigation marks the page`,
    );
    if (name.startsWith("editor")) {
      const week = await page.evaluate(() => {
        const grid = document.querySelector("#timetable-grid");
        const wrap = grid.closest(".tt-grid-wrap");
        return {
          days: grid.querySelectorAll("thead th").length - 1,
          periods: grid.querySelectorAll("tbody tr").length,
          sideways: wrap.scrollWidth - wrap.clientWidth,
          right: grid.getBoundingClientRect().right,
          lessons: grid.querySelectorAll(".tt-card").length,
        };
      });
      assert.equal(week.days, 5, `${address}: five days`);
      assert.equal(week.periods, 8, `${address}: eight periods`);
      assert.ok(week.lessons > 0, `${address}: the week shows lessons`);
      assert.ok(week.sideways <= 0, `${address}: the week scrolls sideways by ${week.sideways} px`);
      assert.ok(week.right <= VIEWPORT.width, `${address}: the week ends at ${week.right} px`);
    }
    if (name === "overview") {
      // The day's periods fit beside the unplaced panel: the grid does not scroll sideways either.
      const day = await page.evaluate(() => {
        const grid = document.querySelector("#timetable-overview");
        const wrap = grid.closest(".tt-grid-wrap");
        return {
          periods: grid.querySelectorAll("thead th").length - 1,
          lessons: grid.querySelectorAll(".tt-card").length,
          sideways: wrap.scrollWidth - wrap.clientWidth,
          right: grid.getBoundingClientRect().right,
          panelLeft: document.querySelector(".tt-side").getBoundingClientRect().left,
        };
      });
      assert.ok(day.periods >= 8, `${address}: the day shows its periods (${day.periods})`);
      assert.ok(day.lessons > 0, `${address}: the day shows lessons`);
      assert.ok(day.sideways <= 0, `${address}: the day scrolls sideways by ${day.sideways} px`);
      assert.ok(day.right <= day.panelLeft, `${address}: the day ends at ${day.right} px, under the panel`);
    }
    await shot(page, name);
    if (WIDE.has(name)) await wideSnapshot(page, "timetable-fit", name);
  }
  assert.deepEqual(overflowing, [], "timetable pages wider than the window");
  assert.deepEqual(session.problems.splice(0), [], "the pages should run without script errors");
});

// What keeps a card from being read in the editor's week, one line per card: a subject smaller than 11 px
// or cut to less than a line, a card wider than its cell, a meta line shown where it should not be.
function unreadableCards(page) {
  return page.evaluate(() => {
    const problems = [];
    for (const card of document.querySelectorAll("#timetable-grid .tt-card")) {
      const cell = card.closest(".tt-cell").getBoundingClientRect();
      const box = card.getBoundingClientRect();
      const subject = card.querySelector(".tt-card-subject");
      const line = subject.getBoundingClientRect();
      const size = parseFloat(getComputedStyle(subject).fontSize);
      const label = `${card.dataset.cardId} ${subject.textContent}`;
      if (size < 11) problems.push(`${label}: subject at ${size} px`);
      if (line.height < size) problems.push(`${label}: subject line ${line.height} px high`);
      if (line.width < Math.min(subject.scrollWidth, 40)) problems.push(`${label}: subject ${line.width} px wide`);
      if (box.left < cell.left - 1 || box.right > cell.right + 1) problems.push(`${label}: wider than its cell`);
      if (line.bottom > box.bottom + 1) problems.push(`${label}: subject below the card's edge`);
      const meta = card.querySelector(".tt-card-meta");
      if (meta && parseFloat(getComputedStyle(meta).fontSize) < 10) problems.push(`${label}: meta too small`);
    }
    return problems;
  });
}

test("a lesson card keeps its subject readable in every card density", async () => {
  const { page } = session;
  await page.setViewportSize(VIEWPORT);
  await page.goto(`${launcher.baseUrl}/timetable/editor`);
  // No page writes the density setting; the server's markup of each density (class, no meta line when
  // compact) is pinned by the route tests. Here the cards are given that markup, to test the stylesheet.
  for (const density of ["normal", "compact", "detailed"]) {
    await page.evaluate((wanted) => {
      for (const card of document.querySelectorAll(".tt-card")) {
        card.className = card.className.replace(/tt-card--(normal|compact|detailed)\b/, `tt-card--${wanted}`);
        if (wanted === "compact") for (const meta of card.querySelectorAll(".tt-card-meta")) meta.remove();
      }
    }, density);
    assert.deepEqual(await unreadableCards(page), [], `density "${density}"`);
    await shot(page, `editor-${density}`);
  }
});

// The element that has the focus, with whether it shows it (an outline or a focus ring).
function focusState(page) {
  return page.evaluate(() => {
    const node = document.activeElement;
    const style = getComputedStyle(node);
    return {
      text: (node.textContent || "").trim(),
      inDialog: node.closest("dialog[open]") !== null,
      shown: (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== "none",
    };
  });
}

// Presses Tab until `locator` has the focus (at most `limit` times); the number of presses.
async function tabTo(page, locator, limit = 80) {
  for (let presses = 1; presses <= limit; presses += 1) {
    await page.keyboard.press("Tab");
    if (await locator.evaluate((node) => node === document.activeElement)) return presses;
  }
  throw new Error(`Tab did not reach ${locator}`);
}

test("the timetable dialogs open from the keyboard, show the focus and close with Escape", async () => {
  const { page } = session;
  await page.setViewportSize(VIEWPORT);

  // The new-timetable dialog of the project tools.
  await page.goto(`${launcher.baseUrl}/timetable/cards`);
  const opener = page.locator("[data-project-dialog-open='timetable-new-dialog']");
  await tabTo(page, opener);
  assert.ok((await focusState(page)).shown, "the focused button shows its focus");
  await page.keyboard.press("Enter");
  const created = page.locator("#timetable-new-dialog");
  await created.waitFor({ state: "visible" });
  let focus = await focusState(page);
  assert.ok(focus.inDialog, "the focus moves into the new-timetable dialog");
  await page.keyboard.press("Tab");
  focus = await focusState(page);
  assert.ok(focus.inDialog && focus.shown, `Tab stays in the dialog with a visible focus (${focus.text})`);
  await shot(page, "new-timetable-dialog");
  await page.keyboard.press("Escape");
  await created.waitFor({ state: "hidden" });

  // The card editor of the editor page; its save is not pressed, so nothing changes.
  await openBoard(page, launcher.baseUrl, "/timetable/editor");
  const facts = page.locator(".timetable-frame-facts");
  const before = await facts.innerText();
  const newCard = page.locator(".tt-board-actions [data-card-editor-new]");
  await tabTo(page, newCard, 120);
  assert.ok((await focusState(page)).shown, "the focused “Új órakártya” button shows its focus");
  await page.keyboard.press("Enter");
  const editor = page.locator("dialog[open]");
  await editor.waitFor({ state: "visible" });
  focus = await focusState(page);
  assert.ok(focus.inDialog && focus.shown, `the card editor takes the focus and shows it (${focus.text})`);
  await page.keyboard.press("Tab");
  const next = await focusState(page);
  assert.ok(next.inDialog && next.shown, "Tab moves on inside the card editor with a visible focus");
  await shot(page, "card-editor-dialog");
  await page.keyboard.press("Escape");
  await editor.waitFor({ state: "detached" });
  await page.reload();
  assert.equal(await facts.innerText(), before, "closing the card editor changes nothing");
  assert.deepEqual(session.problems.splice(0), [], "the dialogs should run without script errors");
});

test("a full week of eight periods with two group lessons in every cell prints on one A4 page", async () => {
  const { page } = session;
  await page.setViewportSize(VIEWPORT);
  await page.goto(`${launcher.baseUrl}/timetable/print?scope=class`);
  await page.locator("section.tt-print-sheet").first().waitFor();
  // The busiest week a class has: every period of every day holds two group lessons with all their lines,
  // written in the markup the server writes for a group lesson on a class sheet.
  const filled = await page.evaluate(() => {
    const sheet = document.querySelector("section.tt-print-sheet");
    const body = sheet.querySelector(".tt-print-grid tbody");
    const days = sheet.querySelectorAll(".tt-print-grid thead th").length - 1;
    body.replaceChildren();
    for (let period = 1; period <= 8; period += 1) {
      const row = body.insertRow();
      const head = document.createElement("th");
      head.scope = "row";
      head.textContent = `${period}.`;
      row.append(head);
      for (let day = 0; day < days; day += 1) {
        const cell = row.insertCell();
        for (const half of [1, 2]) {
          const lesson = document.createElement("div");
          lesson.className = "tt-print-lesson is-group";
          const lines = [
            ["strong", "Angol nyelv és irodalom"],
            ["span", "Kovács-Szabó Erzsébet"],
            ["small", `7.e angol ${half} · 112 · A`],
          ];
          for (const [tag, text] of lines) {
            const line = document.createElement(tag);
            line.textContent = text;
            lesson.append(line);
          }
          cell.append(lesson);
        }
      }
    }
    for (const other of document.querySelectorAll("section.tt-print-sheet")) if (other !== sheet) other.remove();
    return { days, lessons: sheet.querySelectorAll(".tt-print-lesson").length };
  });
  assert.equal(filled.lessons, 2 * 8 * filled.days);
  const pdf = await page.pdf({ format: "A4", landscape: true, printBackground: true });
  assert.equal(pdfPageCount(pdf), 1, "the full week should print on one page");
  await page.emulateMedia({ media: "print" });
  try {
    await shot(page, "print-full-week");
  } finally {
    await page.emulateMedia({ media: null });
  }
});

// A4 landscape within the print margins (277 mm × 190 mm), in CSS pixels.
const PAPER = { width: Math.floor((277 * 96) / 25.4), height: Math.floor((190 * 96) / 25.4) };
const LONG_SUBJECT = "Természettudományos_gyakorlatok";
const LONG_ROOM = "Földszinti_nagy_előadóterem";

// What prints over something else on the sheets of the page, one line per fault: two texts of one lesson
// whose drawn lines cross, or a text drawn past its cell's edge. The drawn lines of a text are the boxes of
// its characters' runs (a range over it), not its element's box, which a text may overflow.
function printFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    const lines = (element) => {
      const range = document.createRange();
      range.selectNodeContents(element);
      return [...range.getClientRects()].filter((box) => box.width > 0 && box.height > 0);
    };
    // A run's box is its font's whole height, a little more than the line it stands on: lines one above
    // the other touch by a pixel; texts printed over each other share most of their height.
    const crosses = (a, b) =>
      Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 &&
      Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > Math.min(a.height, b.height) / 4;
    const lessons = document.querySelectorAll(".tt-print-lesson");
    for (const lesson of lessons) {
      const cell = lesson.closest("td").getBoundingClientRect();
      const sheet = lesson.closest(".tt-print-sheet").dataset.printName;
      const texts = [...lesson.children].map((child) => ({ text: child.textContent, boxes: lines(child) }));
      for (const [index, { text, boxes }] of texts.entries()) {
        if (boxes.some((box) => box.left < cell.left - 0.5 || box.right > cell.right + 0.5)) {
          faults.push(`${sheet}: "${text}" leaves its cell`);
        }
        for (const other of texts.slice(index + 1)) {
          if (boxes.some((box) => other.boxes.some((next) => crosses(box, next)))) {
            faults.push(`${sheet}: "${text}" prints over "${other.text}"`);
          }
        }
      }
    }
    return { lessons: lessons.length, faults };
  });
}

async function postOk(page, path, fields) {
  const { status, body } = await postForm(page, path, fields);
  assert.equal(status, 200, `${path}: ${JSON.stringify(body)}`);
  assert.equal(body.ok, true, `${path}: ${JSON.stringify(body)}`);
  return body;
}

// The card editor's fields of a card, with `changes` over them, as the card route takes them.
async function cardFields(page, cardId, changes) {
  const { status, body } = await getJson(page, `/api/timetable/cards/${cardId}`);
  assert.equal(status, 200, JSON.stringify(body));
  const card = body.card;
  return {
    subject_name: card.subject_name,
    teacher_name: card.teacher_name ?? "",
    schedule_target_id: card.schedule_target_id ?? "",
    linked_class_ids: card.linked_class_ids ?? [],
    room_name: card.preferred_room_name ?? card.room_name ?? "",
    week_type: card.week_type || "Minden héten",
    weekly_hours: String(card.weekly_hours ?? "1").replace(".", ","),
    note: card.note ?? "",
    ...changes,
  };
}

// A room made by hand on the master data page.
async function addRoom(page, name) {
  await page.goto(`${launcher.baseUrl}/timetable/master-data`);
  const form = page.locator("form.tt-inline-form").filter({ has: page.locator("input[name=item_type][value=room]") });
  await form.locator("input[name=name]").fill(name);
  await Promise.all([page.waitForNavigation(), form.locator("button[type=submit]").click()]);
}

test("every print scope prints each lesson's texts apart and inside their cell, and the note counts the pages", async () => {
  const { page } = session;
  await page.setViewportSize(VIEWPORT);
  await page.goto(`${launcher.baseUrl}/timetable/print?scope=class&name=__all__`);
  // A group lesson gets a subject and a room of one long word each, as a school's own names may be.
  await addRoom(page, LONG_ROOM);
  await page.goto(`${launcher.baseUrl}/timetable/print?scope=class&name=__all__`);
  const group = page.locator(".tt-print-lesson.is-group").first();
  const cardId = Number(await group.getAttribute("data-card-id"));
  const placementId = Number(await group.getAttribute("data-placement-id"));
  await postOk(page, `/api/timetable/cards/${cardId}`, await cardFields(page, cardId, { subject_name: LONG_SUBJECT }));
  const state = await cardState(page, cardId);
  await postOk(page, `/api/timetable/placement/${placementId}/update`, { week_type: state.week_type, room_name: LONG_ROOM });

  for (const scope of ["class", "teacher", "room", "subject"]) {
    await page.setViewportSize(VIEWPORT);
    await page.goto(`${launcher.baseUrl}/timetable/print?scope=${scope}&name=__all__`);
    const note = page.locator("[data-print-pages]");
    await page.waitForFunction(() => document.querySelector("[data-print-pages]")?.dataset.printPages);
    const sheets = await page.locator("section.tt-print-sheet").count();
    const pdf = await page.pdf({ format: "A4", landscape: true, printBackground: true });
    assert.equal(Number(await note.getAttribute("data-print-pages")), pdfPageCount(pdf), `${scope}: the note's page count`);
    assert.equal(pdfPageCount(pdf), sheets, `${scope}: each sheet of the small school fits its page`);
    assert.equal(await note.innerText(), "egy lap egy A4-es oldal", `${scope}: the note`);

    await page.setViewportSize({ width: PAPER.width, height: PAPER.height });
    await page.emulateMedia({ media: "print" });
    try {
      const { lessons, faults } = await printFaults(page);
      assert.ok(lessons > 0, `${scope}: the sheets hold lessons`);
      assert.deepEqual(faults, [], `${scope}: texts printed over each other or out of their cell`);
      const printed = await page.locator(".tt-print-sheets").innerText();
      assert.ok(printed.includes(LONG_ROOM) || scope === "room", `${scope}: the long room prints`);
      if (scope === "class") {
        assert.ok(printed.includes(LONG_SUBJECT), "the long subject prints");
        await page.locator(`.tt-print-lesson[data-card-id="${cardId}"]`).first().scrollIntoViewIfNeeded();
        await shot(page, "print-long-words");
      }
    } finally {
      await page.emulateMedia({ media: null });
      await page.setViewportSize(VIEWPORT);
    }
  }
  assert.deepEqual(session.problems.splice(0), [], "the print pages should run without script errors");
});

test("a sheet taller than its page is counted with the pages it takes", async () => {
  const { page } = session;
  await page.setViewportSize(VIEWPORT);
  await page.goto(`${launcher.baseUrl}/timetable/print?scope=subject`);
  await page.waitForFunction(() => document.querySelector("[data-print-pages]")?.dataset.printPages);
  // Six lessons of three lines in every cell, as a subject taught in many classes at once prints, and the
  // note measured again for the sheet as it now is.
  await page.evaluate(async () => {
    const sheet = document.querySelector("section.tt-print-sheet");
    for (const cell of sheet.querySelectorAll(".tt-print-grid tbody td")) {
      cell.replaceChildren();
      for (let n = 1; n <= 6; n += 1) {
        const lesson = document.createElement("div");
        lesson.className = "tt-print-lesson is-group";
        for (const [tag, text] of [["strong", "Testnevelés"], ["span", "Kovács-Szabó Erzsébet"], ["small", `7.e testnevelés fiú ${n} · Kistornaterem`]]) {
          const line = document.createElement(tag);
          line.textContent = text;
          lesson.append(line);
        }
        cell.append(lesson);
      }
    }
    const script = document.querySelector("script[src*='timetable_print']").src;
    await import(`${script}?again`);
  });
  await page.waitForFunction(() => document.querySelector("[data-print-pages]").textContent.includes("nem fér"));
  const pdf = await page.pdf({ format: "A4", landscape: true, printBackground: true });
  const note = page.locator("[data-print-pages]");
  assert.equal(Number(await note.getAttribute("data-print-pages")), pdfPageCount(pdf));
  assert.ok(pdfPageCount(pdf) > 1, "the sheet takes more than one page");
  assert.match(await note.innerText(), /^\d+ A4-es oldal \(1 lap nem fér egy oldalra\)$/);
});

test("a placed lesson's dialog opens on the card's own teacher, room and class", async () => {
  const { page } = session;
  await page.setViewportSize(VIEWPORT);
  const lessons = "#timetable-overview .tt-card[data-placement-id]:not([data-placement-id=''])";
  await openBoard(page, launcher.baseUrl, "/timetable/overview");
  // One lesson as the fixture placed it, and one whose card names a teacher no list of the school holds (a
  // taken-over timetable's): its own values are shown all the same.
  const listed = Number(await page.locator(`${lessons}:not(.tt-card--half)`).first().getAttribute("data-card-id"));
  const made = await postOk(
    page,
    "/api/timetable/cards",
    await cardFields(page, listed, { teacher_name: "Vendég Oktató Ilona", week_type: "Minden héten", weekly_hours: "1" }),
  );
  const foreign = Number((made.cards || [made.card])[0].id ?? (made.cards || [made.card])[0].card_id);
  const { day, period } = await cardState(page, listed);
  const placed = await postForm(page, "/api/timetable/place", {
    card_id: foreign, day, period, room_name: "", week_type: "Minden héten", allow_conflicts: "1",
  });
  assert.equal(placed.status, 200, JSON.stringify(placed.body));
  await openBoard(page, launcher.baseUrl, "/timetable/overview");
  for (const cardId of [listed, foreign]) {
    const card = await cardState(page, cardId);
    await page.locator(`${lessons}[data-card-id="${cardId}"]`).first().click();
    const dialog = page.locator("dialog[data-tt-dialog=lesson]");
    await dialog.waitFor();
    const shown = await dialog.evaluate((node) => {
      const chosen = (selector) => {
        const select = node.querySelector(selector);
        return { value: select.value, text: select.selectedOptions[0]?.textContent ?? "" };
      };
      return { teacher: chosen("[data-lesson-teacher]"), room: chosen("[data-lesson-room]"), target: chosen("[data-lesson-target]") };
    });
    assert.equal(shown.teacher.text, card.teacher_name, `card ${cardId}: the teacher field`);
    assert.equal(shown.room.value, card.room_name || "", `card ${cardId}: the room field`);
    assert.equal(shown.target.value, String(card.target_id), `card ${cardId}: the class or group field`);
    if (cardId === listed) assert.equal(shown.teacher.value, String(card.teacher_id), "a listed teacher is chosen by id");
    else await shot(page, "lesson-dialog-own-values");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  }
  assert.deepEqual(session.problems.splice(0), [], "the dialogs should run without script errors");
});

// The cards of the daily overview whose subject is not shown whole or is too small to read.
function unreadableSubjects(page) {
  return page.evaluate(() => {
    const faults = [];
    for (const subject of document.querySelectorAll("#timetable-overview .tt-card-subject")) {
      const card = subject.closest(".tt-card").getBoundingClientRect();
      const size = parseFloat(getComputedStyle(subject).fontSize);
      const label = `${subject.closest(".tt-card").dataset.cardId} ${subject.textContent}`;
      if (size < 11) faults.push(`${label}: ${size} px`);
      if (subject.scrollWidth > subject.clientWidth + 1 || subject.scrollHeight > subject.clientHeight + 1) faults.push(`${label}: cut`);
      // A word broken inside means the card is narrower than the subject's longest word.
      const words = subject.textContent.split(/\s+/).filter(Boolean).length;
      const range = document.createRange();
      range.selectNodeContents(subject);
      if (range.getClientRects().length > words) faults.push(`${label}: a word broken inside`);
      if (card.width < 40) faults.push(`${label}: a card ${card.width} px wide`);
    }
    return faults;
  });
}

test("the daily overview of nine periods shows whole subjects at 1366 px, and an empty panel takes no room", async () => {
  const { page } = session;
  await page.setViewportSize(VIEWPORT);
  const setFirstPeriod = async (value) => {
    await page.goto(`${launcher.baseUrl}/timetable/master-data`);
    await page.fill("input[name=first_period]", String(value));
    await Promise.all([page.waitForNavigation(), page.click("form.tt-settings-form button[type=submit]")]);
  };
  await setFirstPeriod(0);
  try {
    await openBoard(page, launcher.baseUrl, "/timetable/overview");
    assert.equal((await page.locator("#timetable-overview thead th").count()) - 1, 9, "nine periods");
    assert.ok(await page.locator(".tt-side").isVisible(), "the panel with unplaced cards is shown");
    assert.deepEqual(await unreadableSubjects(page), [], "with the panel");
    await shot(page, "overview-nine-periods");

    // With every unplaced card deleted the panel goes and the grid takes the width.
    const { body } = await getJson(page, "/api/timetable/unplaced-cards?limit=2000");
    const unplaced = (body.cards || body.items || []).map((card) => Number(card.card_id ?? card.id));
    assert.ok(unplaced.length > 0, JSON.stringify(body).slice(0, 200));
    for (const cardId of unplaced) {
      const response = await page.request.delete(new URL(`/api/timetable/cards/${cardId}`, page.url()).toString(), {
        headers: { Accept: "application/json" },
      });
      assert.equal(response.status(), 200, `delete card ${cardId}`);
    }
    await openBoard(page, launcher.baseUrl, "/timetable/overview");
    const layout = await page.evaluate(() => {
      const side = document.querySelector(".tt-side");
      return {
        badge: side.querySelector("[data-card-panel-count]").textContent,
        sideWidth: side.getBoundingClientRect().width,
        grid: document.querySelector(".tt-grid-card").getBoundingClientRect().right,
        row: document.querySelector(".tt-overview-layout").getBoundingClientRect().right,
      };
    });
    assert.equal(layout.badge, "0");
    assert.equal(layout.sideWidth, 0, "the empty panel takes no room");
    assert.ok(Math.abs(layout.grid - layout.row) < 1, `the grid ends at ${layout.grid} px, its row at ${layout.row} px`);
    assert.deepEqual(await unreadableSubjects(page), [], "without the panel");
    await shot(page, "overview-without-panel");

    // A lesson dragged off the grid still has the panel to be dropped on: it floats in while the drag lasts.
    const lesson = page.locator("#timetable-overview .tt-card[data-placement-id]:not(.tt-card--half)").first();
    const cardId = await lesson.getAttribute("data-card-id");
    await startDrag(page, lesson);
    const panel = page.locator("#timetable-unplaced");
    assert.ok(await panel.isVisible(), "the empty panel is there while a lesson is dragged");
    await shot(page, "overview-drag-to-empty-panel");
    const { commit } = await dropAndCommit(page, panel);
    assert.equal(commit.committed, true, JSON.stringify(commit));
    await panel.locator(`.tt-card[data-card-id="${cardId}"]`).waitFor();
    assert.equal(await page.locator(".tt-side [data-card-panel-count]").innerText(), "1");
    assert.equal(await page.locator(".tt-side").evaluate((side) => getComputedStyle(side).position), "sticky", "the panel is back in its column");
  } finally {
    await setFirstPeriod(1);
  }
  assert.deepEqual(session.problems.splice(0), [], "the overview should run without script errors");
});
