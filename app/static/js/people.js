// The people pages: the optional list columns, the quick-view dialog, delete confirmation and the
// finding status buttons of a person (POST .../status answers JSON).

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

function showColumn(field, visible) {
  for (const cell of document.querySelectorAll(`.people-table [data-field="${CSS.escape(field)}"].col-optional`)) {
    cell.hidden = !visible;
  }
}

function setUpColumns() {
  const shown = storedColumns();
  for (const toggle of document.querySelectorAll("[data-column-toggle]")) {
    const field = toggle.dataset.columnToggle;
    toggle.checked = shown.has(field);
    showColumn(field, toggle.checked);
    toggle.addEventListener("change", () => {
      if (toggle.checked) shown.add(field);
      else shown.delete(field);
      saveColumns(shown);
      showColumn(field, toggle.checked);
    });
  }
}

function setUpConfirmations(root) {
  for (const form of root.querySelectorAll("form[data-confirm]")) {
    if (form.dataset.confirmReady) continue;
    form.dataset.confirmReady = "1";
    form.addEventListener("submit", (event) => {
      if (!window.confirm(form.dataset.confirm)) event.preventDefault();
    });
  }
}

async function changeStatus(button) {
  const body = new URLSearchParams({ status: button.dataset.status });
  button.disabled = true;
  try {
    const response = await fetch(button.dataset.statusUrl, {
      method: "POST",
      headers: { Accept: "application/json", "X-Requested-With": "XMLHttpRequest" },
      body,
    });
    const answer = await response.json().catch(() => ({}));
    if (!response.ok || answer.ok === false) {
      window.alert(answer.message || "A státusz módosítása nem sikerült.");
      button.disabled = false;
      return;
    }
    const item = button.closest("[data-issue]");
    if (item) {
      item.classList.add("is-done");
      button.textContent = button.dataset.status === "Nem hiba" ? "Nem hibának jelölve" : "Hibának jelölve";
    }
  } catch {
    window.alert("A státusz módosítása nem sikerült.");
    button.disabled = false;
  }
}

function setUpStatusButtons(root) {
  for (const button of root.querySelectorAll("[data-status-url]")) {
    if (button.dataset.statusReady) continue;
    button.dataset.statusReady = "1";
    button.addEventListener("click", () => changeStatus(button));
  }
}

function setUpDialog() {
  const dialog = document.querySelector("[data-person-dialog]");
  if (!dialog) return;
  const body = dialog.querySelector("[data-person-dialog-body]");
  const title = dialog.querySelector(".dialog-title");
  dialog.querySelector("[data-dialog-close]")?.addEventListener("click", () => dialog.close());
  dialog.addEventListener("click", (event) => {
    if (event.target === dialog) dialog.close();
  });
  for (const button of document.querySelectorAll("[data-person-modal]")) {
    button.addEventListener("click", async () => {
      body.textContent = "Betöltés…";
      dialog.showModal();
      try {
        const response = await fetch(button.dataset.personModal, { headers: { Accept: "text/html" } });
        body.innerHTML = await response.text();
        const content = body.querySelector("[data-person-modal-content]");
        if (content && content.dataset.title) title.textContent = content.dataset.title;
        setUpStatusButtons(body);
        setUpConfirmations(body);
      } catch {
        body.textContent = "A részletek betöltése nem sikerült.";
      }
    });
  }
}

setUpColumns();
setUpConfirmations(document);
setUpStatusButtons(document);
setUpDialog();
