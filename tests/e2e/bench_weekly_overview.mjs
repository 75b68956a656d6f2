// Measures how long the week and the three-day overview of every class take to become usable in headless
// chromium on the whole school (write_app_folder, about 1,500 cards): RUNS loads of each page after one
// to warm the caches, reporting from the browser's own navigation timing (request start = 0) the first
// byte, the last byte, the parsed document, the load event, and "usable": the later of the load event
// and the board script's first answer (its history state; from then a card can be dragged), with the
// longest task until then; "shown" is the end of the first frame drawn after both, so work the page
// leaves for its first frame (style, layout, paint) is counted too. Also the page's size: bytes of HTML,
// elements and all nodes, and how many static files the warm loads fetched from the server (should be
// none). Prints medians, p95 and the worst.
// The browser's passes over the page: how many style recalculations and layouts a load costs, before its
// load event and until it is shown, counted in a trace of a few more loads of each page
// (DORVAS_BENCH_COUNTED, 5 unless set; the trace's own cost stays out of the timed loads) until a second
// after it is shown, and over every timed load by the renderer's own counters (the DevTools protocol's
// Performance.getMetrics, until shown).
// Started by itself it writes one school of each size of DORVAS_BENCH_SIZES (write_app_folder's sizes,
// "medium,full" unless set) and measures them in the same run, so growth reads as a ratio; with
// DORVAS_BENCH_OTHER_LAUNCHER=<another build's desktop_launcher> that build serves its own copy of each
// school too, and the loads of the two alternate, one of each in turn (each first in every other round).
// The renderer's processor time depends less on what else the machine runs than these wall times: with
// DORVAS_BENCH_CPU=1 every load is traced and the main thread's processor time until the page is shown is
// printed too, by kind of work (the own time of each trace event: parsing, style, layout, paint, script,
// the rest), which costs the wall times some of their own; DORVAS_BENCH_CPU=<folder> also writes the
// last trace of each page there (<page>.json, for chrome://tracing or ui.perfetto.dev).
// Not part of the test suite: run it by hand from tests/e2e with the optimised build,
//   DORVAS_LAUNCHER=../../build/desktop_launcher/desktop_launcher \
//   DORVAS_WRITE_APP_FOLDER=../../build/tests/write_app_folder node bench_weekly_overview.mjs [runs, 60]
// or against a server already running, such as the pages benchmark's made-up school
// (DORVAS_PAGES_BENCH_SERVE=600 build/bench/timetable_pages_bench prints its address and login cookie):
//   DORVAS_BENCH_ADDRESS=http://127.0.0.1:<port> DORVAS_BENCH_COOKIE=<cookie> node bench_weekly_overview.mjs

import { writeFileSync } from "node:fs";
import path from "node:path";

import { VIEWPORT, openBrowser } from "./support/browser.mjs";
import { logIn } from "./support/first_run.mjs";
import { startLauncher } from "./support/launcher.mjs";
import { ROUTES, answerOf } from "./support/timetable.mjs";

const RUNS = Number(process.argv[2] || 60);
const COUNTED = Number(process.env.DORVAS_BENCH_COUNTED || 5);
const SETTLE_MS = 1000; // how long a counted load's trace goes on after the page is shown
const SIZES = (process.env.DORVAS_BENCH_SIZES || "medium,full").split(",").filter(Boolean);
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

// The style recalculations and layouts of the loaded document's main thread, before its load event and in
// all of the trace (which ends a while after the page is shown: what its scripts draw after the first
// frame, such as the rows below the first screen, is counted there). The document's own events begin with the parse of
// its address; the ones before are the previous page's.
function passes(events, address) {
  const main = events.find((event) => event.name === "ParseHTML" && event.args?.beginData?.url?.endsWith(address));
  if (!main) throw new Error(`no parse of ${address} in the trace`);
  const thread = (event) => event.pid === main.pid && event.tid === main.tid;
  const load = events.find((event) => event.name === "MarkLoad" && event.args?.data?.isOutermostMainFrame !== false && event.ts >= main.ts);
  const ours = events.filter((event) => thread(event) && event.ts >= main.ts && (event.ph === "X" || event.ph === "B"));
  const count = (name, until) => ours.filter((event) => event.name === name && event.ts < until).length;
  const loadTs = load ? load.ts : Infinity;
  return {
    recalcBeforeLoad: count("UpdateLayoutTree", loadTs),
    layoutBeforeLoad: count("Layout", loadTs),
    recalcSettled: count("UpdateLayoutTree", Infinity),
    layoutSettled: count("Layout", Infinity),
  };
}

async function tracedLoad(browser, page, baseUrl, address, name) {
  await browser.startTracing(page, { categories: TRACE_CATEGORIES });
  const result = await load(page, baseUrl, address);
  if (!TRACED) await page.waitForTimeout(SETTLE_MS);
  const trace = await browser.stopTracing();
  if (TRACED && TRACED !== "1") writeFileSync(path.join(TRACED, `${name}.json`), trace);
  const events = JSON.parse(trace.toString()).traceEvents;
  return { ...result, cpu: mainThreadTime(events), passes: passes(events, address) };
}

