// Measures the editor's drop in headless chromium on the whole school (write_app_folder, about 1,500
// cards): `DROPS` placed lessons are each dragged to a free cell of their class, and for every drop it
// reports the time from the release to the redrawn cells (the page's own performance entry
// "tt-drop-redrawn": preview, commit and reconcile answered and the cells drawn) and the availability
// answer's Server-Timing total. Prints median and worst of both. Not part of the test suite: run it by
// hand from tests/e2e with the optimised build,
//   DORVAS_LAUNCHER=../../build/desktop_launcher/desktop_launcher \
//   DORVAS_WRITE_APP_FOLDER=../../build/tests/write_app_folder node bench_timetable_drop.mjs [drops]

import { openBrowser } from "./support/browser.mjs";
import { logIn } from "./support/first_run.mjs";
import { startLauncher } from "./support/launcher.mjs";
import { ROUTES, answerOf, cellLocator, cellsWith, firstEmptyCell, openBoard, startDrag, dropOn } from "./support/timetable.mjs";

const DROPS = Number(process.argv[2] || 20);

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], worst: sorted[sorted.length - 1], n: sorted.length };
}

function serverTotal(response) {
  const header = response.headers()["server-timing"] || "";
  const found = /(?:^|,\s*)total;dur=([\d.]+)/.exec(header);
  return found ? Number(found[1]) : NaN;
}

const launcher = await startLauncher({ school: { size: "full" } });
const { browser, page, problems } = await openBrowser();
try {
  page.setDefaultTimeout(60_000);
  await page.goto(`${launcher.baseUrl}/login`);
  await logIn(page, launcher.school.password);
  await openBoard(page, launcher.baseUrl, "/timetable/editor?view=class");
  const classes = (await page.locator("select[name=name] option").allTextContents()).map((name) => name.trim());
  const redraws = [];
  const availability = [];
  const requests = { preview: [], commit: [], reconcile: [] };
  let tries = 0;
  for (let drop = 0; redraws.length < DROPS && tries < DROPS * 4; drop += 1) {
    const name = classes[drop % classes.length];
    await openBoard(page, launcher.baseUrl, `/timetable/editor?view=class&name=${encodeURIComponent(name)}`);
    const lessons = page.locator("#timetable-grid .tt-card[data-placement-id]:not(.tt-card--half)");
    let free = null;
    for (let index = 0; index < Math.min(4, await lessons.count()) && !free; index += 1) {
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
    const reconciled = answerOf(page, ROUTES.reconcile);
    await dropOn(page, cellLocator(page, free));
    await reconciled;
    const measured = await page.waitForFunction(() => {
      const entries = performance.getEntriesByName("tt-drop-redrawn");
      return entries.length ? entries[entries.length - 1].duration : null;
    });
    redraws.push(await measured.jsonValue());
    // Where the time went: the three requests of the drop, as the browser timed them.
    const spent = await page.evaluate((routes) => {
      const out = {};
      for (const entry of performance.getEntriesByType("resource")) {
        const path = new URL(entry.name).pathname;
        for (const [name, route] of Object.entries(routes)) if (path === route) out[name] = entry.duration;
      }
      performance.clearResourceTimings();
      return out;
    }, { preview: ROUTES.preview, commit: ROUTES.commit, reconcile: ROUTES.reconcile });
    for (const name of Object.keys(requests)) if (spent[name] !== undefined) requests[name].push(spent[name]);
  }
  const drop = summary(redraws);
  const timing = summary(availability);
  console.log(`drops measured: ${drop.n} of ${DROPS}; availability answers: ${timing.n}`);
  console.log(`drop to redrawn cells: median ${drop.median.toFixed(1)} ms, worst ${drop.worst.toFixed(1)} ms`);
  console.log(`availability Server-Timing total: median ${timing.median.toFixed(3)} ms, worst ${timing.worst.toFixed(3)} ms`);
  for (const [name, values] of Object.entries(requests)) {
    if (!values.length) continue;
    const one = summary(values);
    console.log(`  ${name} request: median ${one.median.toFixed(1)} ms, worst ${one.worst.toFixed(1)} ms`);
  }
  if (problems.length) console.log(`script problems: ${problems.join("; ")}`);
} finally {
  await browser.close();
  await launcher.stop();
}
