// The steps of a first run that more than one browser walk takes: the institution form of the wizard, a
// registry import through the wizard's upload and preview, the login, and the whole first run in one go
// for walks that start from a set-up installation.

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { writeEmployeeExport, writeLargeStudentExport, writeStudentExport } from "./kir_exports.mjs";

export const PASSWORD = "Tanev2026";
export const SCHOOL_YEAR = "2026/2027";

export function pathOf(page) {
  const url = new URL(page.url());
  return url.pathname + url.search;
}

// Fills the institution step with a school of one site (001, the headquarters); more site rows are the
// caller's business.
export async function fillInstitution(page) {
  const form = page.locator("#institution-form");
  await form.getByLabel("Intézménytípus").selectOption("Gimnázium");
  await form.getByLabel("Intézmény neve").fill("Próba Gimnázium");
  await form.getByLabel("OM-azonosító").fill("123456");
  await form.getByLabel("Tanév").fill(SCHOOL_YEAR);
  await form.getByLabel("Irányítószám").fill("1011");
  await form.getByLabel("Település").fill("Budapest");
  await form.getByLabel("Cím", { exact: true }).fill("Fő utca 1.");
  await form.getByLabel("Feladatellátásihely-azonosító").nth(0).fill("001");
  await form.getByLabel("Rövid név").nth(0).fill("Székhely");
  return form;
}

// One wizard import step: upload, wait for the preview showing the first person, optional screenshot,
// import, and wait for the next step.
export async function importInWizard(page, { step, key, next, export: workbook }, shot) {
  await page.locator('input[type="file"][name="file"]').setInputFiles(workbook.file);
  await page.getByRole("button", { name: "Feltöltés és előnézet" }).click();
  await page.waitForURL(new RegExp(`/setup\\?step=${step}&preview=${key}$`));
  await page.getByRole("cell", { name: workbook.firstName }).waitFor();
  if (shot) await shot();
  await page.getByRole("button", { name: "Import indítása" }).click();
  await page.waitForURL(new RegExp(`/setup\\?step=${next}$`));
}

export async function logIn(page, password = PASSWORD) {
  await page.locator("#password").fill(password);
  await page.getByRole("button", { name: "Belépés" }).click();
  await page.waitForURL(/\/dashboard$/);
}

// A whole first run without detours: wizard, both registry imports, completion, login. Ends on the
// dashboard. The exports are written into `folder`, which the caller keeps for later re-imports; with
// `students`, the student export is a generated one of that many students.
export async function completeFirstRun(page, baseUrl, folder, { students } = {}) {
  await page.goto(`${baseUrl}/startup`);
  await page.waitForURL(/\/setup\?step=2$/);
  await page.getByRole("button", { name: "Elolvastam, elfogadom" }).click();
  await page.waitForURL(/\/setup\?step=2$/);
  const form = await fillInstitution(page);
  await form.getByLabel("Székhely", { exact: true }).nth(0).check();
  await page.getByRole("button", { name: "Mentés és tovább" }).click();
  await page.waitForURL(/\/setup\?step=3$/);
  await page.locator("#password").fill(PASSWORD);
  await page.locator("#confirmation").fill(PASSWORD);
  await page.getByRole("button", { name: "Jelszó beállítása" }).click();
  await page.waitForURL(/\/setup\?step=4$/);
  const exports = {
    student: students ? writeLargeStudentExport(folder, students) : writeStudentExport(folder),
    employee: writeEmployeeExport(folder),
  };
  await importInWizard(page, { step: 4, key: "student", next: 5, export: exports.student });
  await importInWizard(page, { step: 5, key: "employee", next: 6, export: exports.employee });
  await page.getByRole("button", { name: "Beállítás lezárása" }).click();
  await page.waitForURL(/\/login$/);
  await logIn(page);
  return exports;
}

export function exportsFolder() {
  const folder = mkdtempSync(path.join(tmpdir(), "dorvas-e2e-exports-"));
  return { folder, remove: () => rmSync(folder, { recursive: true, force: true }) };
}
