// The school-wide overviews (/timetable/overview, daily, three days and week): unplaced cards dropped onto
// the rows they are compatible with, placed lessons moved, through the same board as the editor.

import { Board, readPageData } from "./board.js";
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

function start() {
  const selector = gridSelector();
  if (!selector) return;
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
