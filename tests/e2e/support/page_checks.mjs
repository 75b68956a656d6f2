// The two outside checkers run over a page the browser shows: axe-core on the live page (what a keyboard
// or screen-reader user meets, after the page's scripts have drawn it) and html-validate on the markup the
// server sent. Both hand back their findings as plain lines, "<page>: <rule> <selector> <message>", so a
// failing test lists every finding at once and says where each one is.

import { createRequire } from "node:module";
import { HtmlValidate, Rule, metadataHelper } from "html-validate";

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

// html-validate's 9 series is the last that runs on Debian 12's node (18). Later series check one more
// thing in their standard set, which is added here as they have it: a label's `for` must name a control
// that a label can name.
class ValidFor extends Rule {
  documentation() {
    return { description: "The `<label>` `for` attribute must reference a labelable form control." };
  }

  setup() {
    this.on("dom:ready", ({ document }) => {
      for (const label of document.querySelectorAll("label[for]")) {
        const attr = label.getAttribute("for");
        if (!attr || attr.isDynamic || !attr.value) continue;
        const target = document.querySelectorAll("[id]").find((node) => node.id === attr.value);
        if (!target?.meta || target.meta.labelable) continue;
        this.report({
          node: label,
          message: '<label> "for" attribute must reference a labelable form control',
          location: attr.valueLocation,
        });
      }
    });
  }
}

// The 9 series also predates two rules of the HTML standard that the pages follow, which later series know
// and are taught here as they state them: hidden="until-found" (the overview's later cells, which
// find-in-page opens), and `blocking` on a link rel="expect" (a page drawn once its first rows are in).
const validator = new HtmlValidate({
  extends: ["html-validate:standard"],
  plugins: [{ name: "dorvas-page-checks", rules: { "valid-for": ValidFor } }],
  rules: { "valid-for": "error" },
  elements: [
    "html5",
    {
      "*": { attributes: { hidden: { boolean: false, omit: true, enum: ["hidden", "until-found"] } } },
      link: {
        attributes: {
          blocking: {
            allowed: metadataHelper.allowedIfAttributeHasValue("rel", ["expect", "stylesheet"]),
            list: true,
            enum: ["render"],
          },
        },
      },
    },
  ],
});

// Its parser also takes a table cell or row whose end tag is left out, as the standard allows and the
// people lists do (a cell ends where the next one or its row ends, a row where the next one or its table
// section ends), for an element never closed. So those end tags are written out before the check, where the
// standard implies them and nowhere else: what is left open inside a cell is still reported, and the line
// numbers of the findings stay those of the page (no line break is added).
const TAG = /<!--[\s\S]*?-->|<(\/?)([a-zA-Z][a-zA-Z0-9-]*)(?:[^>"']|"[^"]*"|'[^']*')*>/g;
const RAW_TEXT = new Set(["script", "style", "textarea", "title"]);
const TABLE_SECTIONS = new Set(["thead", "tbody", "tfoot"]);

function withTableEndTags(html) {
  const lower = html.toLowerCase();
  const tables = []; // per open table, innermost last: the row and the cell ("td", "th") left open
  const closeCell = (table) => {
    const end = table.cell ? `</${table.cell}>` : "";
    table.cell = null;
    return end;
  };
  const closeRow = (table) => {
    const end = closeCell(table) + (table.row ? "</tr>" : "");
    table.row = false;
    return end;
  };
  let out = "";
  let copied = 0;
  TAG.lastIndex = 0;
  for (let match; (match = TAG.exec(html)); ) {
    if (!match[2]) continue; // a comment
    const closing = match[1] === "/";
    const name = match[2].toLowerCase();
    if (!closing && RAW_TEXT.has(name)) {
      const end = lower.indexOf(`</${name}`, TAG.lastIndex);
      TAG.lastIndex = end < 0 ? html.length : end;
      continue;
    }
    const table = tables[tables.length - 1];
    let implied = "";
    if (name === "table") {
      if (!closing) tables.push({ row: false, cell: null });
      else if (table) implied = closeRow(tables.pop());
    } else if (table && (name === "td" || name === "th")) {
      if (closing) table.cell = null;
      else {
        implied = closeCell(table);
        table.cell = name;
      }
    } else if (table && name === "tr") {
      implied = closing ? closeCell(table) : closeRow(table);
      table.row = !closing;
    } else if (table && TABLE_SECTIONS.has(name)) {
      implied = closeRow(table);
    }
    if (implied) {
      out += html.slice(copied, match.index) + implied;
      copied = match.index;
    }
  }
  return out + html.slice(copied);
}

// The markup findings of `html` (a page as the server sent it), one line per finding with its line number.
export async function markupFindings(html, label) {
  const report = await validator.validateString(withTableEndTags(html));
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
