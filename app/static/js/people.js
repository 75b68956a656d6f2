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

// The optional columns the user has shown; the rows that arrive later are given the same choice.
const shownColumns = storedColumns();

// Optional columns: the header cell names the field; the body cells are found by the header's position.
function showColumn(field, visible, rows) {
  const table = document.querySelector(".people-table");
  if (!table) return;
  const header = table.querySelector(`thead th[data-field="${CSS.escape(field)}"]`);
  if (!header) return;
  const index = header.cellIndex;
  header.hidden = !visible;
  for (const row of rows ?? table.querySelectorAll("tbody tr[data-id]")) {
    const cell = row.cells[index];
    if (cell) cell.hidden = !visible;
  }
}

// The rows after the first screen come as one block of row markup (data-people-rows). It goes into the
// table in one step, after the page has been shown: the table's columns have set widths, so the browser
// lays the long table out once, where putting it in piece by piece laid all of it out again every time.
function fillLaterRows() {
  const table = document.querySelector(".people-table");
  if (!table) return;
  const block = document.querySelector("script[data-people-rows]");
  if (block) {
    const body = document.createElement("tbody");
    body.innerHTML = block.textContent;
    block.remove();
    for (const field of shownColumns) showColumn(field, true, body.rows);
    table.append(body);
  }
  table.dataset.rowsComplete = "";
}

function setUpColumns() {
  const shown = shownColumns;
  for (const toggle of document.querySelectorAll("[data-column-toggle]")) {
    const field = toggle.dataset.columnToggle;
    toggle.checked = shown.has(field);
    // The page comes with the optional columns hidden: only a stored choice needs the rows touched (a
    // hidden flag written on every cell of a long list costs more than the rest of the page's script).
    if (toggle.checked) showColumn(field, true);
    toggle.addEventListener("change", () => {
      if (toggle.checked) shown.add(field);
      else shown.delete(field);
      saveColumns(shown);
      showColumn(field, toggle.checked);
    });
  }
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

// Deletion from the list: a form is posted like the detail page's, after the user confirmed it.
async function deletePerson(table, row) {
  const confirmed = await window.DorvasConfirm?.ask({
    title: table.dataset.deleteTitle,
    text: `Biztosan törli: ${row.dataset.name}? A hozzá tartozó kapcsolatok és ellenőrzési tételek is törlődnek; a törlés nem vonható vissza.`,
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
    if (!row) return;
    if (event.target.closest("[data-person-modal]")) {
      openQuickView(dialog, `${table.dataset.listPath}/${row.dataset.id}/modal`);
    } else if (event.target.closest("[data-person-delete]")) {
      deletePerson(table, row);
    }
  });
}

setUpColumns();
setUpStatusButtons(document);
setUpRows();
// After the load, so that the page is shown and usable before the later rows are built.
const fillSoon = () => setTimeout(fillLaterRows, 0);
if (document.readyState === "complete") fillSoon();
else window.addEventListener("load", fillSoon, { once: true });
