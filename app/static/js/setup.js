// The setup wizard's page script: adding and removing site rows in the institution step, and keeping a
// form from being sent twice. The page works without it; only the extra site rows need it.

const rows = document.querySelector("[data-site-rows]");
const template = document.getElementById("site-row-template");

// The headquarters radio of each row carries the row's 0-based index, which is what the server reads as
// site_headquarters; renumber after every change and keep exactly one row marked.
function renumberSiteRows() {
  if (!rows) return;
  const siteRows = Array.from(rows.querySelectorAll("[data-site-row]"));
  siteRows.forEach((row, index) => {
    row.querySelector('input[type="radio"]').value = String(index);
    row.querySelector("[data-remove-site]").disabled = siteRows.length === 1;
  });
  if (siteRows.length && !rows.querySelector('input[type="radio"]:checked')) {
    siteRows[0].querySelector('input[type="radio"]').checked = true;
  }
}

if (rows && template) {
  document.querySelector("[data-add-site]")?.addEventListener("click", () => {
    addSiteRow().querySelector('input[name="site_code"]').focus();
  });
  rows.addEventListener("click", (event) => {
    const button = event.target.closest("[data-remove-site]");
    if (!button) return;
    button.closest("[data-site-row]").remove();
    renumberSiteRows();
  });
  renumberSiteRows();
}

for (const form of document.querySelectorAll(".setup-wizard form")) {
  form.addEventListener("submit", () => {
    for (const button of form.querySelectorAll('button[type="submit"]')) {
      // Disabled in the next task, so the button's own submission still goes out.
      setTimeout(() => {
        button.disabled = true;
      }, 0);
    }
  });
}

// A refused institution step comes back with the stored data, which the refusal left unchanged; what the
// user typed is kept in this tab's session storage while the form is sent and put back when the step
// returns with institution_error, so nothing has to be entered again.
const INSTITUTION_DRAFT = "dorvas-setup-institution";
const institutionForm = document.getElementById("institution-form");

function addSiteRow() {
  const row = template.content.firstElementChild.cloneNode(true);
  rows.appendChild(row);
  renumberSiteRows();
  return row;
}

if (institutionForm && rows && template) {
  institutionForm.addEventListener("submit", () => {
    const fields = Array.from(new FormData(institutionForm).entries()).filter(([, v]) => typeof v === "string");
    try {
      sessionStorage.setItem(INSTITUTION_DRAFT, JSON.stringify(fields));
    } catch {
      // Storage may be unavailable; the form is sent all the same.
    }
  });

  const refused = new URLSearchParams(location.search).has("institution_error");
  let draft = null;
  try {
    draft = JSON.parse(sessionStorage.getItem(INSTITUTION_DRAFT) || "null");
    sessionStorage.removeItem(INSTITUTION_DRAFT);
  } catch {
    draft = null;
  }
  if (refused && Array.isArray(draft)) {
    const codes = draft.filter(([name]) => name === "site_code").map(([, value]) => value);
    const names = draft.filter(([name]) => name === "site_short_name").map(([, value]) => value);
    const headquarters = draft.find(([name]) => name === "site_headquarters")?.[1];
    if (codes.length) {
      rows.replaceChildren();
      codes.forEach((code, index) => {
        const row = addSiteRow();
        row.querySelector('input[name="site_code"]').value = code;
        row.querySelector('input[name="site_short_name"]').value = names[index] ?? "";
        row.querySelector('input[type="radio"]').checked = String(index) === headquarters;
      });
      renumberSiteRows();
    }
    for (const [name, value] of draft) {
      if (name.startsWith("site_")) continue;
      const field = institutionForm.elements.namedItem(name);
      if (field && "value" in field) field.value = value;
    }
  }
}
