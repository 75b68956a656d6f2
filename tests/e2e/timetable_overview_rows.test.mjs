// The week overview of a large school (write_app_folder, the full school: forty classes): the rows below
// its first screen come as a row group of their own, hidden at the page's load and shown after its first
// frame, while a collapsed row of copies of their widest cards keeps every column as wide as it will be;
// printing, a page without scripts and a redrawn grid show them at once; the overviews load only the
// stylesheets whose rules style them; every lesson shows its teacher's colours and its state's borders; the
// page passes axe-core and html-validate.

import assert from "node:assert/strict";
import { after, afterEach, before, test } from "node:test";

import { teacherColorStyle } from "../../app/static/js/timetable/commands.js";
import { openBrowser, snapshot } from "./support/browser.mjs";
import { logIn } from "./support/first_run.mjs";
import { startLauncher } from "./support/launcher.mjs";
import { accessibilityFindings, markupFindings } from "./support/page_checks.mjs";
import {
  ROUTES,
  answerOf,
  cardState,
  cellLocator,
  cellsWith,
  dropAndCommit,
  firstEmptyCell,
  openBoard,
  startDrag,
} from "./support/timetable.mjs";

const WEEK = "/timetable/overview?mode=class&range=week";

let launcher;
let session;

before(async () => {
  launcher = await startLauncher({ school: { size: "full" } });
  session = await openBrowser({ bypassCSP: true });
  session.page.setDefaultTimeout(60_000);
  await session.page.goto(`${launcher.baseUrl}/login`);
  await logIn(session.page, launcher.school.password);
  session.page.setDefaultTimeout(10_000);
});

// The refused answer a test asks for is logged by the browser as a failed load; it is no script error.
const EXPECTED_REFUSAL = /^console error: Failed to load resource: the server responded with a status of 500 /;

afterEach(() => {
  const problems = session.problems.splice(0).filter((problem) => !EXPECTED_REFUSAL.test(problem));
  assert.deepEqual(problems, [], "no script error on the week overview");
});

after(async () => {
  await session?.browser.close();
  const stopped = await launcher?.stop();
  assert.equal(stopped?.code, 0, `the launcher should stop cleanly:\n${launcher?.output()}`);
});

// The grid at a moment: its columns' widths, the shown rows' heights, the row groups and the copies' row.
function gridState() {
  const table = document.getElementById("timetable-overview");
  const round = (value) => Math.round(value * 10) / 10;
  const later = table.querySelector("tbody.tt-ov-later");
  const sizer = table.querySelector("tr.tt-ov-sizer");
  return {
    laterRows: later ? later.rows.length : 0,
    laterWait: Boolean(later && later.hidden && getComputedStyle(later).display === "none"),
    columns: [...table.querySelectorAll("thead th[data-period]")].map((head) => round(head.getBoundingClientRect().width)),
    rows: [...table.tBodies]
      .filter((group) => getComputedStyle(group).display !== "none")
      .flatMap((group) => [...group.querySelectorAll("tr.tt-ov-row")])
      .map((row) => round(row.getBoundingClientRect().height)),
    sizer: sizer && {
      height: sizer.getBoundingClientRect().height,
      ariaHidden: sizer.getAttribute("aria-hidden"),
      cards: sizer.querySelectorAll(".tt-card").length,
      identities: sizer.querySelectorAll("[data-card-id], [data-cell-id], [title]").length,
    },
  };
}

test("the rows below the first screen wait as a group, come after the first frame and move no column", async () => {
  const { page } = session;
  await page.addInitScript(`addEventListener("load", () => { window.__ttAtLoad = (${gridState})(); });`);
  const started = answerOf(page, ROUTES.history, "GET");
  await page.goto(`${launcher.baseUrl}${WEEK}`);
  await started;
  const atLoad = await page.evaluate(() => window.__ttAtLoad);
  assert.ok(atLoad.laterRows > 10, `most of the forty classes are below the first screen (${atLoad.laterRows})`);
  assert.ok(atLoad.laterWait, "at the load event they wait");
  assert.equal(atLoad.rows.length + atLoad.laterRows, 40);
  assert.deepEqual(atLoad.sizer.height, 0, "the copies' row has no height");
  assert.equal(atLoad.sizer.ariaHidden, "true");
  assert.ok(atLoad.sizer.cards > 0);
  assert.equal(atLoad.sizer.identities, 0, "the copies are no lessons");

  await page.waitForFunction(() => !document.querySelector("#timetable-overview tbody[hidden]"));
  const shown = await page.evaluate(gridState);
  assert.deepEqual(shown.columns, atLoad.columns, "no column moves when the later rows come");
  assert.deepEqual(shown.rows.slice(0, atLoad.rows.length), atLoad.rows, "nor a row above them");
  assert.equal(shown.rows.length, 40);
  // Drawn whole (as printing draws it), the grid keeps every column and row.
  await page.evaluate(() => {
    dispatchEvent(new Event("beforeprint"));
    dispatchEvent(new Event("afterprint"));
  });
  assert.equal(await page.locator("#timetable-overview td[hidden]").count(), 0);
  const whole = await page.evaluate(gridState);
  assert.deepEqual(whole.columns, atLoad.columns, "the columns keep their widths");
  assert.deepEqual(whole.rows, shown.rows, "the rows keep their heights");
  // The last class's row holds its lessons where the server put them.
  const lastRow = page.locator("#timetable-overview tbody.tt-ov-later tr.tt-ov-row").last();
  assert.ok((await lastRow.locator(".tt-card[data-card-id]").count()) > 0);
  await lastRow.scrollIntoViewIfNeeded();
  await snapshot(page, "timetable-overview-rows", "01-week-last-rows");
});

