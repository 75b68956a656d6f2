// Measures the editor's drop in headless chromium on the whole school (write_app_folder, about 1,500
// cards): `DROPS` placed lessons are each dragged to a free cell of their class. For every drop it reports
// the time from the release to the redrawn cells (the page's own performance entry "tt-drop-redrawn":
// preview, commit and reconcile answered and the cells drawn) and to the next drawn frame
// ("tt-drop-painted"); the redraw split into the time spent waiting on the three answers (the browser's
// resource timing: request start to response end) and the time in the page around them, with the page's
// main thread work (DevTools' script, style and layout durations: time on the CPU, not waiting). Also the
// availability answer's Server-Timing total. Prints median and worst. `surface` is "editor" (one class's
// editor after another, the default) or "week" (the week overview of every class). Not part of the test
// suite: run it by hand from tests/e2e with the optimised build,
//   DORVAS_LAUNCHER=../../build/desktop_launcher/desktop_launcher \
//   DORVAS_WRITE_APP_FOLDER=../../build/tests/write_app_folder node bench_timetable_drop.mjs [drops] [surface]

import { openBrowser } from "./support/browser.mjs";
import { logIn } from "./support/first_run.mjs";
import { startLauncher } from "./support/launcher.mjs";
import { ROUTES, answerOf, cellLocator, cellsWith, firstEmptyCell, openBoard, startDrag } from "./support/timetable.mjs";

const DROPS = Number(process.argv[2] || 20);
const SURFACE = process.argv[3] || "editor";
const DROP_ROUTES = { preview: ROUTES.preview, commit: ROUTES.commit, reconcile: ROUTES.reconcile };

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], worst: sorted[sorted.length - 1], n: sorted.length };
}

function serverTotal(response) {
  const header = response.headers()["server-timing"] || "";
  const found = /(?:^|,\s*)total;dur=([\d.]+)/.exec(header);
  return found ? Number(found[1]) : NaN;
}

// One drop's timeline from the page's own entries: the drop measure, the paint after it and the three
// requests inside it (the last of each route), all on the page's clock.
function dropTimeline(routes) {
  const last = (name) => {
    const entries = performance.getEntriesByName(name);
    return entries.length ? entries[entries.length - 1] : null;
  };
  const redrawn = last("tt-drop-redrawn");
  if (!redrawn) return null;
  const start = redrawn.startTime;
  const end = start + redrawn.duration;
  // Scripts without the paint entry are measured to the redraw alone (a half second's grace for it).
  let painted = last("tt-drop-painted");
  if (painted && painted.startTime !== start) painted = null;
  if (!painted && performance.now() - end < 500) return null;
  const requests = {};
  for (const entry of performance.getEntriesByType("resource")) {
    if (entry.startTime < start || entry.startTime > end) continue;
    const path = new URL(entry.name).pathname;
    for (const [name, route] of Object.entries(routes)) {
      if (path === route) requests[name] = { start: entry.startTime, end: entry.responseEnd };
    }
  }
  performance.clearResourceTimings();
  return { start, end, paintedEnd: painted ? painted.startTime + painted.duration : null, requests };
}

