// The project tools of the timetable pages (templates/timetable/partials/project_tools.html) and the
// target page's edit dialog: opening and closing their dialogs, saving the start mode chosen in the
// new-timetable dialog, and the reset of the active project, which is asked in the page before it is sent.

import { showNotice } from "./json_post.js";

const START_MODE_URL = "/timetable/start-mode";
const RESET_URL = "/timetable/reset";
const START_MODE_FAILURE = "Az indítási mód mentése nem sikerült.";
const RESET_FAILURE = "Az órarend visszaállítása nem sikerült.";
const RELOAD_DELAY_MS = 900;

function openDialog(id) {
  const dialog = document.getElementById(id);
  if (dialog && typeof dialog.showModal === "function" && !dialog.open) dialog.showModal();
  return dialog;
}

async function postJson(url, body) {
  const response = await fetch(url, {
    method: "POST",
    headers: { Accept: "application/json", "Content-Type": "application/json" },
    body: JSON.stringify(body),
    credentials: "same-origin",
  });
  let answer = null;
  try {
    answer = await response.json();
  } catch {
    answer = null;
  }
  return { ok: response.ok, answer: answer || {} };
}

function wireDialogs(root) {
  root.addEventListener("click", (event) => {
    const opener = event.target.closest("[data-project-dialog-open]");
    if (opener) {
      openDialog(opener.dataset.projectDialogOpen);
      return;
    }
    const closer = event.target.closest("[data-project-dialog-close]");
    if (closer) {
      const dialog = closer.closest("dialog");
      if (dialog) dialog.close();
    }
  });
}

// The radio buttons show the mode the dialog was reopened with (or the saved one); a change is saved at
// once, so the next visit offers it again.
function wireStartModes(tools) {
  const dialog = document.getElementById("timetable-new-dialog");
  if (!dialog) return;
  const chosen = tools.dataset.createMode || "manual_empty";
  const radios = dialog.querySelectorAll('input[name="creation_mode"]');
  radios.forEach((radio) => {
    radio.checked = radio.value === chosen;
    radio.addEventListener("change", async () => {
      if (!radio.checked) return;
      try {
        const { ok, answer } = await postJson(START_MODE_URL, { mode: radio.value });
        if (!ok) showNotice(answer.detail || START_MODE_FAILURE, true);
      } catch {
        showNotice(START_MODE_FAILURE, true);
      }
    });
  });
  if (tools.dataset.openNewDialog) openDialog("timetable-new-dialog");
}

function wireReset(tools) {
  const button = tools.querySelector("[data-timetable-reset]");
  if (!button) return;
  button.addEventListener("click", async () => {
    const name = button.dataset.projectName || "";
    const confirmed = window.DorvasConfirm
      ? await window.DorvasConfirm.ask({
          title: "Órarend visszaállítása",
          text:
            "A(z) „" +
            name +
            "” órarend órakártyái, elhelyezései, tantárgyfelosztás-sorai és ütközései törlődnek. " +
            "A törzsadatok és az órarendi célok megmaradnak.",
          button: "Visszaállítás",
        })
      : false;
    if (!confirmed) return;
    button.disabled = true;
    try {
      const { ok, answer } = await postJson(RESET_URL, {});
      if (!ok || !answer.ok) throw new Error(answer.detail || RESET_FAILURE);
      showNotice(answer.message);
      setTimeout(() => window.location.reload(), RELOAD_DELAY_MS);
    } catch (error) {
      button.disabled = false;
      showNotice(error.message || RESET_FAILURE, true);
    }
  });
}

// The target page: one edit dialog, filled from the row's button.
function wireTargetEdit() {
  const dialog = document.getElementById("timetable-target-dialog");
  if (!dialog) return;
  const form = dialog.querySelector("[data-target-form]");
  document.addEventListener("click", (event) => {
    const button = event.target.closest("[data-target-edit]");
    if (!button) return;
    const data = button.dataset;
    form.action = "/timetable/targets/" + encodeURIComponent(data.targetEdit);
    dialog.querySelector("[data-target-dialog-title]").textContent = data.targetName || "Órarendi cél";
    form.elements.parent_class_id.value = data.parentClassId || "";
    if (data.targetCategory) form.elements.target_category.value = data.targetCategory;
    form.elements.is_technical.checked = data.technical === "1";
    form.elements.is_active.checked = data.active === "1";
    dialog.querySelector("[data-link-target]").value = data.targetEdit;
    dialog.showModal();
  });
}

const tools = document.querySelector("[data-timetable-project-tools]");
wireDialogs(document);
if (tools) {
  wireStartModes(tools);
  wireReset(tools);
}
wireTargetEdit();
