// Runs every *.test.mjs of this folder in one node:test run, as `node --test` would, but hands the files
// out longest first. The run keeps one file per free core busy and `node --test` takes them in name order,
// which left the timetable road, the longest file, to start when the first files ended and to finish long
// after every other one. A file missing from LONGEST_FIRST still runs, after them, in name order.
//
//   node run.mjs [file.test.mjs ...]   the named files only (in the same order rule)

import { lstatSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import path from "node:path";
import { run } from "node:test";
import { tap } from "node:test/reporters";
import { fileURLToPath } from "node:url";

// Everything the run starts (the files' processes, the launchers, chromium and playwright's profiles) keeps
// its temporary files in one folder of the run, removed when the run ends. A run that is killed cannot
// remove it, so the folder's name carries the run's process id, and a run first removes the folders of
// runs that have ended. Another process that got an ended run's id only keeps that folder until it ends.
const RUN_FOLDER = /^dorvas-e2e-run-(\d+)-[A-Za-z0-9]{6}$/;

function hasEnded(pid) {
  try {
    process.kill(pid, 0);
    return false;
  } catch (error) {
    return error.code === "ESRCH"; // EPERM: another user's process, running
  }
}

function removeEndedRunFolders(parent) {
  for (const name of readdirSync(parent)) {
    const owner = RUN_FOLDER.exec(name);
    if (!owner || Number(owner[1]) <= 0 || !hasEnded(Number(owner[1]))) continue;
    const folder = path.join(parent, name);
    // Only a real folder of this user: never follow a link out of the temporary folder.
    const info = lstatSync(folder, { throwIfNoEntry: false });
    if (!info?.isDirectory() || info.uid !== process.getuid()) continue;
    rmSync(folder, { recursive: true, force: true });
  }
}

const systemTemp = tmpdir();
removeEndedRunFolders(systemTemp);
const runFolder = mkdtempSync(path.join(systemTemp, `dorvas-e2e-run-${process.pid}-`));
process.on("exit", () => rmSync(runFolder, { recursive: true, force: true }));
// The files' processes get this environment, and what they start gets theirs.
process.env.TMPDIR = runFolder;
// The tests that import the page scripts need them loaded as ES modules (support/static_modules.mjs).
const staticModules = new URL("./support/static_modules.mjs", import.meta.url).href;
process.env.NODE_OPTIONS = [process.env.NODE_OPTIONS, `--import=${staticModules}`].filter(Boolean).join(" ");

// Each file's own time on a quiet machine decides its place: the road and the editors first, the short
// files last so they fill the cores the long ones leave.
const LONGEST_FIRST = [
  "timetable_road.test.mjs",
  "timetable_editor.test.mjs",
  "timetable_editor_paths.test.mjs",
  "page_fit.test.mjs",
  "main_road.test.mjs",
  "timetable_page_fit.test.mjs",
  "page_checks.test.mjs",
  "first_run.test.mjs",
  "timetable_checks.test.mjs",
  "student_list_fill.test.mjs",
  "timetable_transfer.test.mjs",
];

const folder = path.dirname(fileURLToPath(import.meta.url));
const named = process.argv.slice(2).map((file) => path.basename(file));
const found = readdirSync(folder).filter(
  (file) => file.endsWith(".test.mjs") && (!named.length || named.includes(file)),
);
for (const file of named) {
  if (!found.includes(file)) throw new Error(`no such test file in ${folder}: ${file}`);
}
const rank = (file) => (LONGEST_FIRST.includes(file) ? LONGEST_FIRST.indexOf(file) : LONGEST_FIRST.length);
const files = found
  .sort((a, b) => rank(a) - rank(b) || a.localeCompare(b))
  .map((file) => path.join(folder, file));

// The same number of files at once as `node --test` runs.
const stream = run({ files, concurrency: Math.max(1, availableParallelism() - 1) });
stream.on("test:fail", () => {
  process.exitCode = 1;
});
stream.compose(tap).pipe(process.stdout);
