// The editor's dialogs and notices, in the product's own dialog component (components.css: .dialog):
// a question with choices, a form that stays open until its save succeeds, and the notice in the corner.
// Escape and "Mégse" close a dialog without an answer (null), so cancelling never changes anything.

import { showNotice } from "../json_post.js";

export function el(tag, attributes, children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (name === "text") node.textContent = String(value);
    else if (name === "className") node.className = value;
    else node.setAttribute(name, value === true ? "" : String(value));
  }
  for (const child of [].concat(children || [])) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export function toast(message, kind = "info") {
  if (message) showNotice(message, kind === "error");
}

// The open dialogs, so the keyboard shortcuts of the page stay quiet while one is up.
let openCount = 0;
export function dialogOpen() {
  return openCount > 0;
}

// A modal dialog. `build(close)` returns the body's content and may call close(value) itself (a choice
// inside the body). `actions` are footer buttons: {label, value, tone: "primary"|"secondary"|"danger"}.
// Resolves with the chosen value, or null for Escape or "Mégse".
export function openDialog({ title, build, actions = [], wide = false, cancelLabel = "Mégse", name = "" }) {
  return new Promise((resolve) => {
    const titleId = `tt-dialog-title-${Date.now()}-${Math.random().toString(36).slice(2)}`;
    const dialog = el("dialog", {
      className: `dialog tt-dialog${wide ? " dialog-wide" : ""}`,
      "aria-labelledby": titleId,
      "data-tt-dialog": name || true,
    });
    let settled = false;
    const close = (value) => {
      if (settled) return;
      settled = true;
      openCount -= 1;
      if (dialog.open) dialog.close();
      dialog.remove();
      resolve(value === undefined ? null : value);
    };
    const footer = el("div", { className: "dialog-footer" });
    if (cancelLabel) {
      footer.append(
        el("button", { type: "button", className: "btn btn-secondary", "data-dialog-cancel": true, text: cancelLabel }),
      );
    }
    for (const action of actions) {
      const button = el("button", {
        type: "button",
        className: `btn btn-${action.tone || "primary"}`,
        text: action.label,
        "data-dialog-action": action.name || true,
      });
      button.addEventListener("click", () => close(action.value));
      footer.append(button);
    }
    dialog.append(
      el("div", { className: "dialog-header" }, [el("h2", { className: "dialog-title", id: titleId, text: title })]),
      el("div", { className: "dialog-body" }, build ? build(close) : []),
      footer,
    );
    const cancel = footer.querySelector("[data-dialog-cancel]");
    if (cancel) cancel.addEventListener("click", () => close(null));
    dialog.addEventListener("cancel", (event) => {
      event.preventDefault();
      close(null);
    });
    document.body.append(dialog);
    openCount += 1;
    dialog.showModal();
    const first = dialog.querySelector("[autofocus]") || footer.querySelector("button");
    if (first) first.focus();
  });
}

// A form dialog: `build()` returns {content, fields} where `fields` maps a field name to its input; `save`
// gets the form and answers {ok: true, value} or {ok: false, message, field}. A refusal is shown at its
// field (or above the form) and the dialog stays open with what the user typed.
export function openFormDialog({ title, build, save, saveLabel = "Mentés", name = "" }) {
  return new Promise((resolve) => {
    let done = false;
    openDialog({
      title,
      name,
      wide: true,
      build: (close) => {
        const { content, fields } = build();
        const error = el("p", { className: "tt-form-error", role: "alert", hidden: true });
        const form = el("form", { className: "tt-form", novalidate: true }, [error, content]);
        const button = el("button", { type: "submit", className: "btn btn-primary", text: saveLabel });
        form.append(el("div", { className: "tt-form-actions" }, [button]));
        form.addEventListener("submit", async (event) => {
          event.preventDefault();
          for (const node of form.querySelectorAll(".tt-field-error")) node.remove();
          for (const node of form.querySelectorAll("[aria-invalid]")) node.removeAttribute("aria-invalid");
          error.hidden = true;
          button.disabled = true;
          let answer;
          try {
            answer = await save(form);
          } catch (failure) {
            answer = { ok: false, message: failure.message };
          }
          button.disabled = false;
          if (answer && answer.ok) {
            done = true;
            close(answer.value === undefined ? true : answer.value);
            return;
          }
          const message = (answer && answer.message) || "A mentés nem sikerült.";
          const field = answer && answer.field && fields[answer.field];
          if (field) {
            field.setAttribute("aria-invalid", "true");
            field.after(el("p", { className: "tt-field-error", role: "alert", text: message }));
            field.focus();
          } else {
            error.textContent = message;
            error.hidden = false;
          }
        });
        return form;
      },
    }).then((value) => resolve(done ? value : null));
  });
}

// The login session has ended: says so with the route's text and offers the way back to the login page.
export function sessionExpired(message) {
  return openDialog({
    title: "A munkamenet lejárt",
    name: "session",
    cancelLabel: "Bezárás",
    build: () => [
      el("p", { text: message || "A munkamenet lejárt." }),
      el("p", {}, [
        "A folytatáshoz lépjen be újra: ",
        el("a", { href: "/login", className: "btn btn-primary btn-sm", text: "Belépés" }),
      ]),
    ],
  });
}

// A yes/no question; resolves true when confirmed.
export async function confirmAction({ title, text, button = "Folytatás", tone = "danger", lines = [] }) {
  const answer = await openDialog({
    title,
    name: "confirm",
    actions: [{ label: button, value: true, tone, name: "confirm" }],
    build: () => [el("p", { text }), ...lines.map((line) => el("p", { className: "tt-dialog-line", text: line }))],
  });
  return answer === true;
}
