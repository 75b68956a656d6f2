// The timetable archive file through the pages: uploaded on the preparation page into a new project, shown
// on the review page, committed, and saved again from the export hub (in browser mode the save dialog takes
// its proposed path in the exports folder). Each step leaves a screenshot at 1366×768.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { openBrowser, reportLoads, snapshot } from "./support/browser.mjs";
import { completeFirstRun, exportsFolder } from "./support/first_run.mjs";
import { startLauncher } from "./support/launcher.mjs";

const SHOT = "timetable-transfer";
let launcher;
let session;
let exportsDir;
let folder;

// A small archive: two classes, a group of one of them, three lessons and one card still to be placed.
function writeArchive(into) {
  const target = (id, type, name) => ({ id, target_type: type, name, kreta_name: name });
  const card = (id, target, subject, teacher) => ({
    id,
    schedule_target_id: target,
    subject_name: subject,
    teacher_name: teacher,
  });
  const document = {
    format: "dorvas_timetable",
    schema_version: 1,
    exported_at: "2026-06-20T10:00:00+00:00",
    workspace: { name: "Tavalyi órarend", school_year: "2025/2026", source_version: null, settings: {} },
    data: {
      master_data: [
        { id: 1, item_type: "teacher", name: "Kiss Anna" },
        { id: 2, item_type: "teacher", name: "Nagy Béla" },
        { id: 3, item_type: "subject", name: "Matematika" },
        { id: 4, item_type: "subject", name: "Angol" },
        { id: 5, item_type: "room", name: "101" },
      ],
      schedule_targets: [target(10, "class", "9.A"), target(11, "class", "9.B"), target(12, "group", "9.A angol")],
      class_links: [{ id: 1, schedule_target_id: 12, class_target_id: 10 }],
      lesson_cards: [
        card(20, 10, "Matematika", "Kiss Anna"),
        card(21, 11, "Matematika", "Kiss Anna"),
        card(22, 12, "Angol", "Nagy Béla"),
        card(23, 11, "Angol", "Nagy Béla"),
      ],
      placements: [
        { id: 30, lesson_card_id: 20, day: "Hétfő", period: 1, room_name: "101" },
        { id: 31, lesson_card_id: 21, day: "Hétfő", period: 2, room_name: "101" },
        { id: 32, lesson_card_id: 22, day: "Kedd", period: 3 },
      ],
    },
  };
  const file = path.join(into, "tavalyi.dorvas-orarend");
  writeFileSync(file, JSON.stringify(document));
  return file;
}

before(async () => {
  launcher = await startLauncher();
  session = await openBrowser();
  exportsDir = exportsFolder();
  folder = mkdtempSync(path.join(tmpdir(), "dorvas-e2e-archive-"));
  await completeFirstRun(session.page, launcher.baseUrl, exportsDir.folder);
});

after(async () => {
  if (session) reportLoads("timetable transfer", session.loads);
  await session?.browser.close();
  exportsDir?.remove();
  if (folder) rmSync(folder, { recursive: true, force: true });
  const stopped = await launcher?.stop();
  assert.equal(stopped?.code, 0, `the launcher should stop cleanly on SIGTERM:\n${launcher?.output()}`);
});

test("an archive file is reviewed, loaded into a new project and saved again", async () => {
  const { page } = session;
  const created = await page.request.post(`${launcher.baseUrl}/timetable/workspaces`, {
    form: { name: "Átvett órarend", creation_mode: "existing_export" },
    maxRedirects: 0,
  });
  assert.equal(created.status(), 303);

  await page.goto(`${launcher.baseUrl}/timetable/preparation`);
  const upload = page.locator('form[data-source-upload="existing_timetable"]');
  await upload.waitFor();
  await snapshot(page, SHOT, "preparation-uploads");
  await upload.locator("input[type=file]").setInputFiles(writeArchive(folder));
  // The upload goes through the import centre's script (progress bar), which puts the page it landed on
  // in place of this one.
  await upload.getByRole("button", { name: "Feltöltés" }).click();
  await page.locator(".timetable-transfer .page-title", { hasText: "Órarend import ellenőrzése" }).waitFor();
  assert.match(page.url(), /\/timetable\/import\/existing_timetable\/review\/\d+\?strategy=replace$/);
  assert.equal(await page.locator('[data-review-count="rows"]').textContent(), "3");
  assert.equal(await page.getByText("Cél-tanévi másolat", { exact: true }).count(), 5);
  await snapshot(page, SHOT, "review");

  await page.getByRole("button", { name: "Órarend betöltése" }).click();
  await page.waitForURL(/\/timetable\/editor$/);

  // The browser's Back returns to the review: it says the load is done and leads to the project.
  await page.goBack();
  await page.locator("[data-review-finished]").waitFor();
  assert.match(await page.locator("[data-review-finished]").innerText(), /Ez az import már megtörtént\./);
  assert.equal(await page.locator(".alert-danger").count(), 0);
  await snapshot(page, SHOT, "review-done");
  await page.getByRole("link", { name: "Az órarend megnyitása" }).click();
  await page.waitForURL(/\/timetable\/editor$/);

  await page.goto(`${launcher.baseUrl}/timetable/export?type=dorvas`);
  await page.getByRole("button", { name: "Órarendfájl mentése…" }).click();
  await page.waitForURL(/\/timetable\/export\?type=dorvas&success=1$/);
  await page.locator('[data-export-outcome="success"]').waitFor();
  assert.equal(await page.locator("[data-export-logs] tbody tr").count(), 1);
  await snapshot(page, SHOT, "export-archive");

  await page.goto(`${launcher.baseUrl}/timetable/export`);
  await page.locator('input[name="export_validity_start"]').waitFor();
  assert.match(await page.locator("[data-export-critical]").textContent(), /^\d+$/);
  await snapshot(page, SHOT, "export-kreta");
});