test("printing right at the load event shows the later rows with every cell", async () => {
  const { page } = session;
  await page.addInitScript(() =>
    addEventListener("load", () => {
      if (location.hash !== "#printed") return;
      dispatchEvent(new Event("beforeprint"));
      window.__ttWaitingAfterPrint = document.querySelectorAll("#timetable-overview tbody[hidden], #timetable-overview td[hidden]").length;
      dispatchEvent(new Event("afterprint"));
    }),
  );
  const started = answerOf(page, ROUTES.history, "GET");
  await page.goto(`${launcher.baseUrl}${WEEK}&window=0#printed`);
  await started;
  assert.equal(await page.evaluate(() => window.__ttWaitingAfterPrint), 0);
});

test("without scripts the later rows are shown at once", async () => {
  const context = await session.browser.newContext({ javaScriptEnabled: false, viewport: { width: 1366, height: 768 } });
  try {
    await context.addCookies(await session.page.context().cookies());
    const page = await context.newPage();
    await page.goto(`${launcher.baseUrl}${WEEK}`);
    const state = await page.evaluate(`(${gridState})()`);
    assert.ok(state.laterRows > 10);
    assert.equal(state.laterWait, false);
    assert.equal(state.rows.length, 40);
  } finally {
    await context.close();
  }
});

test("a grid redrawn while the last rows are in view keeps them and the place scrolled to", async () => {
  const { page } = session;
  await openBoard(page, launcher.baseUrl, WEEK);
  const laterRows = await page.evaluate(() =>
    [...document.querySelectorAll("#timetable-overview tbody.tt-ov-later tr.tt-ov-row")].map((row) => row.dataset.rowId),
  );
  // A lesson of a row below the first screen with a free cell it may move to in such a row.
  const lessons = page.locator("#timetable-overview tbody.tt-ov-later .tt-card[data-placement-id]");
  let cardId = null;
  let free = null;
  for (let index = (await lessons.count()) - 1; index >= 0 && !free; index -= 7) {
    const lesson = lessons.nth(index);
    cardId = await lesson.getAttribute("data-card-id");
    const drag = await startDrag(page, lesson);
    free = await firstEmptyCell(page, cellsWith(drag.answer, "allowed").filter((id) => laterRows.includes(id.split("|")[2])));
    if (!free) {
      await page.keyboard.press("Escape");
      await page.mouse.up();
    }
  }
  assert.ok(free, "a free cell in a row below the first screen");
  // The cells' answer fails: the board draws the whole grid again from the page.
  await page.route((url) => url.pathname === ROUTES.reconcile, (route) => route.fulfill({ status: 500, body: "{}" }));
  const redrawn = page.waitForResponse((response) => new URL(response.url()).pathname === "/timetable/overview" && response.request().method() === "GET");
  const moved = await dropAndCommit(page, cellLocator(page, free));
  assert.equal(moved.commit.committed, true, JSON.stringify(moved.commit));
  const scrolled = await page.evaluate(() => ({ wrap: document.querySelector(".tt-grid-wrap").scrollTop, page: scrollY }));
  assert.ok(scrolled.wrap > 0, "the grid is scrolled to its last rows");
  await redrawn;
  await page.locator(`#timetable-overview [data-cell-id="${free}"] .tt-card[data-card-id="${cardId}"]`).waitFor();
  await page.unroute((url) => url.pathname === ROUTES.reconcile);
  const after = await page.evaluate(() => ({
    laterHidden: Boolean(document.querySelector("#timetable-overview tbody[hidden]")),
    wrap: document.querySelector(".tt-grid-wrap").scrollTop,
    page: scrollY,
  }));
  assert.deepEqual(after, { laterHidden: false, ...scrolled }, "the rows in view stay, and so does the scrolling");
});

