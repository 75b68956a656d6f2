// The two outside checkers run over a page the browser shows: axe-core on the live page (what a keyboard
// or screen-reader user meets, after the page's scripts have drawn it) and html-validate on the markup the
// server sent. Both hand back their findings as plain lines, "<page>: <rule> <selector> <message>", so a
// failing test lists every finding at once and says where each one is.

import { createRequire } from "node:module";
import { HtmlValidate } from "html-validate";

const require = createRequire(import.meta.url);
const AXE_SCRIPT = require.resolve("axe-core/axe.min.js");

// axe-core's "incomplete" answers (a contrast over a background image, say) are not findings: only what it
// is sure of fails a test. Rules are axe's default set: the WCAG A and AA rules and its best practices.
async function runAxe(page) {
  const present = await page.evaluate(() => typeof window.axe === "object");
  if (!present) await page.addScriptTag({ path: AXE_SCRIPT });
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((violation) => ({
      rule: violation.id,
      help: violation.help,
      targets: violation.nodes.map((node) => ({ selector: node.target.join(" "), summary: node.failureSummary })),
    }));
  });
}

// The accessibility findings of the page now shown, one line per element; `label` names the page.
export async function accessibilityFindings(page, label) {
  const lines = [];
  for (const violation of await runAxe(page)) {
    for (const target of violation.targets) {
      const why = (target.summary || violation.help).replace(/\s+/g, " ").trim();
      lines.push(`${label}: ${violation.rule} ${target.selector} — ${why}`);
    }
  }
  return lines;
}

const validator = new HtmlValidate({ extends: ["html-validate:standard"] });

// The markup findings of `html` (a page as the server sent it), one line per finding with its line number.
export async function markupFindings(html, label) {
  const report = await validator.validateString(html);
  return report.results.flatMap((result) =>
    result.messages.map(
      (message) => `${label}: ${message.ruleId} ${message.selector ?? "(document)"} line ${message.line} — ${message.message}`,
    ),
  );
}

// Both checkers over the page at `address` (relative to `baseUrl`), reached by a page load; returns the
// findings of both (an empty list when the page passes). `ready(page)`, called before the load, gives a
// promise of whatever the page's scripts must have drawn before axe looks at it.
export async function pageFindings(page, baseUrl, address, { label = address, ready } = {}) {
  const drawn = ready ? ready(page) : null;
  const answer = await page.goto(`${baseUrl}${address}`);
  if (answer.status() !== 200) return [`${label}: answered ${answer.status()}`];
  const markup = await markupFindings(await answer.text(), label);
  await drawn;
  return [...markup, ...(await accessibilityFindings(page, label))];
}
