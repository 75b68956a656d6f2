// The weekly editor of one class, teacher or room (/timetable/editor): the grid and the card panel as a
// board (board.js), the lesson card editor, undo/redo and, in a class view, one room for the whole class.

import { Board, readPageData } from "./board.js";
import { CardEditor } from "./card_editor.js";
import { editorLesson, pageDensity } from "./render.js";
import { chooseRoomForTarget } from "./room_for_target.js";

const GRID = "#timetable-grid";

function start() {
  const grid = document.querySelector(GRID);
  if (!grid) return;
  const page = readPageData();
  page.workspace_id = page.workspace_id || Number(document.querySelector("[data-workspace-id]")?.dataset.workspaceId) || 0;
  const view = page.view || grid.dataset.view || "class";
  const name = page.view_name ?? grid.dataset.viewName ?? "";
  page.selected_week_type = page.selected_week_type || grid.dataset.weekType || "";
  page.valid_on = page.valid_on || grid.dataset.validOn || "";
  const highlighted = new Set((page.highlight_card_ids || []).map(Number));
  const teacherId = view === "teacher" && page.selected_teacher_id ? Number(page.selected_teacher_id) : null;

  const surface = {
    kind: "editor",
    gridSelector: GRID,
    movesWithinCell: false,
    cellTarget(cell) {
      const target = {
        key: cell.dataset.cellId,
        day: cell.dataset.day,
        period: cell.dataset.period,
        row_id: cell.dataset.rowId,
        day_key: cell.dataset.day,
        period_id: cell.dataset.period,
      };
      if (view === "room") target.room_name = name;
      if (teacherId) target.context_teacher_id = teacherId;
      return target;
    },
    dropFields() {
      return view === "room" ? { room_name: name } : {};
    },
    contextTeacherId: teacherId ? () => teacherId : null,
    reconcileBase: () => ({ surface: "editor", view, name }),
    renderItem: (item) =>
      editorLesson(item, { view, highlighted: highlighted.has(Number(item.card_id)), density: pageDensity() }),
  };
  let board = null;
  const cardEditor = new CardEditor({
    choices: page.card_editor || {},
    onSaved: () => board.redrawAll(),
    onDeleted: () => board.redrawAll(),
  });
  board = new Board({ surface, page, cardEditor });
  board.start();
  // A class view's "room for the whole class": the grid is drawn again once the rooms are written.
  document.addEventListener("click", async (event) => {
    const button = event.target.closest && event.target.closest("[data-room-for-target]");
    if (!button) return;
    event.preventDefault();
    const rooms = (board.page.card_editor && board.page.card_editor.rooms) || [];
    if (await chooseRoomForTarget({ targetName: button.dataset.roomForTarget, rooms })) await board.redrawAll();
  });
}

start();