// The rules of the stylesheets at `addresses` whose selectors match an element of the page now. A rule of a
// state (hover, focus) or of a part of an element (::before) is taken as if in that state on every element:
// such a rule counts when its element is there at all.
async function rulesStylingThePage(page, addresses) {
  return page.evaluate(async (hrefs) => {
    const parts = /::?(before|after|placeholder|selection|marker|backdrop|-webkit-[\w-]+)\b/g;
    const states = /:(hover|focus-visible|focus-within|focus|active|visited)\b/g;
    const found = [];
    const walk = (rules, href) => {
      for (const rule of rules) {
        if (!(rule instanceof CSSStyleRule)) {
          if (rule.cssRules) walk(rule.cssRules, href);
          continue;
        }
        for (const selector of rule.selectorText.split(/,(?![^(]*\))/)) {
          const bare = selector.replace(parts, "").replace(states, "").trim() || "*";
          let matches;
          try {
            matches = document.querySelector(bare) !== null;
          } catch {
            matches = document.querySelector(selector.replace(parts, "").trim() || "*") !== null;
          }
          if (matches) found.push(`${href.split("/").pop()}: ${rule.selectorText}`);
        }
      }
    };
    for (const href of hrefs) {
      const sheet = new CSSStyleSheet();
      await sheet.replace(await (await fetch(href)).text());
      walk(sheet.cssRules, href);
    }
    return found;
  }, addresses);
}

const loadedStylesheets = (page) => page.evaluate(() => [...document.querySelectorAll('link[rel="stylesheet"]')].map((link) => link.href));

test("the overviews load only the stylesheets that style them, in the order of every page", async () => {
  const { page } = session;
  // Every page's sheets, from a page of its own (the load scripts of the tests above expect the grid).
  const dashboard = await page.context().newPage();
  await dashboard.goto(`${launcher.baseUrl}/dashboard`);
  const every = await loadedStylesheets(dashboard);
  await dashboard.close();
  const addresses = [WEEK, "/timetable/overview?mode=teacher&range=three", "/timetable/overview?mode=room&range=daily", "/timetable/overview?mode=subject&range=week"];
  for (const address of addresses) {
    await openBoard(page, launcher.baseUrl, address);
    const loaded = await loadedStylesheets(page);
    assert.deepEqual(every.filter((href) => loaded.includes(href)), loaded, `${address}: every page's sheets, in their order`);
    const left = every.filter((href) => !loaded.includes(href));
    assert.ok(left.length > 0, `${address} leaves the other pages' sheets out`);
    assert.deepEqual(await rulesStylingThePage(page, left), [], `${address}: drawn whole`);
    const drag = await startDrag(page, page.locator("#timetable-overview .tt-card[data-placement-id]").first());
    assert.ok(drag.answer.targets, `${address}: a lesson is being dragged`);
    assert.deepEqual(await rulesStylingThePage(page, left), [], `${address}: while a lesson is dragged`);
    await page.keyboard.press("Escape");
    await page.mouse.up();
    await page.getByRole("button", { name: "Új órakártya" }).click();
    await page.locator("dialog[open]").waitFor();
    assert.deepEqual(await rulesStylingThePage(page, left), [], `${address}: with the card editor open`);
    await page.keyboard.press("Escape");
    await page.locator("dialog[open]").waitFor({ state: "detached" });
  }
});

// A few lessons of each kind on the page (a clash, one week, the other, half a lesson, the panel's, one
// without a teacher's colour, an ordinary one), spread over the grid: their card ids.
function sampleLessons(perKind) {
  const kinds = new Map();
  for (const card of document.querySelectorAll("#timetable-overview .tt-card[data-card-id], #timetable-unplaced .tt-card[data-card-id]")) {
    const has = (name) => card.classList.contains(name);
    const coloured = [...card.classList].some((name) => !name.startsWith("tt-card")) || card.style.length > 0;
    const own = [
      has("tt-card--conflict") && "conflict",
      has("tt-card--week-a") && "week-a",
      has("tt-card--week-b") && "week-b",
      has("tt-card--half") && "half",
      has("tt-card--unplaced") && "panel",
      !coloured && "uncoloured",
    ].filter(Boolean);
    for (const kind of own.length ? own : ["ordinary"]) {
      if (!kinds.has(kind)) kinds.set(kind, []);
      kinds.get(kind).push(card.dataset.cardId);
    }
  }
  const picked = {};
  for (const [kind, ids] of kinds) {
    const step = Math.max(1, Math.floor(ids.length / perKind));
    picked[kind] = ids.filter((_, index) => index % step === 0).slice(0, perKind);
  }
  return picked;
}

