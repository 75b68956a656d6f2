// The lessons and cards the scripts draw after a change, in the markup of the server's templates
// (.tt-card with its data attributes), from the payloads of the JSON interface: a reconciled editor cell
// holds lesson card payloads, an overview cell the overview's lesson items, the panel unplaced card payloads.

import { teacherColorStyle } from "./commands.js";
import { el } from "./dialogs.js";

function weekClass(weekType) {
  if (weekType === "Hét A") return "tt-card--week-a";
  if (weekType === "Hét B") return "tt-card--week-b";
  return "";
}

function isHalf(payload) {
  const weight = Number(payload.weekly_weight ?? 1);
  return (weight > 0 && weight < 1) || payload.frequency === "alternating_week";
}

function cardElement(classes, data, lines, style, title) {
  const node = el("div", { className: ["tt-card", ...classes].filter(Boolean).join(" "), title: title || null });
  for (const [name, value] of Object.entries(data)) node.dataset[name] = value === null || value === undefined ? "" : String(value);
  if (style) node.setAttribute("style", style);
  lines.forEach((line, index) => {
    if (line) node.append(el("span", { className: index === 0 ? "tt-card-title" : "tt-card-line", text: line }));
  });
  return node;
}

// One lesson of a reconciled editor cell (a lesson card payload with its projection members).
export function editorLesson(item, { highlighted = false } = {}) {
  const room = item.room_name ? String(item.room_name) : "";
  return cardElement(
    [
      item.has_conflict ? "tt-card--conflict" : "",
      highlighted ? "tt-card--highlight" : "",
      isHalf(item) ? "tt-card--half" : "",
      weekClass(item.week_type),
      item.missing_room ? "tt-card--missing-room" : "",
    ],
    {
      cardId: item.card_id ?? item.id,
      placementId: item.placement_id,
      projectionId: item.projection_id,
      weekType: item.week_type,
      targetId: item.target_id,
      teacherId: item.teacher_id,
    },
    [item.subject_name || "Névtelen órakártya", item.teacher_name, item.target_name, room || "Terem nélkül"],
    teacherColorStyle(item.teacher_name),
    (item.conflicts || []).map((conflict) => conflict.title || conflict.message).join("; "),
  );
}

// One lesson item of a reconciled overview cell.
export function overviewLesson(item) {
  return cardElement(
    [
      item.is_conflict ? "tt-card--conflict" : "",
      item.is_half ? "tt-card--half" : "",
      weekClass(item.week_type),
      item.missing_room ? "tt-card--missing-room" : "",
    ],
    {
      cardId: item.card_id,
      placementId: item.placement_id,
      projectionId: item.projection_id,
      weekType: item.week_type,
      targetId: item.target_id,
      teacherId: item.teacher_id,
    },
    [item.primary, item.secondary, item.tertiary],
    teacherColorStyle(item.teacher_name),
    item.full_label || "",
  );
}

// An unplaced card of the panel from its lesson card payload. `mode` names the overview mode whose
// compatible rows the card carries ("" on the editor).
export function panelCard(payload, { sectionKey = "", mode = "" } = {}) {
  const data = {
    cardId: payload.card_id ?? payload.id,
    bundleKey: payload.bundle_key || "",
    bundleCount: 1,
    bundlePrimary: 1,
    sectionKey,
    weekType: payload.week_type,
    targetId: payload.target_id,
    teacherId: payload.teacher_id,
  };
  if (mode) {
    const rows = (payload.compatible_row_keys && payload.compatible_row_keys[mode]) || [];
    data.compatibleRows = rows.join(" ");
  }
  const node = cardElement(
    [
      "tt-card--unplaced",
      payload.has_conflict ? "tt-card--conflict" : "",
      isHalf(payload) ? "tt-card--half" : "",
      weekClass(payload.week_type),
    ],
    data,
    [
      payload.subject_name || "Névtelen órakártya",
      payload.teacher_name || "Nincs tanár",
      payload.target_name || "Nincs cél",
    ],
    teacherColorStyle(payload.teacher_name),
    "",
  );
  node.append(el("span", { className: "tt-card-count", "data-bundle-count-label": true, hidden: true }));
  return node;
}

// Replaces the lessons of `cell` with `lessons`, keeping what else the cell holds (labels, buttons).
export function fillCell(cell, lessons) {
  for (const old of cell.querySelectorAll(".tt-card[data-placement-id]")) old.remove();
  const holder = cell.querySelector("[data-cell-items]") || cell;
  for (const lesson of lessons) holder.append(lesson);
  cell.classList.toggle("tt-cell--filled", lessons.length > 0);
  cell.classList.toggle("tt-cell--multiple", lessons.length > 1);
}
