// The official-forms workspace of the KIR-STAT page: the form table as a grid the arrow keys walk, the
// detail panel of the focused field and the checks' "Mező kijelölése" buttons.
//
// The page brings the field details as JSON in <script id="kirstat-details">, keyed by field id (members
// id, fieldName, rowCode, columnCode, rowLabel, columnLabel, value, state, stateLabel, source,
// sourceFields, calculation, backgroundUrl, manualEditable). Cells with a field carry data-field and a
// tabindex; only one of them is in the tab order at a time (roving tabindex). Cells without a field
// cannot take the focus and the arrow keys step over them.

(function () {
  "use strict";

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function readDetails() {
    const source = document.getElementById("kirstat-details");
    if (!source) return {};
    try {
      const parsed = JSON.parse(source.textContent || "{}");
      return parsed && typeof parsed === "object" ? parsed : {};
    } catch (error) {
      return {};
    }
  }

  function stateTone(state) {
    if (state === "ready") return "success";
    if (state === "warning") return "warning";
    if (state === "missing" || state === "error") return "danger";
    if (state === "manual") return "info";
    return "neutral";
  }

  function showDetail(panel, detail) {
    if (!panel) return;
    panel.replaceChildren();
    if (!detail) {
      panel.append(el("p", "kirstat-detail-empty", "Válasszon ki egy mezőt a táblázatban."));
      return;
    }
    panel.append(el("h4", "kirstat-detail-title", detail.fieldName || detail.id));
    const badge = el("span", "badge badge-" + stateTone(detail.state), detail.stateLabel);
    panel.append(badge);
    const list = el("dl", "kv kirstat-detail-list");
    const rows = [
      ["Érték", detail.value],
      ["Cella", detail.rowCode + " / " + detail.columnCode],
      ["Sor", detail.rowLabel || detail.rowCode],
      ["Oszlop", detail.columnLabel || detail.columnCode],
      ["Forrás", detail.source],
      ["Forrásmezők", (detail.sourceFields || []).join(", ") || "–"],
      ["Számítás", detail.calculation],
    ];
    for (const [label, value] of rows) {
      list.append(el("dt", "", label), el("dd", "", value));
    }
    panel.append(list);
    if (detail.manualEditable) {
      panel.append(el("p", "kirstat-detail-note", "Ezt a mezőt a hivatalos felületen kézzel kell kitölteni."));
    }
    if (detail.backgroundUrl) {
      const link = el("a", "btn btn-secondary btn-sm", "Háttéradatok megnyitása");
      link.href = detail.backgroundUrl;
      panel.append(link);
    }
  }

  function setUpGrid(grid) {
    const details = readDetails();
    const panel = document.querySelector("[data-kirstat-detail]");
    const rows = Array.from(grid.querySelectorAll("tbody tr")).map((row) =>
      Array.from(row.querySelectorAll("td[role='gridcell']"))
    );

    function position(cell) {
      for (let r = 0; r < rows.length; r += 1) {
        const c = rows[r].indexOf(cell);
        if (c >= 0) return [r, c];
      }
      return null;
    }

    function focusable(cell) {
      return cell && cell.hasAttribute("data-field");
    }

    function select(cell) {
      if (!focusable(cell)) return;
      for (const other of grid.querySelectorAll("td[data-field]")) {
        other.setAttribute("tabindex", other === cell ? "0" : "-1");
        other.removeAttribute("aria-selected");
      }
      cell.setAttribute("aria-selected", "true");
      cell.focus();
      showDetail(panel, details[cell.getAttribute("data-field")]);
    }

    // The next cell with a field from (r, c) in the direction (dr, dc), stepping over empty cells; none
    // at the edge.
    function next(r, c, dr, dc) {
      for (;;) {
        r += dr;
        c += dc;
        if (r < 0 || r >= rows.length || c < 0) return null;
        if (c >= rows[r].length) return null;
        if (focusable(rows[r][c])) return rows[r][c];
      }
    }

    const moves = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] };
    grid.addEventListener("keydown", (event) => {
      const move = moves[event.key];
      const cell = event.target.closest("td[data-field]");
      if (!cell) return;
      let target = null;
      if (move) {
        const at = position(cell);
        if (at) target = next(at[0], at[1], move[0], move[1]);
      } else if (event.key === "Home" || event.key === "End") {
        const all = Array.from(grid.querySelectorAll("td[data-field]"));
        target = event.key === "Home" ? all[0] : all[all.length - 1];
      } else {
        return;
      }
      event.preventDefault();
      if (target) select(target);
    });
    grid.addEventListener("click", (event) => {
      const cell = event.target.closest("td[data-field]");
      if (cell) select(cell);
    });
    grid.addEventListener("focusin", (event) => {
      const cell = event.target.closest("td[data-field]");
      if (cell && cell.getAttribute("aria-selected") !== "true") select(cell);
    });

    for (const button of document.querySelectorAll("[data-kirstat-select]")) {
      button.addEventListener("click", () => {
        const id = button.getAttribute("data-kirstat-select");
        const cell = Array.from(grid.querySelectorAll("td[data-field]")).find(
          (candidate) => candidate.getAttribute("data-field") === id
        );
        if (cell) {
          cell.scrollIntoView({ block: "nearest" });
          select(cell);
        }
      });
    }
  }

  function start() {
    const grid = document.querySelector("[data-kirstat-grid]");
    if (grid) setUpGrid(grid);
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