// Every drawn copy of the given lessons (the grid's, the panel's, a dragged one's) against the colours it
// should have: its teacher's background and border (none: the panel's or the grid's own), a clash's red on
// every side, one week's mark on the left. Answers the differences and how many lessons were looked at.
function lessonColourDifferences(expected) {
  const probe = document.createElement("i");
  document.body.append(probe);
  const resolve = (value) => {
    probe.style.color = value;
    return getComputedStyle(probe).color;
  };
  const differences = [];
  let looked = 0;
  for (const { id, background, border } of expected) {
    for (const card of document.querySelectorAll(`.tt-card[data-card-id="${id}"]`)) {
      looked += 1;
      const has = (name) => card.classList.contains(name);
      const edge = has("tt-card--conflict") ? "var(--color-danger)" : border || "var(--color-border-strong)";
      let left = edge;
      if (!has("tt-card--conflict") && has("tt-card--week-a")) left = "var(--color-primary)";
      if (!has("tt-card--conflict") && has("tt-card--week-b")) left = "var(--color-warning)";
      const want = {
        backgroundColor: background || (has("tt-card--unplaced") ? "var(--color-surface)" : "var(--color-surface-sunken)"),
        borderTopColor: edge,
        borderRightColor: edge,
        borderBottomColor: edge,
        borderLeftColor: left,
      };
      const style = getComputedStyle(card);
      for (const [property, value] of Object.entries(want)) {
        if (style[property] !== resolve(value))
          differences.push(`card ${id} (${card.className}): ${property} ${style[property]}, not ${value} (${resolve(value)})`);
      }
    }
  }
  probe.remove();
  return { differences, looked };
}

test("every lesson shows its teacher's colours and its state's borders, at rest, dragged, beside the card editor and printed", async () => {
  const { page } = session;
  const teachers = new Map();
  const expectedFor = async (ids) => {
    const expected = [];
    for (const id of ids) {
      if (!teachers.has(id)) teachers.set(id, (await cardState(page, id)).teacher_name);
      const style = teacherColorStyle(teachers.get(id));
      const value = (name) => style.match(new RegExp(`${name}:([^;]+)`))?.[1] ?? null;
      expected.push({ id, background: value("--teacher-card-bg"), border: value("--teacher-card-border") });
    }
    return expected;
  };
  const check = async (expected, label, least) => {
    const { differences, looked } = await page.evaluate(lessonColourDifferences, expected);
    assert.deepEqual(differences, [], `${label}:\n${differences.join("\n")}`);
    assert.ok(looked >= least, `${label}: ${looked} lessons looked at`);
  };
  for (const address of [WEEK, "/timetable/overview?mode=class&range=three", "/timetable/overview?mode=teacher&range=daily"]) {
    await openBoard(page, launcher.baseUrl, address);
    const picked = await page.evaluate(sampleLessons, 4);
    for (const kind of ["conflict", "week-a", "week-b", "half", "panel", "ordinary"])
      assert.ok(picked[kind]?.length > 0, `${address}: a lesson of the kind ${kind} (${JSON.stringify(picked)})`);
    const ids = [...new Set(Object.values(picked).flat())];
    const expected = await expectedFor(ids);
    await check(expected, `${address} at rest`, ids.length);

    const source = page.locator(`#timetable-overview .tt-card[data-card-id="${picked.conflict[0]}"]`).first();
    const drag = await startDrag(page, source);
    assert.ok(drag.answer.targets, `${address}: a lesson is being dragged`);
    // The lessons, the dragged one and its copy under the pointer among them.
    await check(expected, `${address} while a lesson is dragged`, ids.length + 1);
    await page.keyboard.press("Escape");
    await page.mouse.up();

    await page.getByRole("button", { name: "Új órakártya" }).click();
    await page.locator("dialog[open]").waitFor();
    await check(expected, `${address} with the card editor open`, ids.length);
    await page.keyboard.press("Escape");
    await page.locator("dialog[open]").waitFor({ state: "detached" });

    await page.emulateMedia({ media: "print" });
    try {
      await check(expected, `${address} printed`, ids.length);
    } finally {
      await page.emulateMedia({ media: null });
    }
  }
});

test("the large week overview passes axe-core and html-validate", async () => {
  const { page } = session;
  const drawn = answerOf(page, ROUTES.history, "GET");
  const answer = await page.goto(`${launcher.baseUrl}${WEEK}`);
  const findings = await markupFindings(await answer.text(), WEEK);
  await drawn;
  await page.waitForFunction(() => !document.querySelector("#timetable-overview tbody[hidden]"));
  findings.push(...(await accessibilityFindings(page, WEEK)));
  assert.deepEqual(findings, [], `findings:\n${findings.join("\n")}`);
});
