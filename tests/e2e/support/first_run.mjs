// The steps of a first run that more than one browser walk takes: the institution form of the wizard, a
// registry import through the wizard's upload and preview, the login, and the whole first run in one go
// for walks that start from a set-up installation.

import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { writeEmployeeExport, writeLargeStudentExport, writeStudentExport } from "./kir_exports.mjs";

export const PASSWORD = "Tanev2026";
export const SCHOOL_YEAR = "2026/2027";

export function pathOf(page) {
  const url = new URL(page.url());
  return url.pathname + url.search;
}

// The school of every walk: one site (001, the headquarters).
const INSTITUTION = {
  type: "Gimnázium",
  name: "Próba Gimnázium",
  om: "123456",
  postalCode: "1011",
  city: "Budapest",
  address: "Fő utca 1.",
  siteCode: "001",
  siteShortName: "Székhely",
};

// Fills the institution step with that school; more site rows are the caller's business.
export async function fillInstitution(page) {
  const form = page.locator("#institution-form");
  await form.getByLabel("Intézménytípus").selectOption(INSTITUTION.type);
  await form.getByLabel("Intézmény neve").fill(INSTITUTION.name);
  await form.getByLabel("OM-azonosító").fill(INSTITUTION.om);
  await form.getByLabel("Tanév").fill(SCHOOL_YEAR);
  await form.getByLabel("Irányítószám").fill(INSTITUTION.postalCode);
  await form.getByLabel("Település").fill(INSTITUTION.city);
  await form.getByLabel("Cím", { exact: true }).fill(INSTITUTION.address);
  await form.getByLabel("Feladatellátásihely-azonosító").nth(0).fill(INSTITUTION.siteCode);
  await form.getByLabel("Rövid név").nth(0).fill(INSTITUTION.siteShortName);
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

// A whole first run without detours for walks that start from a set-up installation, which the wizard's
// own walk (first_run.test.mjs) has shown in the browser: the same form posts of the wizard, step by step
// (privacy, institution with its headquarters, password, both registry uploads and imports, completion),
// sent through the page's own request context (its cookies) without drawing the wizard's pages, each
// followed to the step it must land on; then the login in the browser. Ends on the dashboard. The exports
// are written into `folder`, which the caller keeps for later re-imports; with `students`, the student
// export is a generated one of that many students.
export async function completeFirstRun(page, baseUrl, folder, { students } = {}) {
  const exports = {
    student: students ? writeLargeStudentExport(folder, students) : writeStudentExport(folder),
    employee: writeEmployeeExport(folder),
  };
  const startup = await wizardRequest(page, "get", `${baseUrl}/startup`, /\/startup$/);
  const continueTo = /data-continue-to="([^"]+)"/.exec(await startup.text())?.[1];
  assert.ok(continueTo, "the start-up page should name the address it hands over to");
  await wizardRequest(page, "get", new URL(continueTo, baseUrl).href, /\/setup\?step=2$/);
  await wizardRequest(page, "post", `${baseUrl}/setup/privacy`, /\/setup\?step=2$/);
  await wizardRequest(page, "post", `${baseUrl}/setup/institution`, /\/setup\?step=3$/, {
    form: {
      institution_type: INSTITUTION.type,
      institution_name: INSTITUTION.name,
      om_identifier: INSTITUTION.om,
      school_year: SCHOOL_YEAR,
      site_headquarters: "0",
      site_code: INSTITUTION.siteCode,
      site_short_name: INSTITUTION.siteShortName,
      postal_code: INSTITUTION.postalCode,
      city: INSTITUTION.city,
      address: INSTITUTION.address,
      county: "",
      phone: "",
      email: "",
      website: "",
    },
  });
  await wizardRequest(page, "post", `${baseUrl}/setup/password`, /\/setup\?step=4$/, {
    form: { password: PASSWORD, confirmation: PASSWORD },
  });
  for (const { key, step, workbook } of [
    { key: "student", step: 4, workbook: exports.student },
    { key: "employee", step: 5, workbook: exports.employee },
  ]) {
    const buffer = readFileSync(workbook.file);
    const file = { name: path.basename(workbook.file), mimeType: XLSX_TYPE, buffer };
    const previewed = new RegExp(`/setup\\?step=${step}&preview=${key}$`);
    const preview = await wizardRequest(page, "post", `${baseUrl}/uploads/${key}`, previewed, {
      multipart: { return_to: "setup", file },
    });
    const shown = (await preview.text()).includes(workbook.firstName);
    assert.ok(shown, `the ${key} preview should show ${workbook.firstName}`);
    const next = new RegExp(`/setup\\?step=${step + 1}$`);
    await wizardRequest(page, "post", `${baseUrl}/imports/${key}/import`, next, {
      form: { return_to: "setup" },
    });
  }
  await wizardRequest(page, "post", `${baseUrl}/setup/enter`, /\/login$/);
  await page.goto(`${baseUrl}/login`);
  await logIn(page);
  return exports;
}

const XLSX_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// One request of the wizard, its redirects followed as the browser follows them; the answer must be a page
// at `lands` (the step the wizard goes on to), not an error or a step shown again with a refusal.
async function wizardRequest(page, method, url, lands, body = {}) {
  const origin = new URL(url).origin;
  const answer = await page.request[method](url, { ...body, headers: { Origin: origin } });
  const landed = new URL(answer.url());
  const where = landed.pathname + landed.search;
  const asked = `${method.toUpperCase()} ${url}`;
  assert.equal(answer.status(), 200, `${asked} answered ${answer.status()} at ${where}`);
  assert.match(where, lands, `${asked} should land on ${lands}`);
  return answer;
}

export function exportsFolder() {
  const folder = mkdtempSync(path.join(tmpdir(), "dorvas-e2e-exports-"));
  return { folder, remove: () => rmSync(folder, { recursive: true, force: true }) };
}
