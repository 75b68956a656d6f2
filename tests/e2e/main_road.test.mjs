// The main road of a set-up installation in a real browser: after a first run with the two registry
// imports, the findings are reviewed on the checks page (a "Nem hiba" mark made with one click survives a
// re-import of the same file), the people pages are searched, filtered, opened and one student deleted,
// a backup is made on the settings page, the school year is switched, and the exit dialog is opened and
// cancelled; an unknown address shows the not-found page. Every stage leaves a screenshot; the busiest
// pages also one at 1920×1080.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { VIEWPORT, WIDE_VIEWPORT, openBrowser, reportLoads, snapshot, wideSnapshot } from "./support/browser.mjs";
import { SCHOOL_YEAR, completeFirstRun, exportsFolder, pathOf } from "./support/first_run.mjs";
import { startLauncher } from "./support/launcher.mjs";

const SERVICE_CHECK = "Hiányzik az igénybe vett szolgáltatás";
let launcher;
let session;
let exportsDir;
let exports;

before(async () => {
  launcher = await startLauncher();
  session = await openBrowser();
  exportsDir = exportsFolder();
  exports = await completeFirstRun(session.page, launcher.baseUrl, exportsDir.folder);
});

after(async () => {
  if (session) reportLoads("main road", session.loads);
  await session?.browser.close();
  exportsDir?.remove();
  const stopped = await launcher?.stop();
  assert.equal(stopped?.code, 0, `the launcher should stop cleanly on SIGTERM:\n${launcher?.output()}`);
});

const shot = (name) => snapshot(session.page, "main-road", name);
const wide = (name) => wideSnapshot(session.page, "main-road", name);

function statValue(page, label) {
  return page.locator(".stat").filter({ has: page.locator(".stat-label", { hasText: new RegExp(`^${label}$`) }) })
    .locator(".stat-value").innerText();
}

async function openMenu(page, name, url) {
  await page.getByRole("navigation").getByRole("link", { name, exact: true }).first().click();
  await page.waitForURL(url);
}

test("the dashboard greets the school after the first run", async () => {
  const { page } = session;
  assert.match(pathOf(page), /^\/dashboard$/);
  await page.getByText("Üdvözöljük, Próba Gimnázium!").waitFor();
  await page.getByText(`Kiválasztott tanév: ${SCHOOL_YEAR}`).waitFor();
  await shot("01-dashboard");
  await wide("01-dashboard");
});

