// The style sheets and scripts are kept by the browser: a page loaded a second time fetches none of them
// from the server (their module imports included), and another page only its own, on a small finished
// school. The browser's resource timing tells a file from its cache (no bytes transferred) from one it
// fetched or asked for again (a 304 transfers its header).

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { openBrowser } from "./support/browser.mjs";
import { logIn } from "./support/first_run.mjs";
import { startLauncher } from "./support/launcher.mjs";
import { ROUTES, answerOf } from "./support/timetable.mjs";

let launcher;
let session;

before(async () => {
  launcher = await startLauncher({ school: { size: "small" } });
  session = await openBrowser();
  session.page.setDefaultTimeout(60_000);
  await session.page.goto(`${launcher.baseUrl}/login`);
  await logIn(session.page, launcher.school.password);
  session.page.setDefaultTimeout(10_000);
});

after(async () => {
  await session?.browser.close();
  const stopped = await launcher?.stop();
  assert.equal(stopped?.code, 0, `the launcher should stop cleanly:\n${launcher?.output()}`);
});

// The page's static files once its board has started (its module imports loaded): each path with the bytes
// the browser transferred for it.
async function staticFilesOf(page, address) {
  const started = answerOf(page, ROUTES.history, "GET");
  await page.goto(`${launcher.baseUrl}${address}`);
  await started;
  return page.evaluate(() =>
    performance
      .getEntriesByType("resource")
      .filter((entry) => new URL(entry.name).pathname.startsWith("/static/"))
      .map((entry) => ({ path: new URL(entry.name).pathname, transferred: entry.transferSize })),
  );
}

test("a second page load fetches no style sheet or script", async () => {
  const { page } = session;
  const first = await staticFilesOf(page, "/timetable/overview?range=week");
  // Each sheet, script and module the page names was loaded (the overviews name fewer sheets than the
  // other pages).
  const named = await page.evaluate(() =>
    [...document.querySelectorAll('link[rel="stylesheet"], link[rel="modulepreload"], script[src]')].map((node) => new URL(node.href || node.src).pathname),
  );
  assert.ok(named.length >= 20, `the overview's sheets, scripts and modules: ${named.length}`);
  for (const path of named) assert.ok(first.some((file) => file.path === path), `${path} is among the loaded files`);
  for (const file of first) assert.match(file.path, /^\/static\/v-[0-9a-f]{16}\//, file.path);
  assert.ok(first.some((file) => file.path.endsWith("/js/timetable/board.js")), "a module's import is among them");

  const again = await staticFilesOf(page, "/timetable/overview?range=week");
  assert.ok(again.length >= first.length);
  assert.deepEqual(again.filter((file) => file.transferred > 0), [], "the week overview again");

  // Another page fetches only the scripts it has of its own, and nothing the second time.
  const editor = await staticFilesOf(page, "/timetable/editor");
  const own = editor.filter((file) => file.transferred > 0).map((file) => file.path.replace(/^\/static\/v-[0-9a-f]+/, ""));
  assert.deepEqual(own.sort(), ["/js/timetable/editor.js", "/js/timetable/room_for_target.js"]);
  const editorAgain = await staticFilesOf(page, "/timetable/editor");
  assert.ok(editorAgain.length >= 25);
  assert.deepEqual(editorAgain.filter((file) => file.transferred > 0), [], "the editor again");
  assert.deepEqual(session.problems.splice(0), [], "the pages should run without script errors");
});
