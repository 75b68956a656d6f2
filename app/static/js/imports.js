// The import centre: uploads with a visible progress bar, a busy state while an import runs, and the
// card that a refusal is shown on brought into view (the shared dialog asks before a source is deleted).
//
// An upload goes through XMLHttpRequest so its progress can be shown. The server answers 303, which the
// request follows; the page it lands on (the preview, or the centre with its one-shot message) replaces
// the current document, so the message is shown exactly once, as after an ordinary form post.

const MEGABYTE = 1024 * 1024;

function formatMegabytes(bytes) {
  return (bytes / MEGABYTE).toLocaleString("hu-HU", { maximumFractionDigits: 1 });
}

function showError(form, text) {
  const error = form.querySelector("[data-upload-error]");
  if (!error) return;
  error.textContent = text;
  error.hidden = !text;
}

function setProgress(form, percent, text) {
  const box = form.querySelector("[data-upload-progress]");
  if (!box) return;
  box.hidden = false;
  const bar = box.querySelector(".progress-bar");
  const meter = box.querySelector("[role=progressbar]");
  const label = box.querySelector(".import-progress-text");
  if (bar) bar.style.width = `${percent}%`;
  if (meter) meter.setAttribute("aria-valuenow", String(Math.round(percent)));
  if (label) label.textContent = text;
}

// Shows the page the upload landed on in place of this one.
function showLandingPage(xhr) {
  const landed = xhr.response;
  if (!(landed instanceof Document) || !landed.documentElement) {
    window.location.assign(xhr.responseURL || "/imports");
    return;
  }
  document.replaceChild(document.adoptNode(landed.documentElement), document.documentElement);
  window.history.replaceState(null, "", xhr.responseURL);
  initialise();
  if (document.querySelector("[data-card-message]")) {
    showRefusedCard();
    return;
  }
  const preview = document.getElementById("import-preview");
  if (preview) {
    preview.scrollIntoView({ block: "start" });
    return;
  }
  // The new page keeps the old one's scroll position: a timetable page's outcome sits above the upload
  // forms, so it is brought into view, or it would be out of sight.
  const notice = document.querySelector("[data-timetable-notice]");
  if (notice) notice.scrollIntoView({ block: "center" });
  else window.scrollTo(0, 0);
}

function upload(form, event) {
  const input = form.querySelector("input[type=file]");
  const file = input && input.files && input.files[0];
  const limit = Number(document.querySelector("[data-upload-max-bytes]")?.dataset.uploadMaxBytes || 0);
  showError(form, "");
  if (!file) return; // the browser's own required check speaks
  if (file.size === 0) {
    event.preventDefault();
    showError(form, "A kiválasztott fájl üres. Válassza ki újra az Excel exportot.");
    return;
  }
  if (limit && file.size > limit) {
    event.preventDefault();
    showError(form, `A kiválasztott fájl túl nagy: legfeljebb ${formatMegabytes(limit)} MB tölthető fel.`);
    return;
  }
  if (typeof XMLHttpRequest === "undefined" || typeof FormData === "undefined") return;
  event.preventDefault();
  const button = form.querySelector("button[type=submit]");
  if (button) button.disabled = true;
  const xhr = new XMLHttpRequest();
  xhr.open("POST", form.action);
  xhr.responseType = "document";
  xhr.upload.addEventListener("progress", (progress) => {
    if (!progress.lengthComputable) return;
    const percent = (progress.loaded / progress.total) * 100;
    setProgress(form, percent,
      `Feltöltés: ${Math.floor(percent)}% (${formatMegabytes(progress.loaded)} / ${formatMegabytes(progress.total)} MB)`);
  });
  xhr.upload.addEventListener("load", () => setProgress(form, 100, "Feltöltve, a fájl ellenőrzése folyamatban…"));
  xhr.addEventListener("load", () => showLandingPage(xhr));
  xhr.addEventListener("error", () => {
    if (button) button.disabled = false;
    showError(form, "A feltöltés megszakadt. Ellenőrizze a fájlt, majd próbálja újra.");
  });
  setProgress(form, 0, "Feltöltés indul…");
  xhr.send(new FormData(form));
}

// A refusal stands on the card (or the preview) the user acted on: bring that card into view.
function showRefusedCard() {
  const message = document.querySelector("[data-card-message]");
  const card = message && message.closest(".card");
  if (card) card.scrollIntoView({ block: "center" });
}

function initialise() {
  for (const form of document.querySelectorAll("form[data-upload-form]")) {
    form.addEventListener("submit", (event) => upload(form, event));
  }
  for (const form of document.querySelectorAll("form[data-import-confirm]")) {
    form.addEventListener("submit", () => {
      const button = form.querySelector("button[type=submit]");
      if (!button) return;
      // Disabled after the submission has started, so the form still sends.
      window.setTimeout(() => {
        button.disabled = true;
        button.textContent = button.dataset.busyLabel || button.textContent;
      }, 0);
    });
  }
}

initialise();
showRefusedCard();
