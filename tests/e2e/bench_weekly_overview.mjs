// Measures how long the week and the three-day overview of every class take to become usable in headless
// chromium on the whole school (write_app_folder, about 1,500 cards): RUNS loads of each page after one
// to warm the caches, reporting from the browser's own navigation timing (request start = 0) the first
// byte, the last byte, the parsed document, the load event, and "usable": the later of the load event
// and the board script's first answer (its history state; from then a card can be dragged), with the
// longest task until then. Also the page's size: bytes of HTML, elements and all nodes, and how many
// static files the warm loads fetched from the server (should be none). Prints medians and the worst.
// Not part of the test suite: run it by hand from tests/e2e with the optimised build,
//   DORVAS_LAUNCHER=../../build/desktop_launcher/desktop_launcher \
//   DORVAS_WRITE_APP_FOLDER=../../build/tests/write_app_folder node bench_weekly_overview.mjs [runs]
// or against a server already running, such as the pages benchmark's made-up school
// (DORVAS_PAGES_BENCH_SERVE=600 build/bench/timetable_pages_bench prints its address and login cookie):
//   DORVAS_BENCH_ADDRESS=http://127.0.0.1:<port> DORVAS_BENCH_COOKIE=<cookie> node bench_weekly_overview.mjs

import { openBrowser } from "./support/browser.mjs";
import { logIn } from "./support/first_run.mjs";
import { startLauncher } from "./support/launcher.mjs";
import { ROUTES, answerOf } from "./support/timetable.mjs";

const RUNS = Number(process.argv[2] || 7);
const PAGES = { week: "/timetable/overview?mode=class&range=week", three: "/timetable/overview?mode=class&range=three" };

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const round = (value) => Math.round(value * 10) / 10;
  return { median: round(sorted[Math.floor(sorted.length / 2)]), worst: round(sorted[sorted.length - 1]) };
}

function watchLongTasks() {
  window.dorvasLongestTask = 0;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.dorvasLongestTask = Math.max(window.dorvasLongestTask, entry.duration);
  }).observe({ type: "longtask", buffered: true });
}

async function load(page, baseUrl, address) {
  const started = answerOf(page, ROUTES.history, "GET");
  await page.goto(`${baseUrl}${address}`, { waitUntil: "load" });
  await started;
  return page.evaluate((history) => {
    const nav = performance.getEntriesByType("navigation")[0];
    const answer = performance.getEntriesByType("resource").filter((entry) => entry.name.includes(history)).pop();
    const fetchedStatic = performance
      .getEntriesByType("resource")
      .filter((entry) => new URL(entry.name).pathname.startsWith("/static/") && entry.transferSize > 0).length;
    let nodes = 0;
    const walker = document.createTreeWalker(document, NodeFilter.SHOW_ALL);
    while (walker.nextNode()) nodes += 1;
    const at = (time) => time - nav.startTime;
    return {
      firstByte: at(nav.responseStart),
      lastByte: at(nav.responseEnd),
      parsed: at(nav.domContentLoadedEventEnd),
      loaded: at(nav.loadEventEnd),
      usable: Math.max(at(nav.loadEventEnd), answer ? at(answer.responseEnd) : Infinity),
      longestTask: window.dorvasLongestTask,
      htmlBytes: nav.decodedBodySize,
      elements: document.getElementsByTagName("*").length,
      nodes,
      cards: document.querySelectorAll("#timetable-overview .tt-card").length,
      fetchedStatic,
    };
  }, ROUTES.history);
}

const given = process.env.DORVAS_BENCH_ADDRESS;
const launcher = given ? null : await startLauncher({ school: { size: "full" } });
const baseUrl = given || launcher.baseUrl;
const { browser, page } = await openBrowser();
try {
  page.setDefaultTimeout(60_000);
  await page.addInitScript(watchLongTasks);
  if (given) {
    await page.context().addCookies([{ name: "dorvas_session", value: process.env.DORVAS_BENCH_COOKIE || "", url: baseUrl }]);
  } else {
    await page.goto(`${baseUrl}/login`);
    await logIn(page, launcher.school.password);
  }
  for (const [name, address] of Object.entries(PAGES)) {
    await load(page, baseUrl, address);
    const runs = [];
    for (let run = 0; run < RUNS; run++) runs.push(await load(page, baseUrl, address));
    const last = runs[runs.length - 1];
    const timing = {};
    for (const key of ["firstByte", "lastByte", "parsed", "loaded", "usable", "longestTask"])
      timing[key] = summary(runs.map((entry) => entry[key]));
    console.log(
      JSON.stringify({
        page: name,
        address,
        runs: RUNS,
        ms: timing,
        htmlBytes: last.htmlBytes,
        elements: last.elements,
        nodes: last.nodes,
        cards: last.cards,
        staticFetchedOnWarmLoads: Math.max(...runs.map((entry) => entry.fetchedStatic)),
      }),
    );
  }
} finally {
  await browser.close();
  await launcher?.stop();
}
