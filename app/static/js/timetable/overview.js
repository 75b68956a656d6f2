// The school-wide overviews (/timetable/overview, daily, three days and week): unplaced cards dropped onto
// the rows they are compatible with, placed lessons moved, through the same board as the editor.

import { Board, afterFirstFrame, readPageData } from "./board.js";
import { CardEditor } from "./card_editor.js";
import { overviewLesson, pageDensity } from "./render.js";

const CELL = "[data-cell-id]";

function gridSelector() {
  if (document.getElementById("timetable-overview")) return "#timetable-overview";
  const cell = document.querySelector(CELL);
  const table = cell && cell.closest("table");
  if (!table) return null;
  if (!table.id) table.id = "timetable-overview";
  return `#${table.id}`;
}

// The week and three-day grids write on a cell only its identity (a thousand cells); its row, day and
// period are those of its row and its columns' headers, filled in here for the board, which reads them
// from the cell. The daily grid writes them on every cell.
function fillCellPlaces(table) {
  if (!table) return;
  const days = [...table.querySelectorAll("thead th[data-day]")].map((head) => head.dataset.day);
  const periods = [...table.querySelectorAll("thead th[data-period]")].map((head) => head.dataset.period);
  if (!days.length || periods.length % days.length !== 0) return;
  const perDay = periods.length / days.length;
  const dayOf = periods.map((_, column) => days[Math.floor(column / perDay)]);
  // Set as attributes, not through the dataset (whose name conversions took twice as long): this runs on
  // every cell of the week before the page's load event.
  for (const row of table.querySelectorAll("tbody tr[data-row-id]")) {
    const rowId = row.getAttribute("data-row-id");
    let column = 0;
    for (let cell = row.firstElementChild; cell; cell = cell.nextElementSibling) {
      if (cell.tagName !== "TD") continue;
      if (column < periods.length && cell.hasAttribute("data-cell-id") && !cell.hasAttribute("data-day")) {
        cell.setAttribute("data-row-id", rowId);
        cell.setAttribute("data-day", dayOf[column]);
        cell.setAttribute("data-period", periods[column]);
      }
      column += 1;
    }
  }
}

// The cells the server leaves undrawn (the rows below the first screen and the other days of the rows on
// it) are drawn once they come near the grid's visible part: a row near it and a column near it, as the
// grid scrolls (one observer of the rows and one of the columns' headers, not one of each cell). All that
// still wait are drawn at once before the page is printed.
// The rows below the first screen come as a row group of their own, hidden until the page's first frame
// is drawn (a collapsed row of the first screen holds their widest cards, so no column moves when they
// come); `now` shows them at once, for an address that scrolls to a cell and for a redrawn grid.
function showLaterRows(table, now) {
  const later = table?.querySelector("tbody.tt-ov-later[hidden]");
  if (!later) return;
  if (now) later.hidden = false;
  else afterFirstFrame(() => (later.hidden = false));
}

let waitingGrid = null;

