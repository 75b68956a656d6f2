// The first run of a new installation in a real browser: the start-up page hands over to the start page,
// which sends a new installation into the setup wizard; its privacy notice, institution step (a refused
// attempt that keeps what was typed, added and removed site rows), password step (a refused password,
// then the real one), the two registry imports with their previews, the summary and completion; then the
// login with the new password and the dashboard. Screenshots of every stage are kept as artefacts.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { openBrowser, reportLoads, snapshot } from "./support/browser.mjs";
import { PASSWORD, exportsFolder, fillInstitution, importInWizard, logIn, pathOf } from "./support/first_run.mjs";
import { writeEmployeeExport, writeStudentExport } from "./support/kir_exports.mjs";
import { startLauncher } from "./support/launcher.mjs";

let launcher;
let session;

before(async () => {
  launcher = await startLauncher();
  session = await openBrowser();
});

after(async () => {
  if (session) reportLoads("first run", session.loads);
  await session?.browser.close();
  const stopped = await launcher?.stop();
  assert.equal(stopped?.code, 0, `the launcher should stop cleanly on SIGTERM:\n${launcher?.output()}`);
});

test("a new installation goes from the start-up page through the wizard and the login to the dashboard", async () => {
  const { page, problems } = session;
  const shot = (name) => snapshot(page, "first-run", name);

  // The splash hands over to the start page after a short pause, and a screenshot taken while that
  // navigation commits never completes; so it is photographed once without its hand-over address, then
  // loaded as served and followed.
  const startup = `${launcher.baseUrl}/startup`;
  await page.route(startup, async (route) => {
    const served = await route.fetch();
    const body = (await served.text()).replace(/ data-continue-to="[^"]*"/, "");
    await route.fulfill({ response: served, body });
  });
  await page.goto(startup);
  assert.equal(await page.locator("#startup-message").textContent(), "Helyi adatbázis előkészítése…");
  await shot("01-startup");
  await page.unroute(startup);
  await page.goto(startup);
  // The start-up page hands over to the start page, which routes a new installation into the wizard.
  await page.waitForURL(/\/setup\?step=2$/);

  // Privacy notice first, then the institution form.
  await assert.doesNotReject(page.getByRole("heading", { name: "Adatkezelési tájékoztató" }).waitFor());
  const stepper = page.getByRole("list").filter({ hasText: "Intézmény és helyek" });
  assert.equal(await stepper.locator("li").count(), 5);
  await shot("02-privacy");
  await page.getByRole("button", { name: "Elolvastam, elfogadom" }).click();
  await page.waitForURL(/\/setup\?step=2$/);

  const form = await fillInstitution(page);
  const codes = form.getByLabel("Feladatellátásihely-azonosító");
  await page.getByRole("button", { name: "+ Újabb hely" }).click();
  assert.equal(await codes.count(), 2);
  // The same code in other letters is refused and nothing is kept.
  await codes.nth(1).fill("ABC");
  await codes.nth(0).fill("abc");
  await shot("03-institution-form");
  await page.getByRole("button", { name: "Mentés és tovább" }).click();
  await page.waitForURL(/institution_error=site_code_duplicate/);
  await assert.doesNotReject(
    page.getByText("Ez a feladatellátásihely-azonosító már szerepel a listában.").waitFor(),
  );
  await shot("04-institution-refused");
  // What was typed comes back, so only the fault needs fixing.
  assert.equal(await form.getByLabel("Intézmény neve").inputValue(), "Próba Gimnázium");
  assert.equal(await codes.count(), 2);
  assert.equal(await codes.nth(1).inputValue(), "ABC");

  await codes.nth(0).fill("001");
  await codes.nth(1).fill("002");
  // A third row added by mistake is removed again before saving.
  await page.getByRole("button", { name: "+ Újabb hely" }).click();
  assert.equal(await codes.count(), 3);
  await page.getByRole("button", { name: "Törlés" }).nth(2).click();
  assert.equal(await codes.count(), 2);
  await form.getByLabel("Székhely", { exact: true }).nth(0).check();
  await page.getByRole("button", { name: "Mentés és tovább" }).click();
  await page.waitForURL(/\/setup\?step=3$/);

  // Password: a weak one is refused with the rule, then the real one opens the import steps.
  await page.locator("#password").fill("abcdefgh");
  await page.locator("#confirmation").fill("abcdefgh");
  await page.getByRole("button", { name: "Jelszó beállítása" }).click();
  await page.waitForURL(/password_error=/);
  await assert.doesNotReject(page.getByText("A jelszónak legalább egy nagybetűt kell tartalmaznia.").waitFor());
  await page.locator("#password").fill(PASSWORD);
  await page.locator("#confirmation").fill(PASSWORD);
  await shot("05-password");
  await page.getByRole("button", { name: "Jelszó beállítása" }).click();
  await page.waitForURL(/\/setup\?step=4$/);
  await assert.doesNotReject(page.getByRole("heading", { name: "KIR tanulói export" }).waitFor());
  await shot("06-student-import");

  // The two registry exports: upload, check the preview, import.
  const { folder, remove } = exportsFolder();
  const imports = [
    { step: 4, key: "student", next: 5, export: writeStudentExport(folder), shot: "07-student-preview" },
    { step: 5, key: "employee", next: 6, export: writeEmployeeExport(folder), shot: "08-employee-preview" },
  ];
  for (const item of imports) await importInWizard(page, item, () => shot(item.shot));
  remove();

  // The summary counts what was imported; completing it asks for the new password.
  const tiles = page.locator(".stat");
  assert.equal(await tiles.filter({ hasText: "Tanulók" }).locator(".stat-value").innerText(), "3");
  assert.equal(await tiles.filter({ hasText: "Alkalmazottak" }).locator(".stat-value").innerText(), "2");
  await shot("09-summary");
  await page.getByRole("button", { name: "Beállítás lezárása" }).click();
  await page.waitForURL(/\/login$/);
  await shot("10-login");
  await logIn(page, PASSWORD);
  await shot("11-dashboard");

  assert.deepEqual(problems, [], "the pages should run without script errors");
  assert.match(pathOf(page), /^\/dashboard$/);
});