test("a finding marked Nem hiba with one click keeps its mark through a re-import of the same file", async () => {
  const { page } = session;
  await openMenu(page, "Ellenőrzések", /\/checks$/);
  await page.getByRole("heading", { name: "Adatminőségi ellenőrzések" }).waitFor();
  assert.equal(await statValue(page, "Nem hiba"), "0");
  const group = page.locator("tr.checks-group").filter({ hasText: SERVICE_CHECK });
  // Every one of the three students lacks the service type.
  assert.equal(await group.locator("td.num").first().innerText(), String(exports.student.people));
  await shot("02-checks");
  await wide("02-checks");

  await group.getByRole("link", { name: SERVICE_CHECK }).click();
  await page.waitForURL(/\/checks\/detail\/missing_service_type/);
  const records = page.locator("[data-record-list] .record-row");
  assert.equal(await records.count(), exports.student.people);
  const detail = page.locator("#checks-detail");
  assert.equal(await detail.locator('[data-summary="not_error_count"]').innerText(), "0");

  // One click, no reload: the marker set on this document must still be there afterwards.
  await page.evaluate(() => (window.__sameDocument = true));
  const first = records.first();
  const label = await first.locator(".record-label").innerText();
  await first.getByRole("button", { name: "Nem hiba", exact: true }).click();
  await assert.doesNotReject(
    page.waitForFunction(() => document.querySelector('[data-summary="not_error_count"]')?.textContent.trim() === "1"),
  );
  assert.equal(await page.evaluate(() => window.__sameDocument), true, "the mark should not reload the page");
  assert.equal(await first.getByRole("button", { name: "Nem hiba", exact: true }).getAttribute("aria-pressed"), "true");
  assert.equal(await detail.locator('[data-summary="error_count"]').innerText(), "2");
  await shot("03-checks-marked");

  // The same student export again, through the import centre.
  await openMenu(page, "Importközpont", /\/imports$/);
  const card = page.locator(".card").filter({ has: page.getByRole("heading", { name: "KIR tanuló export" }) });
  await card.locator('input[type="file"]').setInputFiles(exports.student.file);
  await card.getByRole("button", { name: "Feltöltés és előnézet" }).click();
  await page.getByRole("heading", { name: /^Előnézet:/ }).waitFor();
  await page.getByRole("cell", { name: exports.student.firstName }).waitFor();
  await shot("04-reimport-preview");
  await page.getByRole("button", { name: "Import indítása" }).click();
  await page.waitForURL(/\/imports/);
  await page.locator(".toast, .alert").filter({ hasText: /import/i }).first().waitFor();
  assert.equal(await page.locator(".card").filter({ hasText: "KIR tanuló export" }).getByText("3 / 3").count(), 1);
  await shot("05-reimport-done");

  await openMenu(page, "Ellenőrzések", /\/checks$/);
  assert.equal(await statValue(page, "Nem hiba"), "1");
  await page.locator("tr.checks-group").filter({ hasText: SERVICE_CHECK }).getByRole("link").click();
  await page.waitForURL(/\/checks\/detail\/missing_service_type/);
  assert.equal(await records.count(), exports.student.people);
  assert.equal(await detail.locator('[data-summary="not_error_count"]').innerText(), "1");
  const kept = records.filter({ hasText: label });
  assert.equal(await kept.getByRole("button", { name: "Nem hiba", exact: true }).getAttribute("aria-pressed"), "true");
  await shot("06-checks-after-reimport");
});

test("the student list is searched, filtered, opened at a student's sources and one student deleted", async () => {
  const { page } = session;
  await openMenu(page, "Tanulók", /\/students/);
  const rows = page.locator(".people-table tbody tr[data-id]");
  assert.equal(await rows.count(), 3);
  await page.getByText("1–3 / 3 tanuló").first().waitFor();
  await shot("07-students");
  await wide("07-students");
  // On a large screen the whole row fits, up to the error count and the actions.
  await page.setViewportSize(WIDE_VIEWPORT);
  const wrap = page.locator(".people-table-wrap");
  const [needed, shown] = await wrap.evaluate((box) => [box.scrollWidth, box.clientWidth]);
  assert.ok(needed <= shown, `the list should not scroll sideways at 1920 (${needed} px in ${shown} px)`);
  assert.equal(await rows.first().getByRole("button", { name: "Törlés" }).isVisible(), true);
  await page.setViewportSize(VIEWPORT);

  await page.getByLabel("Keresés").fill("Nagy");
  await page.getByRole("button", { name: "Szűrés" }).click();
  await page.waitForURL(/q=Nagy/);
  assert.deepEqual(await rows.evaluateAll((all) => all.map((row) => row.querySelector("td.name a").textContent)), ["Nagy Bence"]);
  await page.getByText("1–1 / 1 tanuló").first().waitFor();
  await shot("08-students-search");

  await page.getByRole("link", { name: "Szűrők törlése" }).click();
  await page.getByRole("navigation", { name: "Gyorsszűrők" }).getByRole("link", { name: "SNI", exact: true }).click();
  await page.waitForURL(/quick=/);
  assert.deepEqual(await rows.evaluateAll((all) => all.map((row) => row.querySelector("td.name a").textContent)), ["Horváth Dóra"]);
  await shot("09-students-sni");

  await page.getByRole("link", { name: "Horváth Dóra" }).click();
  await page.waitForURL(/\/students\/\d+/);
  await page.getByRole("heading", { name: "Horváth Dóra" }).waitFor();
  assert.match(await page.getByRole("link", { name: "← Vissza a listához" }).getAttribute("href"), /^\/students\?.*quick=sni/,
               "the way back leads to the list she was opened from");
  const fields = page.locator(".person-field-table");
  const nameRow = fields.getByRole("row").filter({ has: page.getByRole("rowheader", { name: "Viselt név" }) });
  assert.equal(await nameRow.locator(".source-tag").first().innerText(), "KIR");
  assert.match(await nameRow.locator(".source-tag").first().getAttribute("title"), /ktan_tanulok\.xlsx/);
  await page.getByRole("heading", { name: "Források" }).waitFor();
  await shot("10-student-detail");

  // The product's own dialog asks, naming her; Escape and "Mégse" keep her.
  const ask = page.getByRole("dialog", { name: "Tanuló törlése" });
  await page.getByRole("button", { name: "Törlés" }).click();
  await ask.waitFor();
  // The name stands isolated (U+2068 … U+2069) in the sentence, so no character of it turns the words around.
  await ask.getByText("Biztosan törli: \u2068Horváth Dóra\u2069?", { exact: false }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.textContent.trim()), "Mégse",
               "the safe answer has the focus");
  await shot("11a-delete-dialog");
  await page.keyboard.press("Escape");
  await ask.waitFor({ state: "hidden" });
  await page.getByRole("button", { name: "Törlés" }).click();
  await ask.getByRole("button", { name: "Mégse" }).click();
  await ask.waitFor({ state: "hidden" });
  assert.match(pathOf(page), /^\/students\/\d+/, "cancelling stays on her page");
  await page.getByRole("button", { name: "Törlés" }).click();
  await ask.getByRole("button", { name: "Törlés" }).click();
  await page.waitForURL(/\/students(\?|$)/);
  await page.locator(".toast").getByText("Tanuló törölve.").waitFor();
  await shot("11-student-deleted");
  await page.goto(`${launcher.baseUrl}/students`);
  assert.equal(await rows.count(), 2);
  assert.equal(await page.getByRole("link", { name: "Horváth Dóra" }).count(), 0);
});

