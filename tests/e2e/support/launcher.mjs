// Starts the built desktop_launcher in browser mode (no display) against a fresh application folder and
// hands back the address it prints; stops it with SIGTERM, as Ctrl+C would. The folder is empty (the first
// run's wizard follows), or with `school` written by the built write_app_folder as a finished installation:
// the school year 2026/2027 set up, the password of first_run.mjs and an active timetable project.

import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const ADDRESS_LINE = /böngészős módban fut: (http:\/\/127\.0\.0\.1:\d+)\/startup/;
const START_TIMEOUT_MS = 45_000;

export function launcherPath() {
  const given = process.env.DORVAS_LAUNCHER;
  if (!given) throw new Error("DORVAS_LAUNCHER must name the built desktop_launcher (scripts/test sets it)");
  return given;
}

export function appFolderCommandPath() {
  const given = process.env.DORVAS_WRITE_APP_FOLDER;
  if (!given) throw new Error("DORVAS_WRITE_APP_FOLDER must name the built write_app_folder (scripts/test sets it)");
  return given;
}

// Writes the finished installation into `appData`; `size` "small", "medium" or "full" (about 1,500 cards,
// the default), `workbooks` a folder for the school's master-data and subject-distribution workbooks,
// `lockPlacedCard` locks one placed card of a class, `project: false` leaves the year without any timetable
// project (the workbooks are still written). Returns the command's report (project_id, card_ids,
// class_target_ids, locked_card, workbooks, ...).
function writeAppFolder(appData, { size = "full", workbooks, lockPlacedCard = false, project = true } = {}) {
  const args = [appData, "--size", size];
  if (workbooks) args.push("--workbooks", workbooks);
  if (lockPlacedCard) args.push("--lock-placed-card");
  if (!project) args.push("--no-project");
  const out = execFileSync(appFolderCommandPath(), args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  return JSON.parse(out);
}

// { baseUrl, appData, school, output(), stop() }; `school` is the report of the written folder (null
// without the option). The folder is removed by stop().
export async function startLauncher({ school } = {}) {
  const appData = mkdtempSync(path.join(tmpdir(), "dorvas-e2e-"));
  let written = null;
  try {
    if (school) written = writeAppFolder(appData, school === true ? {} : school);
  } catch (error) {
    rmSync(appData, { recursive: true, force: true });
    throw new Error(`write_app_folder failed: ${error.message}\n${error.stderr ?? ""}`);
  }
  const env = { ...process.env, LOCALAPPDATA: appData };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  // Should this process end without stop() (a killed run), the kernel kills the launcher with it rather than
  // leave a server running on its own: setpriv asks for that and then becomes the launcher.
  const child = spawn("setpriv", ["--pdeathsig", "KILL", "--", launcherPath()], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));

  const baseUrl = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address within ${START_TIMEOUT_MS} ms:\n${output}`)),
                             START_TIMEOUT_MS);
    const onData = (chunk) => {
      output += chunk.toString("utf8");
      const found = ADDRESS_LINE.exec(output);
      if (found) {
        clearTimeout(timer);
        resolve(found[1]);
      }
    };
    child.stdout.on("data", onData);
    child.stderr.on("data", onData);
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`launcher ended before serving (code ${code}, signal ${signal}):\n${output}`));
    });
  });

  return {
    baseUrl,
    appData,
    school: written,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      const { code, signal } = await exited;
      rmSync(appData, { recursive: true, force: true });
      return { code, signal };
    },
  };
}