// The renderer's own counts of style recalculations and layouts, which grow over the page's loads.
async function rendererCounts(session) {
  const { metrics } = await session.send("Performance.getMetrics");
  const value = (name) => metrics.find((metric) => metric.name === name)?.value ?? NaN;
  return { recalc: value("RecalcStyleCount"), layout: value("LayoutCount") };
}

async function countedLoad(server, address) {
  const before = await rendererCounts(server.session);
  const result = await load(server.page, server.baseUrl, address);
  const after = await rendererCounts(server.session);
  return { ...result, recalcs: after.recalc - before.recalc, layouts: after.layout - before.layout };
}

// One school of the size served by one build, in a browser context of its own (the servers share a host,
// and a host's cookies are those of all its ports).
async function openServer(browser, launcher, size) {
  const previous = process.env.DORVAS_LAUNCHER;
  process.env.DORVAS_LAUNCHER = launcher;
  let started;
  try {
    started = await startLauncher({ school: { size } });
  } finally {
    process.env.DORVAS_LAUNCHER = previous;
  }
  const context = await browser.newContext({ viewport: VIEWPORT, locale: "hu-HU" });
  const page = await context.newPage();
  page.setDefaultTimeout(60_000);
  await page.addInitScript(watchThePage);
  await page.goto(`${started.baseUrl}/login`);
  await logIn(page, started.school.password);
  const session = await context.newCDPSession(page);
  await session.send("Performance.enable");
  return { launcher: started, baseUrl: started.baseUrl, page, session, context };
}

async function givenServer(browser) {
  const baseUrl = process.env.DORVAS_BENCH_ADDRESS;
  const context = await browser.newContext({ viewport: VIEWPORT, locale: "hu-HU" });
  await context.addCookies([{ name: "dorvas_session", value: process.env.DORVAS_BENCH_COOKIE || "", url: baseUrl }]);
  const page = await context.newPage();
  page.setDefaultTimeout(60_000);
  await page.addInitScript(watchThePage);
  const session = await context.newCDPSession(page);
  await session.send("Performance.enable");
  return { launcher: null, baseUrl, page, session, context };
}

function report(build, size, name, address, runs, counted) {
  const last = runs[runs.length - 1];
  const timing = {};
  for (const key of ["firstByte", "lastByte", "parsed", "loaded", "usable", "shown", "longestTask"])
    timing[key] = summary(runs.map((entry) => entry[key]));
  const cpu = {};
  if (TRACED) for (const kind of Object.keys(last.cpu)) cpu[kind] = summary(runs.map((entry) => entry.cpu[kind]));
  const browserPasses = {};
  if (counted.length)
    for (const key of Object.keys(counted[0].passes)) browserPasses[key] = summary(counted.map((entry) => entry.passes[key]));
  console.log(
    JSON.stringify({
      build,
      size,
      page: name,
      address,
      runs: runs.length,
      ms: timing,
      ...(TRACED ? { mainThreadCpuMs: cpu } : {}),
      passesTraced: { loads: counted.length, ...browserPasses },
      ...(TRACED
        ? {}
        : { passesUntilShown: { recalcs: summary(runs.map((entry) => entry.recalcs)), layouts: summary(runs.map((entry) => entry.layouts)) } }),
      htmlBytes: last.htmlBytes,
      elements: last.elements,
      nodes: last.nodes,
      cards: last.cards,
      staticFetchedOnWarmLoads: Math.max(...runs.map((entry) => entry.fetchedStatic)),
    }),
  );
}

const { browser } = await openBrowser();
const builds = [["this", process.env.DORVAS_LAUNCHER]];
if (process.env.DORVAS_BENCH_OTHER_LAUNCHER) builds.push(["other", process.env.DORVAS_BENCH_OTHER_LAUNCHER]);
try {
  for (const size of process.env.DORVAS_BENCH_ADDRESS ? ["given"] : SIZES) {
    const servers = [];
    try {
      for (const [build, launcher] of builds) {
        servers.push({ build, ...(size === "given" ? await givenServer(browser) : await openServer(browser, launcher, size)) });
        if (size === "given") break;
      }
      for (const [name, address] of Object.entries(PAGES)) {
        for (const server of servers) await load(server.page, server.baseUrl, address);
        const runs = new Map(servers.map((server) => [server, []]));
        for (let run = 0; run < RUNS; run++) {
          // Each build goes first in every other round: neither gains from following the other.
          for (const server of run % 2 ? [...servers].reverse() : servers) {
            const entry = TRACED
              ? await tracedLoad(browser, server.page, server.baseUrl, address, `${server.build}-${size}-${name}`)
              : await countedLoad(server, address);
            runs.get(server).push(entry);
          }
        }
        for (const server of servers) {
          const counted = [];
          for (let run = 0; run < COUNTED; run++)
            counted.push(await tracedLoad(browser, server.page, server.baseUrl, address, `${server.build}-${size}-${name}`));
          report(server.build, size, name, address, runs.get(server), counted);
        }
      }
    } finally {
      for (const server of servers) {
        await server.context.close();
        await server.launcher?.stop();
      }
    }
  }
} finally {
  await browser.close();
}