const launcher = await startLauncher({ school: { size: "full" } });
const { browser, page, problems } = await openBrowser();
try {
  page.setDefaultTimeout(60_000);
  const devtools = await page.context().newCDPSession(page);
  await devtools.send("Performance.enable");
  // The page's own main thread work in ms: script, style and layout (DevTools' own commands and the
  // browser's input plumbing, which TaskDuration also counts, are left out).
  const busy = async () => {
    const { metrics } = await devtools.send("Performance.getMetrics");
    const value = (name) => metrics.find((metric) => metric.name === name).value * 1000;
    return value("ScriptDuration") + value("RecalcStyleDuration") + value("LayoutDuration");
  };
  await page.goto(`${launcher.baseUrl}/login`);
  await logIn(page, launcher.school.password);
  await openBoard(page, launcher.baseUrl, "/timetable/editor?view=class");
  const classes = (await page.locator("select[name=name] option").allTextContents()).map((name) => name.trim());
  // The editor of one class after another, or the week overview of every class (1,600 cells).
  const board = (drop) =>
    SURFACE === "week"
      ? { path: "/timetable/overview?mode=class&range=week", lessons: "#timetable-overview .tt-card[data-placement-id]", first: drop * 7 }
      : { path: `/timetable/editor?view=class&name=${encodeURIComponent(classes[drop % classes.length])}`, lessons: "#timetable-grid .tt-card[data-placement-id]", first: 0 };
  const figures = { redrawn: [], painted: [], waiting: [], page: [], busy: [], moves: [] };
  const gaps = { "release → preview sent": [], "preview answer → commit sent": [], "commit answer → reconcile sent": [], "reconcile answer → redrawn": [] };
  const requests = { preview: [], commit: [], reconcile: [] };
  const availability = [];
  let tries = 0;
  let wholeBoard = 0;
  for (let drop = 0; figures.redrawn.length < DROPS && tries < DROPS * 4; drop += 1) {
    const { path, lessons: selector, first } = board(drop);
    await openBoard(page, launcher.baseUrl, path);
    const lessons = page.locator(`${selector}:not(.tt-card--half)`);
    let free = null;
    for (let index = first; index < Math.min(first + 4, await lessons.count()) && !free; index += 1) {
      tries += 1;
      const { response, answer } = await startDrag(page, lessons.nth(index));
      availability.push(serverTotal(response));
      free = await firstEmptyCell(page, cellsWith(answer, "allowed"));
      if (!free) {
        await page.keyboard.press("Escape");
        await page.mouse.up();
      }
    }
    if (!free) continue;
    // A drop whose cells the page cannot name is redrawn from the whole board (its page and then the
    // history state), which has no reconcile: counted apart.
    const reconciled = Promise.race([
      answerOf(page, ROUTES.reconcile).then(() => true, () => false),
      answerOf(page, ROUTES.history, "GET").then(() => false, () => false),
    ]);
    // The pointer is carried onto the cell as dropOn does it, then released; the main thread's busy time
    // is taken for the carrying moves and for the release to the redraw apart.
    const target = cellLocator(page, free);
    await target.scrollIntoViewIfNeeded();
    const box = await target.boundingBox();
    const movesBefore = await busy();
    await page.mouse.move(box.x + box.width / 2, box.y + Math.min(box.height / 2, 12), { steps: 6 });
    const busyBefore = await busy();
    figures.moves.push((busyBefore - movesBefore) / 6);
    await page.mouse.up();
    if (!(await reconciled)) {
      wholeBoard += 1;
      continue;
    }
    const timeline = await (await page.waitForFunction(dropTimeline, DROP_ROUTES, { polling: 50 })).jsonValue();
    figures.busy.push((await busy()) - busyBefore);
    const { preview, commit, reconcile } = timeline.requests;
    if (!preview || !commit || !reconcile) continue;
    const waiting = [preview, commit, reconcile].reduce((sum, one) => sum + (one.end - one.start), 0);
    figures.redrawn.push(timeline.end - timeline.start);
    if (timeline.paintedEnd !== null) figures.painted.push(timeline.paintedEnd - timeline.start);
    figures.waiting.push(waiting);
    figures.page.push(timeline.end - timeline.start - waiting);
    gaps["release → preview sent"].push(preview.start - timeline.start);
    gaps["preview answer → commit sent"].push(commit.start - preview.end);
    gaps["commit answer → reconcile sent"].push(reconcile.start - commit.end);
    gaps["reconcile answer → redrawn"].push(timeline.end - reconcile.end);
    for (const [route, one] of Object.entries(timeline.requests)) requests[route].push(one.end - one.start);
  }
  const line = (label, values, digits = 1) => {
    if (!values.length) return;
    const one = summary(values);
    console.log(`${label}: median ${one.median.toFixed(digits)} ms, worst ${one.worst.toFixed(digits)} ms`);
  };
  console.log(
    `drops measured: ${figures.redrawn.length} of ${DROPS}; availability answers: ${availability.length}; ` +
      `drops redrawn from the whole board: ${wholeBoard}`,
  );
  line("drop to redrawn cells (tt-drop-redrawn)", figures.redrawn);
  line("drop to the next frame (tt-drop-painted)", figures.painted);
  line("  waiting on the three answers", figures.waiting);
  for (const [route, values] of Object.entries(requests)) line(`    ${route} request`, values);
  line("  in the page (to the redraw, waits left out)", figures.page);
  for (const [gap, values] of Object.entries(gaps)) line(`    ${gap}`, values);
  line("  page main thread work (script, style, layout), release to the frame", figures.busy);
  line("page main thread work per pointer move while dragging", figures.moves);
  line("availability Server-Timing total", availability, 3);
  if (problems.length) console.log(`script problems: ${problems.join("; ")}`);
} finally {
  await browser.close();
  await launcher.stop();
}
