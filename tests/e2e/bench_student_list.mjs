// Measures how long the student list with every row ("Összes") takes to load in headless chromium, at the
// sizes given (default 299 and 5000 students): a fresh installation per size, its first run with a
// generated student export, then five loads of /students?page_size=all, reporting the browser's own
// navigation timing (request start to the end of the load event), the time until the page script has
// put in the last of the later rows, and the longest task the browser ran until then (what a click or a
// scroll may have to wait for). Not part of the test suite: run it by hand from tests/e2e,
//   DORVAS_LAUNCHER=../../build/desktop_launcher/desktop_launcher node bench_student_list.mjs 299 5000

import { openBrowser } from "./support/browser.mjs";
import { exportsFolder, fillInstitution, importInWizard, logIn, PASSWORD } from "./support/first_run.mjs";
import { writeEmployeeExport, writeLargeStudentExport } from "./support/kir_exports.mjs";
import { startLauncher } from "./support/launcher.mjs";

const RUNS = 5;

async function firstRun(page, baseUrl, folder, students) {
  await page.goto(`${baseUrl}/startup`);
  await page.waitForURL(/\/setup\?step=2$/);
  await page.getByRole("button", { name: "Elolvastam, elfogadom" }).click();
  const form = await fillInstitution(page);
  await form.getByLabel("Székhely", { exact: true }).nth(0).check();
  await page.getByRole("button", { name: "Mentés és tovább" }).click();
  await page.waitForURL(/\/setup\?step=3$/);
  await page.locator("#password").fill(PASSWORD);
  await page.locator("#confirmation").fill(PASSWORD);
  await page.getByRole("button", { name: "Jelszó beállítása" }).click();
  await page.waitForURL(/\/setup\?step=4$/);
  page.setDefaultTimeout(120_000);
  await importInWizard(page, { step: 4, key: "student", next: 5, export: writeLargeStudentExport(folder, students) });
  await importInWizard(page, { step: 5, key: "employee", next: 6, export: writeEmployeeExport(folder) });
  await page.getByRole("button", { name: "Beállítás lezárása" }).click();
  await page.waitForURL(/\/login$/);
  await logIn(page);
}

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

for (const students of (process.argv.slice(2).length ? process.argv.slice(2) : ["299", "5000"]).map(Number)) {
  const launcher = await startLauncher();
  const session = await openBrowser();
  const folder = exportsFolder();
  try {
    await firstRun(session.page, launcher.baseUrl, folder.folder, students);
    await session.page.addInitScript(watchLongTasks);
    const loads = [];
    for (let run = 0; run < RUNS; run++) {
      await session.page.goto(`${launcher.baseUrl}/students?page_size=all`, { waitUntil: "load" });
      const load = await session.page.evaluate(() => {
        const entry = performance.getEntriesByType("navigation")[0];
        return { load: entry.loadEventEnd - entry.startTime, response: entry.responseEnd - entry.startTime };
      });
      await session.page.locator(".people-table[data-rows-complete]").waitFor({ state: "attached" });
      const filled = await session.page.evaluate(() => ({
        complete: performance.now(),
        longest: window.dorvasLongestTask,
        rows: document.querySelectorAll(".people-table tbody tr[data-id]").length,
      }));
      if (filled.rows !== students) throw new Error(`${filled.rows} rows shown, ${students} expected`);
      loads.push({ ...load, ...filled });
    }
    const ms = (key) => `${median(loads.map((l) => l[key])).toFixed(0)} ms`;
    console.log(`${students} students, page_size=all, ${RUNS} loads: load event median ${ms("load")} ` +
                `(response received ${ms("response")}; all rows in ${ms("complete")}, longest task ` +
                `${ms("longest")}); load events: ` + loads.map((l) => l.load.toFixed(0)).join(", "));
  } finally {
    await session.browser.close();
    folder.remove();
    await launcher.stop();
  }
}
