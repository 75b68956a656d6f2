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
import { openBoard } from "./support/timetable.mjs";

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
    await page.emulateMedia({ media: "screen" });
  }
});
