// The people pages: the optional list columns, the quick-view dialog, the deletion from the list (asked
// through the shared confirmation dialog) and the finding status buttons of a person (POST .../status
// answers JSON).

import { postForm, showNotice } from "./json_post.js";

const COLUMN_STORE_KEY = "dorvas.people.columns";

function storedColumns() {
  try {
    return new Set(JSON.parse(window.localStorage.getItem(COLUMN_STORE_KEY) || "[]"));
  } catch {
    return new Set();
  }
}

function saveColumns(columns) {
  try {
    window.localStorage.setItem(COLUMN_STORE_KEY, JSON.stringify([...columns]));
  } catch {
    // storage unavailable: the choice lasts for this page only
  }
}

// The optional columns the user has shown.
const shownColumns = storedColumns();

// The columns of every row, as the page's head style element (data-people-columns) gives them: the tracks of
// the shown columns, each as wide as its --u-<key> of people.css. The same text as the server writes for
// the columns shown by default (people_list_style in people_list_rows.h), here worked out from the headings.
function columnStyle(table) {
  const headings = [...table.tHead.rows[0].cells];
  const keys = headings.filter((cell) => !cell.hidden).map((cell) => cell.dataset.field ?? cell.dataset.column);
  const units = keys.map((key) => `var(--u-${key}, 7.5)`).join(" + ");
  const tracks = keys.map((key) => `calc(var(--u-${key}, 7.5) * var(--people-unit))`).join(" ");
  return `.people-table { --people-units: calc(${units}); --people-tracks: ${tracks}; }`;
}

function setColumnStyle(table) {
  let element = document.querySelector("style[data-people-columns]");
  if (!element) {
    element = document.createElement("style");
    element.dataset.peopleColumns = "";
    document.head.append(element);
  }
  element.textContent = columnStyle(table);
}

// The rows carry the cells of the shown columns only. The texts of the optional columns come in an inert
// block (data-people-optional): for each column its distinct texts and, per row in the page's order, the
// place of its text among them (all rows hold the first text when "rows" is left out). Read when a column
// is first shown.
let optionalTexts;
function optionalColumnText(field) {
  if (optionalTexts === undefined) {
    const block = document.querySelector("script[data-people-optional]");
    try {
      optionalTexts = block ? JSON.parse(block.textContent) : {};
    } catch {
      optionalTexts = {};
    }
  }
  const column = optionalTexts[field];
  const texts = column?.texts ?? [];
  const places = column?.rows;
  return (index) => texts[places ? places[index] : 0] ?? "";
}

// Where the cells of the column headed by `header` stand in a row: after those of the shown columns before it.
function cellPlace(table, header) {
  let place = 0;
  for (const cell of table.tHead.rows[0].cells) {
    if (cell === header) return place;
    if (!cell.hidden) place++;
  }
  return place;
}

// The cells of the column headed by `header` put into `rows`, the first of them the list's row `first`.
function addColumnCells(table, header, rows, first) {
  const place = cellPlace(table, header);
  const text = optionalColumnText(header.dataset.field);
  for (let i = 0; i < rows.length; i++) rows[i].insertCell(place).textContent = text(first + i);
}

// The rows in the table (the first screen until the later rows are put in, then all of them).
const tableRows = (table) => table.querySelectorAll("tbody > tr[data-id]");

// Shows or hides an optional column in its heading and the rows in the table; the rows still in the template
// get the cells of the shown columns as they are put in (fillLaterRows).
function showColumn(table, field, visible) {
  const header = table.querySelector(`thead th[data-field="${CSS.escape(field)}"]`);
  if (!header || header.hidden !== visible) return;
  if (visible) {
    header.hidden = false;
    addColumnCells(table, header, tableRows(table), 0);
  } else {
    const place = cellPlace(table, header);
    for (const row of tableRows(table)) row.cells[place]?.remove();
    header.hidden = true;
  }
}

// The rows after the first screen come as bodies of rows in an inert template (data-people-rows), moved into
// the table in one step after the page has been shown, with the cells of the optional columns shown by then.
// Each body counts as tall as its rows (at the first screen's row height) until it is first drawn, so the
// scroll bar is right from the start.
function fillLaterRows() {
  const table = document.querySelector(".people-table");
  if (!table) return;
  const template = document.querySelector("template[data-people-rows]");
  if (template) {
    const first = table.tBodies[0];
    const rowHeight = first && first.rows.length ? first.offsetHeight / first.rows.length : 0;
    const bodies = template.content;
    const toggled = new Set([...document.querySelectorAll("[data-column-toggle]")].map((toggle) => toggle.dataset.columnToggle));
    const optional = [...table.tHead.rows[0].cells].filter((cell) => !cell.hidden && toggled.has(cell.dataset.field));
    if (optional.length) {
      const rows = bodies.querySelectorAll("tr[data-id]");
      const before = tableRows(table).length;
      for (const header of optional) addColumnCells(table, header, rows, before);
    }
    if (rowHeight) {
      for (const body of bodies.children)
        body.style.setProperty("--people-group-height", `${Math.round(rowHeight * body.rows.length)}px`);
    }
    table.append(bodies);
    template.remove();
  }
  table.dataset.rowsComplete = "";
}

