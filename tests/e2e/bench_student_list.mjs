// Measures how long the student list with every row ("Összes") takes to load in headless chromium, at the
// sizes given (default 299, 5000 and 20000 students): a fresh installation per size, its first run with a
// generated student export, then five loads of /students?page_size=all, reporting the browser's own
// timing: the first drawing of the page (first contentful paint), the end of the load event (request start
// to load end: the first screen is shown and the page answers), the time until the page script has put in
// the later rows and the browser has drawn the next frame with them (complete), and the longest task the
// browser ran until then (what a click or a scroll may have to wait for). Medians, with each run's figures
// after them. Not part of the test suite: run it by hand from tests/e2e,
//   DORVAS_LAUNCHER=../../build/desktop_launcher/desktop_launcher taskset -c 0,1 node bench_student_list.mjs 5000
// Two or more builds side by side, each with an installation of its own, their loads interleaved (A B A B)
// so that both see the same load of the machine:
//   DORVAS_LAUNCHERS="before=/work/main/build/desktop_launcher/desktop_launcher after=../../build/desktop_launcher/desktop_launcher"
// A build may be given another tree's templates and static files as name=launcher@tree (DORVAS_RESOURCE_ROOT),
// to try a change of the page alone with a built program. DORVAS_BENCH_RUNS sets the loads per build (5).

import { openBrowser } from "./support/browser.mjs";
import { completeFirstRun, exportsFolder } from "./support/first_run.mjs";
import { startLauncher } from "./support/launcher.mjs";

const RUNS = Number(process.env.DORVAS_BENCH_RUNS || 5);

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Every task of the page longer than 50 ms, from its start.
function watchLongTasks() {
  window.dorvasLongestTask = 0;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries())
      window.dorvasLongestTask = Math.max(window.dorvasLongestTask, entry.duration);
  }).observe({ type: "longtask", buffered: true });
}

// [{ name, launcher, root }] from DORVAS_LAUNCHERS, or the one DORVAS_LAUNCHER.
function builds() {
  const listed = (process.env.DORVAS_LAUNCHERS || "").split(/\s+/).filter(Boolean);
  if (!listed.length) return [{ name: "", launcher: process.env.DORVAS_LAUNCHER, root: undefined }];
  return listed.map((item) => {
    const [name, rest] = item.includes("=") ? item.split("=", 2) : [item, item];
    const [launcher, root] = rest.split("@", 2);
    return { name, launcher, root };
  });
}

// A launcher of `build` with an installation that has gone through its first run with `students`.
async function setUp(build, students) {
  const saved = { launcher: process.env.DORVAS_LAUNCHER, root: process.env.DORVAS_RESOURCE_ROOT };
  process.env.DORVAS_LAUNCHER = build.launcher;
  if (build.root) process.env.DORVAS_RESOURCE_ROOT = build.root;
  else delete process.env.DORVAS_RESOURCE_ROOT;
  let launcher;
  try {
    launcher = await startLauncher();
  } finally {
    process.env.DORVAS_LAUNCHER = saved.launcher;
    if (saved.root === undefined) delete process.env.DORVAS_RESOURCE_ROOT;
    else process.env.DORVAS_RESOURCE_ROOT = saved.root;
  }
  const session = await openBrowser();
  const folder = exportsFolder();
  session.page.setDefaultTimeout(300_000);
  await completeFirstRun(session.page, launcher.baseUrl, folder.folder, { students });
  await session.page.addInitScript(watchLongTasks);
  return { build, launcher, session, folder, loads: [] };
}

async function measureLoad({ build, launcher, session }, students) {
  await session.page.goto(`${launcher.baseUrl}/students?page_size=all`, { waitUntil: "load" });
  const load = await session.page.evaluate(() => {
    const entry = performance.getEntriesByType("navigation")[0];
    const paint = performance.getEntriesByName("first-contentful-paint")[0];
    return { paint: paint ? paint.startTime : NaN, load: entry.loadEventEnd - entry.startTime,
             response: entry.responseEnd - entry.startTime };
  });
  await session.page.locator(".people-table[data-rows-complete]").waitFor({ state: "attached" });
  const filled = await session.page.evaluate(() => new Promise((resolve) => {
    // The frame after the rows went in: they have been laid out and drawn.
    requestAnimationFrame(() => setTimeout(() => resolve({
      complete: performance.now(),
      longest: window.dorvasLongestTask,
      rows: document.querySelectorAll(".people-table tbody tr[data-id]").length,
    }), 0));
  }));
  if (filled.rows !== students)
    throw new Error(`${build.name || build.launcher}: ${filled.rows} rows shown, ${students} expected`);
  return { ...load, ...filled };
}

for (const students of (process.argv.slice(2).length ? process.argv.slice(2) : ["299", "5000", "20000"]).map(Number)) {
  const runs = [];
  try {
    for (const build of builds()) runs.push(await setUp(build, students));
    for (let run = 0; run < RUNS; run++) {
      for (const each of runs) each.loads.push(await measureLoad(each, students));
    }
    for (const { build, loads } of runs) {
      const ms = (key) => `${median(loads.map((l) => l[key])).toFixed(0)} ms`;
      const each = (key) => loads.map((l) => l[key].toFixed(0)).join(", ");
      console.log(`${build.name ? `${build.name}: ` : ""}${students} students, page_size=all, ${RUNS} loads: ` +
                  `first paint ${ms("paint")}, load event ${ms("load")} (response received ${ms("response")}), ` +
                  `all rows drawn ${ms("complete")}, longest task ${ms("longest")}; load events ${each("load")}; ` +
                  `complete ${each("complete")}; longest ${each("longest")}`);
    }
  } finally {
    for (const { session, folder, launcher } of runs) {
      await session.browser.close();
      folder.remove();
      await launcher.stop();
    }
  }
}
