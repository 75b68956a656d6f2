// The pages of the office's road under two outside checkers: axe-core for what a keyboard or
// screen-reader user meets (contrast, names, scroll boxes reachable by keyboard, nothing focusable inside
// something focusable) and html-validate's standard rules for the markup the server sends. Every page must
// come out with no finding; a failure lists each one with its page, rule and element. The office's pages
// are checked on an installation whose first run imported its people, the timetable's on a small finished
// school with a whole timetable.

import assert from "node:assert/strict";
import { after, test } from "node:test";

import { openBrowser, reportLoads } from "./support/browser.mjs";
import { completeFirstRun, exportsFolder, logIn } from "./support/first_run.mjs";
import { startLauncher } from "./support/launcher.mjs";
import { accessibilityFindings, markupFindings, pageFindings } from "./support/page_checks.mjs";
import { ROUTES, answerOf } from "./support/timetable.mjs";

// What each test started, stopped at the end whether the test passed or not.
const running = [];

after(async () => {
  for (const { label, launcher, session, exportsDir } of running) {
    if (session) reportLoads(label, session.loads);
    await session?.browser.close();
    exportsDir?.remove();
    if (!launcher) continue;
    const stopped = await launcher.stop();
    assert.equal(stopped.code, 0, `the launcher should stop cleanly:\n${launcher.output()}`);
  }
});

// The checkers add their script to the pages, which otherwise run only their own.
async function startInstallation(label, school) {
  const run = { label };
  running.push(run);
  run.launcher = await startLauncher(school ? { school } : {});
  run.session = await openBrowser({ bypassCSP: true });
  const { page } = run.session;
  // The login checks the password hash while the other files start their launchers and browsers.
  page.setDefaultTimeout(60_000);
  if (school) {
    await page.goto(`${run.launcher.baseUrl}/login`);
    await logIn(page, run.launcher.school.password);
  } else {
    run.exportsDir = exportsFolder();
    await completeFirstRun(page, run.launcher.baseUrl, run.exportsDir.folder);
  }
  page.setDefaultTimeout(10_000);
  return run;
}

async function checkPages(run, pages) {
  const findings = [];
  for (const [address, ready] of pages) {
    findings.push(...(await pageFindings(run.session.page, run.launcher.baseUrl, address, { ready })));
  }
  assert.deepEqual(findings, [], `findings:\n${findings.join("\n")}`);
  assert.deepEqual(run.session.problems.splice(0), [], "the pages should run without script errors");
}

async function firstPersonId(run, list) {
  const { page } = run.session;
  await page.goto(`${run.launcher.baseUrl}/${list}`);
  return page.locator(".people-table tbody tr[data-id]").first().getAttribute("data-id");
}

// The editor and the overviews draw their boards from the page's script, which asks for the history state
// once it has started.
const board = (page) => answerOf(page, ROUTES.history, "GET");

test("the checkers find a fault where there is one", async () => {
  // A page with one fault of each kind the checkers must report: a text too pale to read, a scroll box
  // the keyboard cannot reach, an empty table header, a link inside a link, a name on a plain box and an
  // empty form address; a box left open in a table whose cells and rows leave their end tags out, as the
  // standard allows (only the box is a fault); and a label for what no label can name.
  const session = await openBrowser();
  running.push({ label: "checkers", session });
  const html = `<!doctype html>
<html lang="hu"><head><meta charset="utf-8"><title>Próba</title></head>
<body><main>
<h1>Próba</h1>
<p style="color:#b0b0b0;background:#fff">Halvány szöveg</p>
<div style="overflow-x:auto;width:120px"><table><tr><td style="white-space:nowrap">Egy sor, amely sokkal szélesebb a dobozánál</td></tr></table></div>
<table><thead><tr><th></th><th>Név</th></tr></thead><tbody><tr><td>1</td><td>Anna</td></tr></tbody></table>
<div role="button" tabindex="0">Kártya <a href="/x">megnyitás</a></div>
<div aria-label="Doboz">Tartalom</div>
<form action="" method="post"><button type="submit">Mentés</button></form>
<table><tbody><tr><td>Egy<td><div>Nyitott doboz<tr><td>Kettő</tbody></table>
<label for="nev">Név</label> <span id="nev">Anna</span>
</main></body></html>`;
  await session.page.setContent(html);
  const axeFindings = await accessibilityFindings(session.page, "próba");
  const axeRules = new Set(axeFindings.map((line) => line.split(" ")[1]));
  for (const rule of ["color-contrast", "scrollable-region-focusable", "empty-table-header", "nested-interactive"]) {
    assert.ok(axeRules.has(rule), `axe-core should report ${rule}:\n${axeFindings.join("\n")}`);
  }
  assert.ok(axeFindings.every((line) => line.startsWith("próba: ")), "each finding names its page");
  const markup = await markupFindings(html, "próba");
  const markupRules = new Set(markup.map((line) => line.split(" ")[1]));
  for (const rule of ["aria-label-misuse", "attribute-allowed-values", "close-order", "valid-for"]) {
    assert.ok(markupRules.has(rule), `html-validate should report ${rule}:\n${markup.join("\n")}`);
  }
  const unclosed = markup.filter((line) => / Unclosed element /.test(line));
  assert.ok(unclosed.length > 0 && unclosed.every((line) => line.includes("'<div>'")), markup.join("\n"));
  assert.ok(markup.some((line) => / line 10 /.test(line)), `a finding names its line:\n${markup.join("\n")}`);
});

test("every office page passes axe-core and html-validate", async () => {
  const run = await startInstallation("office page checks");
  const student = await firstPersonId(run, "students");
  const employee = await firstPersonId(run, "employees");
  await checkPages(run, [
    ["/dashboard"],
    ["/students"],
    [`/students/${student}`],
    ["/employees"],
    [`/employees/${employee}`],
    ["/imports"],
    ["/datastore"],
    ["/settings"],
    ["/checks"],
    ["/checks/detail/missing_service_type"],
    ["/statistics"],
  ]);
});

test("every timetable page passes axe-core and html-validate", async () => {
  const run = await startInstallation("timetable page checks", { size: "small" });
  await checkPages(run, [
    ["/timetable/preparation"],
    ["/timetable/ttf"],
    ["/timetable/cards"],
    ["/timetable/editor", board],
    ["/timetable/editor?view=teacher", board],
    ["/timetable/overview", board],
    ["/timetable/overview?range=week", board],
    ["/timetable/conflicts"],
    ["/timetable/print"],
    ["/timetable/targets"],
    ["/timetable/master-data"],
    ["/timetable/export"],
  ]);
});
