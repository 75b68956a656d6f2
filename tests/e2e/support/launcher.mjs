// Starts the built desktop_launcher in browser mode (no display) against a fresh application folder and
// hands back the address it prints; stops it with SIGTERM, as Ctrl+C would.

import { spawn } from "node:child_process";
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

// { baseUrl, appData, output(), stop() }. The folder is removed by stop().
export async function startLauncher() {
  const appData = mkdtempSync(path.join(tmpdir(), "dorvas-e2e-"));
  const env = { ...process.env, LOCALAPPDATA: appData };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(launcherPath(), [], { env, stdio: ["ignore", "pipe", "pipe"] });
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
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      const { code, signal } = await exited;
      rmSync(appData, { recursive: true, force: true });
      return { code, signal };
    },
  };
}
