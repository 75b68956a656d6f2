// Measures how long the week and the three-day overview of every class take to become usable in headless
// chromium on the whole school (write_app_folder, about 1,500 cards): RUNS loads of each page after one
// to warm the caches, reporting from the browser's own navigation timing (request start = 0) the first
// byte, the last byte, the parsed document, the load event, and "usable": the later of the load event
// and the board script's first answer (its history state; from then a card can be dragged), with the
// longest task until then; "shown" is the end of the first frame drawn after both, so work the page
// leaves for its first frame (style, layout, paint) is counted too. Also the page's size: bytes of HTML,
// elements and all nodes, and how many static files the warm loads fetched from the server (should be
// none). Prints medians, p95 and the worst.
// The renderer's processor time depends less on what else the machine runs than these wall times: with
// DORVAS_BENCH_CPU=1 every load is traced and the main thread's processor time until the page is shown is
// printed too, by kind of work (the own time of each trace event: parsing, style, layout, paint, script,
// the rest), which costs the wall times some of their own; DORVAS_BENCH_CPU=<folder> also writes the
// last trace of each page there (<page>.json, for chrome://tracing or ui.perfetto.dev).
// Not part of the test suite: run it by hand from tests/e2e with the optimised build,
//   DORVAS_LAUNCHER=../../build/desktop_launcher/desktop_launcher \
//   DORVAS_WRITE_APP_FOLDER=../../build/tests/write_app_folder node bench_weekly_overview.mjs [runs]
// or against a server already running, such as the pages benchmark's made-up school
// (DORVAS_PAGES_BENCH_SERVE=600 build/bench/timetable_pages_bench prints its address and login cookie):
//   DORVAS_BENCH_ADDRESS=http://127.0.0.1:<port> DORVAS_BENCH_COOKIE=<cookie> node bench_weekly_overview.mjs

import { writeFileSync } from "node:fs";
import path from "node:path";

import { openBrowser } from "./support/browser.mjs";
import { logIn } from "./support/first_run.mjs";
import { startLauncher } from "./support/launcher.mjs";
import { ROUTES, answerOf } from "./support/timetable.mjs";

const RUNS = Number(process.argv[2] || 7);
const PAGES = { week: "/timetable/overview?mode=class&range=week", three: "/timetable/overview?mode=class&range=three" };
const TRACED = process.env.DORVAS_BENCH_CPU;
const TRACE_CATEGORIES = ["devtools.timeline", "disabled-by-default-devtools.timeline"];

const round = (value) => Math.round(value * 10) / 10;

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (share) => sorted[Math.min(sorted.length - 1, Math.ceil(share * sorted.length) - 1)];
  return { median: round(sorted[Math.floor(sorted.length / 2)]), p95: round(at(0.95)), worst: round(sorted[sorted.length - 1]) };
}

// Kinds of work by trace event name; the first that matches.
const KINDS = [
  ["parse", /ParseHTML|HTMLDocumentParser|HTMLPreloadScanner|TextResourceDecoder|DecodedDataDocumentParser|BodyData|ParseAuthorStyleSheet|CSSParser/],
  ["style", /recalcStyle|UpdateLayoutTree|rebuildLayoutTree|updateStyle|StyleInvalidat|ScheduleStyle/i],
  ["layout", /Layout|ShapeText|InlineNode/i],
  ["paint", /Paint|Layerize|Composit|^Commit$|CullRect|UpdateLayer|HitTest/i],
  ["script", /v8|Script|FunctionCall|EventDispatch|Microtask|GC|TimerFire|TimerBase|AsyncTask|Compile/i],
];
const kindOf = (name) => (KINDS.find(([, pattern]) => pattern.test(name)) || ["other"])[0];

