// Undo and redo: the two buttons titled from the history state ("Visszavonás: …", "Nincs visszavonható
// művelet") and disabled when there is nothing to do, and Ctrl+Z / Ctrl+Y (Ctrl+Shift+Z) outside text
// fields and dialogs. A "warning" answer asks and repeats with accept_warnings; "stale", "blocked" and
// "empty" show their message; "success" hands the answer to `onChanged`, which redraws.

import * as api from "./api.js";
import { historyButtons, warningLines } from "./commands.js";
import { confirmAction, dialogOpen, sessionExpired, toast } from "./dialogs.js";

const BUTTONS = { undo: "[data-history-undo]", redo: "[data-history-redo]" };

export class HistoryControls {
  // `busy()` resolves when no other change is in flight; `onChanged(answer)` redraws after a success. The
  // buttons are found when used, so a redrawn page section keeps working.
  constructor({ busy, onChanged }) {
    this.busy = busy || (() => Promise.resolve());
    this.onChanged = onChanged || (() => Promise.resolve());
    this.running = false;
    this.last = null;
    document.addEventListener("click", (event) => {
      for (const direction of ["undo", "redo"]) {
        if (event.target.closest && event.target.closest(BUTTONS[direction])) {
          event.preventDefault();
          this.run(direction);
        }
      }
    });
    document.addEventListener("keydown", (event) => this.onKey(event));
  }

  apply(history) {
    if (!history) return;
    this.last = history;
    const state = historyButtons(history);
    for (const direction of ["undo", "redo"]) {
      for (const button of document.querySelectorAll(BUTTONS[direction])) {
        button.title = state[direction].title;
        // The spoken name starts with the button's own word, so a user who says what he sees finds it.
        const word = button.textContent.trim();
        const title = state[direction].title;
        button.setAttribute("aria-label", !word || title.startsWith(word) ? title : `${word}: ${title}`);
        button.disabled = state[direction].disabled;
        button.dataset.historyAvailable = state[direction].disabled ? "0" : "1";
      }
    }
  }

  async refresh() {
    try {
      const { body } = await api.historyState();
      if (body && body.ok) this.apply(body.history);
    } catch (failure) {
      toast(failure.message, "error");
    }
  }

  onKey(event) {
    if (!(event.ctrlKey || event.metaKey) || event.altKey || dialogOpen()) return;
    const target = event.target;
    if (target && target.closest && target.closest("input, textarea, select, [contenteditable='true']")) return;
    const key = event.key.toLowerCase();
    let direction = null;
    if (key === "z" && !event.shiftKey) direction = "undo";
    else if (key === "y" || (key === "z" && event.shiftKey)) direction = "redo";
    if (!direction) return;
    event.preventDefault();
    this.run(direction);
  }

  async run(direction) {
    if (this.running) return;
    this.running = true;
    try {
      await this.busy();
      let accept = false;
      for (;;) {
        let answer;
        try {
          answer = direction === "undo" ? await api.historyUndo(accept) : await api.historyRedo(accept);
        } catch (failure) {
          toast(failure.message, "error");
          return;
        }
        const { status, body } = answer;
        if (status === 401) {
          await sessionExpired(api.messageOf(body, "A munkamenet lejárt."));
          return;
        }
        if (body && body.history) this.apply(body.history);
        if (!body || status !== 200) {
          toast(api.messageOf(body, "A művelet nem hajtható végre."), "error");
          return;
        }
        if (body.status === "warning" && !accept) {
          const confirmed = await confirmAction({
            title: direction === "undo" ? "Visszavonás ütközéssel" : "Újra végrehajtás ütközéssel",
            text: body.message,
            button: direction === "undo" ? "Visszavonás mégis" : "Újra végrehajtás mégis",
            tone: "primary",
            lines: warningLines(body).map((line) => (line.message ? `${line.title}: ${line.message}` : line.title)),
          });
          if (!confirmed) return;
          accept = true;
          continue;
        }
        if (body.status === "success") {
          toast(body.message);
          await this.onChanged(body);
        } else {
          toast(body.message, body.status === "empty" ? "info" : "error");
        }
        return;
      }
    } finally {
      this.running = false;
    }
  }
}
