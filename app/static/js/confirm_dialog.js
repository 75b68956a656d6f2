// The product's own confirmation dialog, used instead of the browser's confirm() (whose box in the desktop
// window is titled with the local address and names nothing).
//
// A form marked data-confirm asks before it is sent:
//   data-confirm          the question (required)
//   data-confirm-title    the dialog's title (default "Megerősítés")
//   data-confirm-button   the label of the confirming button (default "Folytatás")
//   data-confirm-tone     "danger" (default) or "primary": the confirming button's colour
// "{name}" in the title or the question is replaced by the value of the form's field of that name (for a
// file field, the chosen file's name), so a question can name what the user typed or chose.
//
// Page scripts ask through window.DorvasConfirm.ask({title, text, button, tone}), which resolves true when
// the user confirmed. "Mégse" has the focus when the dialog opens; Escape and "Mégse" answer false.
(function () {
  "use strict";

  const DEFAULT_TITLE = "Megerősítés";
  const DEFAULT_BUTTON = "Folytatás";

  function dialogElement() {
    return document.getElementById("app-confirm-dialog");
  }

  let pending = null; // the resolver of the question on screen

  function finish(answer) {
    const resolve = pending;
    pending = null;
    const dialog = dialogElement();
    if (dialog && dialog.open) dialog.close();
    if (resolve) resolve(answer);
  }

  function ask(options) {
    const dialog = dialogElement();
    if (!dialog || typeof dialog.showModal !== "function") return Promise.resolve(false);
    if (pending) finish(false);
    dialog.querySelector("[data-confirm-dialog-title]").textContent = options.title || DEFAULT_TITLE;
    dialog.querySelector("[data-confirm-dialog-text]").textContent = options.text || "";
    const accept = dialog.querySelector("[data-confirm-accept]");
    accept.textContent = options.button || DEFAULT_BUTTON;
    accept.className = "btn " + (options.tone === "primary" ? "btn-primary" : "btn-danger");
    return new Promise(function (resolve) {
      pending = resolve;
      dialog.showModal();
      dialog.querySelector("[data-confirm-cancel]").focus();
    });
  }

  function fieldText(form, name) {
    const field = form.elements.namedItem(name);
    if (!field) return "";
    if (field.type === "file") return field.files && field.files[0] ? field.files[0].name : "";
    return String(field.value || "").trim();
  }

  function filled(form, text) {
    return String(text || "").replace(/\{([A-Za-z0-9_]+)\}/g, function (_, name) {
      return fieldText(form, name);
    });
  }

  function optionsOf(form) {
    return {
      title: filled(form, form.dataset.confirmTitle),
      text: filled(form, form.dataset.confirm),
      button: form.dataset.confirmButton,
      tone: form.dataset.confirmTone,
    };
  }

  // Runs before any handler of the form itself (capture on the document), so a page script's own submit
  // handling (busy buttons, uploads) starts only once the user confirmed.
  function onSubmit(event) {
    const form = event.target;
    if (!(form instanceof HTMLFormElement) || !form.hasAttribute("data-confirm")) return;
    if (form.dataset.confirmed === "1") {
      delete form.dataset.confirmed;
      return;
    }
    event.preventDefault();
    event.stopImmediatePropagation();
    const submitter = event.submitter && event.submitter.form === form ? event.submitter : null;
    ask(optionsOf(form)).then(function (confirmed) {
      if (!confirmed) return;
      form.dataset.confirmed = "1";
      if (typeof form.requestSubmit === "function") form.requestSubmit(submitter || undefined);
      else form.submit();
    });
  }

  function wire() {
    const dialog = dialogElement();
    if (!dialog) return;
    dialog.querySelector("[data-confirm-cancel]").addEventListener("click", function () {
      finish(false);
    });
    dialog.querySelector("[data-confirm-accept]").addEventListener("click", function () {
      finish(true);
    });
    // Escape, and a close from anywhere else, answers no.
    dialog.addEventListener("close", function () {
      if (pending) finish(false);
    });
  }

  window.DorvasConfirm = { ask: ask };
  document.addEventListener("submit", onSubmit, true);
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", wire);
  else wire();
})();