test("a backup is made on the settings page, the school year switched, and the exit dialog cancelled", async () => {
  const { page } = session;
  await openMenu(page, "Beállítások", /\/settings/);
  const backups = page.locator("#mentesek");
  const files = backups.locator(".settings-file-list li");
  const before = await files.count();
  await backups.getByRole("button", { name: "Mentés most" }).click();
  await page.waitForURL(/\/settings\?.*#mentesek$/);
  await page.locator(".toast").getByText(/^A biztonsági mentés elkészült: .+\.db$/).waitFor();
  assert.equal(await files.count(), before + 1);
  // Back at the backups, not at the top of the page; the index marks that section.
  assert.ok(await backups.evaluate((box) => box.getBoundingClientRect().top < window.innerHeight / 2),
            "the backups section is in view");
  await page.locator(".settings-nav-link.is-active", { hasText: "Biztonsági mentések" }).waitFor();
  assert.equal(await files.first().locator(".settings-file-kind").innerText(), "Kézi biztonsági mentés");
  assert.match(await files.first().locator(".settings-file-size").innerText(), /^\d+(,\d)? (bájt|kB|MB)$/);
  assert.match(await backups.locator("dl.kv").innerText(), new RegExp(`Mentések száma\\s+${before + 1}\\b`));
  await backups.scrollIntoViewIfNeeded();
  await shot("12-settings-backup");

  // A second school year, then back to the first through the header's chooser.
  const years = page.locator("#tanevek");
  await years.getByLabel("Új tanév megnyitása").fill("2027/2028");
  // Opening a year also makes it the default and switches to it: the dialog says so first.
  const ask = page.getByRole("dialog", { name: "Új tanév megnyitása" });
  await years.getByRole("button", { name: "Tanév megnyitása" }).click();
  await ask.getByText(/Létrejön a\(z\) 2027\/2028 tanév, alapértelmezett lesz, és a program átvált rá/).waitFor();
  await shot("12a-new-year-dialog");
  await ask.getByRole("button", { name: "Mégse" }).click();
  await ask.waitFor({ state: "hidden" });
  await page.reload();
  assert.match(pathOf(page), /^\/settings/);
  assert.equal(await years.locator("tbody tr").filter({ hasText: "2027/2028" }).count(), 0, "no year was created");
  await years.getByLabel("Új tanév megnyitása").fill("2027/2028");
  await years.getByRole("button", { name: "Tanév megnyitása" }).click();
  await ask.getByRole("button", { name: "Tanév megnyitása" }).click();
  // A new year starts in the wizard, at its student import; the chooser names it as being set up.
  await page.waitForURL(/\/setup/);
  await page.getByRole("heading", { name: "KIR tanulói export" }).waitFor();
  const chooser = page.locator(".year-chooser");
  assert.equal(await chooser.locator(".year-chooser-value").innerText(), "2027/2028");
  assert.equal(await chooser.locator("summary .badge").innerText(), "Beállítás alatt");
  await shot("13-new-school-year");
  // The wizard of the new year offers the way back to the year the clerk came from.
  await page.getByRole("button", { name: `Vissza a(z) ${SCHOOL_YEAR} tanévhez` }).click();
  await page.waitForURL(/\/dashboard\?school_year_switched=1$/);
  assert.equal(await chooser.locator(".year-chooser-value").innerText(), SCHOOL_YEAR);
  // Through the chooser to the new year (which resumes its wizard) and back again.
  await chooser.locator("summary").click();
  await chooser.getByRole("button", { name: /2027\/2028/ }).click();
  await page.waitForURL(/\/setup/);
  // Chosen in the new year's wizard, the finished year opens at its dashboard, not in a wizard again.
  await chooser.locator("summary").click();
  await chooser.getByRole("button", { name: new RegExp(SCHOOL_YEAR) }).click();
  await page.waitForURL(/\/dashboard\?school_year_switched=1$/);
  assert.equal(await chooser.locator(".year-chooser-value").innerText(), SCHOOL_YEAR);
  await page.getByText(`Kiválasztott tanév: ${SCHOOL_YEAR}`).waitFor();
  await shot("14-school-year-switched");

  // The window host asks the page for its exit dialog; cancelling leaves everything as it was.
  const address = pathOf(page);
  assert.equal(await page.evaluate(() => window.openAppExitDialog()), true);
  const dialog = page.getByRole("dialog", { name: "Kilépés a DORVAS-ból" });
  await dialog.waitFor();
  await dialog.getByText("Biztosan bezárja a DORVAS-t? A mentett adatok megmaradnak.").waitFor();
  await shot("15-exit-dialog");
  await dialog.getByRole("button", { name: "Mégse" }).click();
  await dialog.waitFor({ state: "hidden" });
  assert.equal(pathOf(page), address);
  assert.deepEqual(session.problems, [], "the pages should run without script errors");
});

test("an unknown address shows the not-found page inside the layout, and its button leads home", async () => {
  const { page } = session;
  const before = session.problems.length;
  const response = await page.goto(`${launcher.baseUrl}/no-such-page`);
  assert.equal(response.status(), 404);
  await page.getByRole("heading", { name: "Az oldal nem található", level: 2 }).waitFor();
  const menu = page.getByRole("navigation", { name: "Főmenü" });
  await menu.getByRole("link", { name: "Importközpont", exact: true }).waitFor();
  assert.equal(await menu.getByRole("link", { name: "Órarend" }).getAttribute("href"), "/timetable");
  assert.equal(await menu.getByRole("link", { name: "KIR-STAT" }).count(), 0, "KIR-STAT is not offered yet");
  await page.locator(".year-chooser").waitFor();
  await shot("16-not-found");
  await page.getByRole("link", { name: "Vissza a Kezdőlapra" }).click();
  await page.waitForURL(/\/dashboard$/);
  // The browser reports the 404 of the document itself; anything else would be a fault of the page.
  const unexpected = session.problems.slice(before).filter((problem) => !problem.includes("404"));
  assert.deepEqual(unexpected, []);
});
