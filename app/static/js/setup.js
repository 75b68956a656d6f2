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
    const row = template.content.firstElementChild.cloneNode(true);
    rows.appendChild(row);
    renumberSiteRows();
    row.querySelector('input[name="site_code"]').focus();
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