function setUpColumns() {
  const table = document.querySelector(".people-table");
  if (!table) return;
  const shown = shownColumns;
  const toggles = [...document.querySelectorAll("[data-column-toggle]")];
  for (const toggle of toggles) {
    const field = toggle.dataset.columnToggle;
    toggle.checked = shown.has(field);
    toggle.addEventListener("change", () => {
      if (toggle.checked) shown.add(field);
      else shown.delete(field);
      saveColumns(shown);
      showColumn(table, field, toggle.checked);
      setColumnStyle(table);
    });
  }
  // The page comes with the optional columns hidden: only a stored choice changes the columns.
  const stored = toggles.filter((toggle) => toggle.checked);
  for (const toggle of stored) showColumn(table, toggle.dataset.columnToggle, true);
  if (stored.length) setColumnStyle(table);
}

async function changeStatus(button) {
  button.disabled = true;
  try {
    // The fingerprint lets the server refuse the change when the id now names another finding.
    await postForm(button.dataset.statusUrl, { status: button.dataset.status, fingerprint: button.dataset.fingerprint || "" },
                   "A státusz módosítása nem sikerült.");
  } catch (error) {
    showNotice(error.message, true);
    button.disabled = false;
    return;
  }
  const marked = button.dataset.status === "Nem hiba" ? "Nem hibának jelölve" : "Hibának jelölve";
  const item = button.closest("[data-issue]");
  if (item) {
    item.classList.add("is-done");
    button.textContent = marked;
  }
  showNotice(`Mentve: ${marked.toLowerCase()}.`);
}

function setUpStatusButtons(root) {
  for (const button of root.querySelectorAll("[data-status-url]")) {
    if (button.dataset.statusReady) continue;
    button.dataset.statusReady = "1";
    button.addEventListener("click", () => changeStatus(button));
  }
}

async function openQuickView(dialog, url) {
  const body = dialog.querySelector("[data-person-dialog-body]");
  const title = dialog.querySelector(".dialog-title");
  body.textContent = "Betöltés…";
  dialog.showModal();
  try {
    const response = await fetch(url, { headers: { Accept: "text/html" } });
    body.innerHTML = await response.text();
    const content = body.querySelector("[data-person-modal-content]");
    if (content && content.dataset.title) title.textContent = content.dataset.title;
    setUpStatusButtons(body);
  } catch {
    body.textContent = "A részletek betöltése nem sikerült.";
  }
}

// A row's person as its name link shows her. Put into a sentence, a name goes between the isolate marks
// (U+2068, U+2069), so that no character of it turns the sentence's own words around.
function personName(row) {
  return row.querySelector("td.name a")?.textContent ?? "";
}

// Deletion from the list: a form is posted like the detail page's, after the user confirmed it.
async function deletePerson(table, row) {
  const confirmed = await window.DorvasConfirm?.ask({
    title: table.dataset.deleteTitle,
    text: `Biztosan törli: \u2068${personName(row)}\u2069? A hozzá tartozó kapcsolatok és ellenőrzési tételek is törlődnek; a törlés nem vonható vissza.`,
    button: "Törlés",
  });
  if (!confirmed) return;
  const form = document.createElement("form");
  form.method = "post";
  form.action = `${table.dataset.listPath}/${row.dataset.id}/delete?return_to=${encodeURIComponent(table.dataset.returnTo)}`;
  document.body.append(form);
  form.submit();
}

function setUpRows() {
  const table = document.querySelector(".people-table");
  const dialog = document.querySelector("[data-person-dialog]");
  if (!table || !dialog) return;
  dialog.querySelector("[data-dialog-close]")?.addEventListener("click", () => dialog.close());
  dialog.addEventListener("click", (event) => {
    if (event.target === dialog) dialog.close();
  });
  table.addEventListener("click", (event) => {
    const row = event.target.closest("tr[data-id]");
    const button = event.target.closest("button");
    if (!row || !button) return;
    // A row's two buttons: the quick view, then the deletion.
    if (!button.previousElementSibling) {
      openQuickView(dialog, `${table.dataset.listPath}/${row.dataset.id}/modal`);
    } else {
      deletePerson(table, row);
    }
  });
  // A name link carries only the person's address: the list to return to is added as the link is used
  // (pointed at, focused or followed), so that the detail page leads back to this list.
  const withReturnAddress = (event) => {
    const link = event.target.closest?.("td.name a");
    if (link && !link.search) link.search = `return_to=${encodeURIComponent(table.dataset.returnTo)}`;
  };
  for (const type of ["pointerdown", "focusin", "click"]) table.addEventListener(type, withReturnAddress, true);
}

setUpColumns();
setUpStatusButtons(document);
setUpRows();
// After the load, so that the page is shown and usable before the later rows are built.
const fillSoon = () => setTimeout(fillLaterRows, 0);
if (document.readyState === "complete") fillSoon();
else window.addEventListener("load", fillSoon, { once: true });