function drawWaitingCells(table) {
  waitingGrid?.stop();
  waitingGrid = null;
  const wrap = table?.closest(".tt-grid-wrap");
  if (!wrap || !window.IntersectionObserver) {
    for (const cell of table?.querySelectorAll("td[hidden]") || []) cell.hidden = false;
    return;
  }
  // Per row: its waiting cells by column (the header row of periods gives the columns' order).
  const waiting = new Map();
  for (const row of table.querySelectorAll("tbody tr")) {
    let column = 0;
    const cells = new Map();
    for (const cell of row.children) {
      if (cell.tagName !== "TD") continue;
      if (cell.hidden) cells.set(column, cell);
      column += 1;
    }
    if (cells.size) waiting.set(row, cells);
  }
  if (!waiting.size) return;
  const heads = [...table.querySelectorAll("thead th[data-period]")];
  const rowsNear = new Set();
  const columnsNear = new Set();
  const draw = () => {
    for (const row of rowsNear) {
      const cells = waiting.get(row);
      if (!cells) continue;
      for (const column of columnsNear) {
        const cell = cells.get(column);
        if (!cell) continue;
        cell.hidden = false;
        cells.delete(column);
      }
      if (!cells.size) waiting.delete(row);
    }
    if (!waiting.size) stop();
  };
  const watch = (set, key) => (entries) => {
    for (const entry of entries) {
      if (entry.isIntersecting) set.add(key(entry.target));
      else set.delete(key(entry.target));
    }
    draw();
  };
  const margin = { root: wrap, rootMargin: "50%" };
  const rows = new IntersectionObserver(watch(rowsNear, (row) => row), margin);
  const columns = new IntersectionObserver(watch(columnsNear, (head) => heads.indexOf(head)), margin);
  const drawAll = () => {
    showLaterRows(table, true);
    for (const cells of waiting.values()) for (const cell of cells.values()) cell.hidden = false;
    waiting.clear();
    stop();
  };
  function stop() {
    rows.disconnect();
    columns.disconnect();
    removeEventListener("beforeprint", drawAll);
  }
  for (const row of waiting.keys()) rows.observe(row);
  for (const head of heads) columns.observe(head);
  addEventListener("beforeprint", drawAll);
  waitingGrid = { stop, drawAll };
}

function start() {
  const selector = gridSelector();
  if (!selector) return;
  fillCellPlaces(document.querySelector(selector));
  showLaterRows(document.querySelector(selector), new URLSearchParams(location.search).has("focus_day"));
  drawWaitingCells(document.querySelector(selector));
  const page = readPageData();
  page.workspace_id = page.workspace_id || Number(document.querySelector("[data-workspace-id]")?.dataset.workspaceId) || 0;
  const mode = page.selected_mode || "class";
  const row = (cell) => cell.closest("[data-row-key], tr") || cell;
  const roomOf = (cell) => cell.dataset.roomName ?? row(cell).dataset.roomName ?? "";
  const teacherOf = (cell) => cell.dataset.contextTeacherId || row(cell).dataset.teacherId || "";
  // The shown days, in the order of the grid's cells (one for the daily overview).
  const shownDays = () => {
    const days = [];
    for (const cell of document.querySelectorAll(`${selector} ${CELL}`)) {
      if (cell.dataset.day && !days.includes(cell.dataset.day)) days.push(cell.dataset.day);
    }
    return days;
  };

  const surface = {
    kind: "overview",
    mode,
    gridSelector: selector,
    movesWithinCell: false,
    afterRedraw: () => {
      fillCellPlaces(document.querySelector(selector));
      // At once: the redrawn grid must keep the rows the user may be looking at (and the scroll position).
      showLaterRows(document.querySelector(selector), true);
      drawWaitingCells(document.querySelector(selector));
    },
    cellTarget(cell) {
      const target = {
        key: cell.dataset.cellId,
        row_key: cell.dataset.rowId,
        day: cell.dataset.day,
        period: cell.dataset.period,
        row_id: cell.dataset.rowId,
        day_key: cell.dataset.day,
        period_id: cell.dataset.period,
      };
      if (mode === "room") target.room_name = roomOf(cell);
      if (mode === "teacher" && teacherOf(cell)) target.context_teacher_id = Number(teacherOf(cell));
      return target;
    },
    dropFields(cell) {
      const fields = {};
      if (mode === "room") fields.room_name = roomOf(cell);
      if (mode === "teacher" && teacherOf(cell)) fields.context_teacher_id = teacherOf(cell);
      return fields;
    },
    contextTeacherId: null,
    reconcileBase: () => ({ surface: "overview", mode, days: shownDays() }),
    renderItem: (item) => overviewLesson(item, { density: pageDensity() }),
  };
  let board = null;
  const cardEditor = new CardEditor({
    choices: page.card_editor || {},
    onSaved: () => board.redrawAll(),
    onDeleted: () => board.redrawAll(),
  });
  board = new Board({ surface, page, cardEditor });
  board.start();
}

start();
