// The timetable editor in a browser walk: the JSON routes read with the page's own login, drags made with
// the mouse as a user makes them (pointer down, a few moves, release), and waits on the answers of the
// edit routes, never on fixed times.

import { expandAvailability } from "../../../app/static/js/timetable/commands.js";

export const ROUTES = {
  availability: "/api/timetable/edit/availability",
  preview: "/api/timetable/edit/preview",
  commit: "/api/timetable/edit/commit",
  reconcile: "/api/timetable/edit/reconcile-cells",
  history: "/api/timetable/history/state",
  undo: "/api/timetable/history/undo",
  redo: "/api/timetable/history/redo",
  cards: "/api/timetable/cards",
  roomForTarget: "/api/timetable/set-room-for-target",
  roomForTargetPreview: "/api/timetable/set-room-for-target/preview",
};

export function answerOf(page, route, method = "POST") {
  return page.waitForResponse(
    (response) => new URL(response.url()).pathname === route && response.request().method() === method,
    { timeout: 30_000 },
  );
}

// A GET of a JSON route with the page's cookies.
export async function getJson(page, path) {
  const response = await page.request.get(new URL(path, page.url()).toString(), {
    headers: { Accept: "application/json" },
  });
  return { status: response.status(), body: await response.json() };
}

export async function postJson(page, path, body) {
  const response = await page.request.post(new URL(path, page.url()).toString(), {
    headers: { Accept: "application/json" },
    data: body,
  });
  return { status: response.status(), body: await response.json() };
}

export async function cardState(page, cardId) {
  const { status, body } = await getJson(page, `/api/timetable/edit/card/${cardId}`);
  if (status !== 200) throw new Error(`card ${cardId}: ${status} ${JSON.stringify(body)}`);
  return body.card;
}

// Opens the editor (or an overview) and waits until its script has asked for the history state, which it
// does once it has started.
export async function openBoard(page, baseUrl, path) {
  const started = answerOf(page, ROUTES.history, "GET");
  await page.goto(`${baseUrl}${path}`);
  await started;
  // The overviews draw the cells off their first screen as the grid scrolls to them: the board's roads are
  // walked on a grid drawn whole, as printing draws it.
  await page.evaluate(() => {
    dispatchEvent(new Event("beforeprint"));
    dispatchEvent(new Event("afterprint"));
  });
  // A marker that a reload would lose.
  await page.evaluate(() => {
    window.__ttNoReload = true;
  });
}

export async function stillSamePage(page) {
  return page.evaluate(() => window.__ttNoReload === true);
}

async function centre(locator) {
  await locator.scrollIntoViewIfNeeded();
  const box = await locator.boundingBox();
  if (!box) throw new Error("the element is not visible");
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Presses on `source` and moves far enough to start a drag; resolves with the availability answer as the
// page reads it (each asked cell's status by its key), and the request and answer as sent.
export async function startDrag(page, source) {
  const answered = answerOf(page, ROUTES.availability);
  const from = await centre(source);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + 12, from.y + 12, { steps: 3 });
  const response = await answered;
  const request = response.request().postDataJSON();
  const sent = await response.json();
  return { response, request, sent, answer: expandAvailability(sent, request) };
}

// Moves the pressed pointer onto `target` and releases it there.
export async function dropOn(page, target) {
  // A user scrolls (or lets the editor scroll at the window's edge) to a cell below the fold.
  await target.scrollIntoViewIfNeeded();
  const box = await target.boundingBox();
  if (!box) throw new Error("the drop target is not visible");
  const to = { x: box.x + box.width / 2, y: box.y + Math.min(box.height / 2, 12) };
  await page.mouse.move(to.x, to.y, { steps: 6 });
  await page.mouse.up();
}

// The cell ids of an availability answer with `status` (and, when given, a reason code among its reasons).
export function cellsWith(answer, status, code) {
  return Object.entries(answer.targets || {})
    .filter(([, value]) => value.status === status)
    .filter(([, value]) => !code || (value.all_reasons || []).some((reason) => reason.code === code))
    .map(([key]) => key);
}

export const cellLocator = (page, cellId) => page.locator(`[data-cell-id="${cellId.replace(/"/g, '\\"')}"]`);
export const cardIn = (page, cellId, cardId) => cellLocator(page, cellId).locator(`.tt-card[data-card-id="${cardId}"]`);

// The first id of `ids` whose cell on the page holds no lesson.
export async function firstEmptyCell(page, ids) {
  for (const id of ids) {
    const cell = cellLocator(page, id);
    if ((await cell.count()) === 1 && (await cell.locator(".tt-card").count()) === 0 && (await cell.isVisible())) return id;
  }
  return null;
}

// A drop and the whole road after it: preview, commit, reconcile. Resolves with the three answers.
export async function dropAndCommit(page, target) {
  const preview = answerOf(page, ROUTES.preview);
  const commit = answerOf(page, ROUTES.commit);
  const reconcile = answerOf(page, ROUTES.reconcile);
  await dropOn(page, target);
  return {
    preview: await (await preview).json(),
    commit: await (await commit).json(),
    reconcile: await (await reconcile).json(),
  };
}

// The slot of a cell id as the card payload names it: {day, period}.
export async function slotOf(page, cellId) {
  const cell = cellLocator(page, cellId);
  return { day: await cell.getAttribute("data-day"), period: Number(await cell.getAttribute("data-period")) };
}

export async function toastText(page) {
  const toast = page.locator("[data-live-toast]");
  await toast.waitFor({ state: "visible" });
  return (await toast.innerText()).trim();
}

// A form POST of a JSON route with the page's cookies (list values repeat their field).
export async function postForm(page, path, fields) {
  const body = new URLSearchParams();
  for (const [name, value] of Object.entries(fields)) {
    for (const one of [].concat(value)) body.append(name, String(one));
  }
  const response = await page.request.post(new URL(path, page.url()).toString(), {
    headers: { Accept: "application/json", "Content-Type": "application/x-www-form-urlencoded" },
    data: body.toString(),
  });
  return { status: response.status(), body: await response.json() };
}

// The drop-to-redrawn times (ms) the editor measured since the last call, taken off the page so a later
// call does not count them again; a page left since then has lost its own.
export async function takeDropTimes(page) {
  return page
    .evaluate(() => {
      const times = performance.getEntriesByName("tt-drop-redrawn").map((entry) => entry.duration);
      performance.clearMeasures("tt-drop-redrawn");
      return times;
    })
    .catch(() => []);
}

// The outcome alerts a timetable page shows where its redirect landed: each one's tone and its text as
// read, white space run together.
export async function landedNotices(page) {
  return page.locator("[data-timetable-notice]").evaluateAll((alerts) =>
    alerts.map((alert) => ({ tone: alert.dataset.timetableNotice, text: alert.textContent.replace(/\s+/g, " ").trim() })),
  );
}