// The processor time (ms) of the renderer's main thread that parsed the page, in all and by kind of
// work: each complete event's own thread time (less that of the events inside it).
function mainThreadTime(events) {
  const mains = new Set(
    events.filter((event) => event.ph === "M" && event.name === "thread_name" && event.args.name === "CrRendererMain").map((event) => `${event.pid}:${event.tid}`),
  );
  const parsers = new Map();
  for (const event of events) {
    const thread = `${event.pid}:${event.tid}`;
    if (mains.has(thread) && event.name === "ParseHTML") parsers.set(thread, (parsers.get(thread) || 0) + 1);
  }
  const main = [...parsers.entries()].sort((a, b) => b[1] - a[1])[0]?.[0];
  const complete = events
    .filter((event) => `${event.pid}:${event.tid}` === main && event.ph === "X" && event.tdur !== undefined)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const time = { total: 0, parse: 0, style: 0, layout: 0, paint: 0, script: 0, other: 0 };
  const stack = [];
  for (const event of complete) {
    while (stack.length && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= event.ts) stack.pop();
    const parent = stack[stack.length - 1];
    if (parent) time[kindOf(parent.name)] -= event.tdur;
    else time.total += event.tdur;
    time[kindOf(event.name)] += event.tdur;
    stack.push(event);
  }
  return Object.fromEntries(Object.entries(time).map(([kind, value]) => [kind, value / 1000]));
}

function watchThePage() {
  window.dorvasLongestTask = 0;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.dorvasLongestTask = Math.max(window.dorvasLongestTask, entry.duration);
  }).observe({ type: "longtask", buffered: true });
  // The end of the next frame: a task queued from an animation frame callback runs after it is drawn.
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)));
  window.dorvasShownAfterLoad = new Promise((resolve) => addEventListener("load", () => nextFrame().then(resolve)));
  window.dorvasShownAfterAnswer = new Promise((resolve) => {
    new PerformanceObserver((list, observer) => {
      if (!list.getEntries().some((entry) => entry.name.includes("/api/timetable/history/state"))) return;
      observer.disconnect();
      nextFrame().then(resolve);
    }).observe({ type: "resource", buffered: true });
  });
}

async function load(page, baseUrl, address) {
  const started = answerOf(page, ROUTES.history, "GET");
  await page.goto(`${baseUrl}${address}`, { waitUntil: "load" });
  await started;
  return page.evaluate(async (history) => {
    const nav = performance.getEntriesByType("navigation")[0];
    const answer = performance.getEntriesByType("resource").filter((entry) => entry.name.includes(history)).pop();
    const shown = Math.max(await window.dorvasShownAfterLoad, await window.dorvasShownAfterAnswer);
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
      shown: at(shown),
      longestTask: window.dorvasLongestTask,
      htmlBytes: nav.decodedBodySize,
      elements: document.getElementsByTagName("*").length,
      nodes,
      cards: document.querySelectorAll("#timetable-overview .tt-card").length,
      fetchedStatic,
    };
  }, ROUTES.history);
}

async function tracedLoad(browser, page, baseUrl, address, name) {
  await browser.startTracing(page, { categories: TRACE_CATEGORIES });
  const result = await load(page, baseUrl, address);
  const trace = await browser.stopTracing();
  if (TRACED !== "1") writeFileSync(path.join(TRACED, `${name}.json`), trace);
  return { ...result, cpu: mainThreadTime(JSON.parse(trace.toString()).traceEvents) };
}

const given = process.env.DORVAS_BENCH_ADDRESS;
const launcher = given ? null : await startLauncher({ school: { size: "full" } });
const baseUrl = given || launcher.baseUrl;
const { browser, page } = await openBrowser();
try {
  page.setDefaultTimeout(60_000);
  await page.addInitScript(watchThePage);
  if (given) {
    await page.context().addCookies([{ name: "dorvas_session", value: process.env.DORVAS_BENCH_COOKIE || "", url: baseUrl }]);
  } else {
    await page.goto(`${baseUrl}/login`);
    await logIn(page, launcher.school.password);
  }
  for (const [name, address] of Object.entries(PAGES)) {
    await load(page, baseUrl, address);
    const runs = [];
    for (let run = 0; run < RUNS; run++) {
      runs.push(TRACED ? await tracedLoad(browser, page, baseUrl, address, name) : await load(page, baseUrl, address));
    }
    const last = runs[runs.length - 1];
    const timing = {};
    for (const key of ["firstByte", "lastByte", "parsed", "loaded", "usable", "shown", "longestTask"])
      timing[key] = summary(runs.map((entry) => entry[key]));
    const cpu = {};
    if (TRACED) for (const kind of Object.keys(last.cpu)) cpu[kind] = summary(runs.map((entry) => entry.cpu[kind]));
    console.log(
      JSON.stringify({
        page: name,
        address,
        runs: RUNS,
        ms: timing,
        ...(TRACED ? { mainThreadCpuMs: cpu } : {}),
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
