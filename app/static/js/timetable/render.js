// The lessons and cards the scripts draw after a change, in the markup the server writes for them
// (.tt-card with its data attributes and lines), from the payloads of the JSON interface: a reconciled
// editor cell holds lesson card payloads, an overview cell the overview's lesson items, the panel unplaced
// card payloads.

import { teacherColorStyle } from "./commands.js";
import { el } from "./dialogs.js";

const WEEK_MODIFIERS = { "Hét A": "tt-card--week-a", "Hét B": "tt-card--week-b", Szünet: "tt-card--break" };
const WEEK_MARKS = { "Hét A": "A", "Hét B": "B", Szünet: "Szünet" };

// The card density the page was drawn with (a class of its cards), so redrawn cards match.
export function pageDensity() {
  const card = document.querySelector(".tt-card");
  const found = card && /tt-card--(normal|compact|detailed)\b/.exec(card.className);
  return found ? found[1] : "normal";
}

// Right-to-left letters and the direction marks, embeddings, overrides and isolates.
const TURNS_TEXT = /[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFF\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]|[\u{10800}-\u{10FFF}\u{1E800}-\u{1EFFF}]/u;

// A name put into a line of other words, between the isolate marks (U+2068, U+2069) when it could turn
// them around, as the server writes it.
export function isolated(text) {
  return TURNS_TEXT.test(text) ? `\u2068${text}\u2069` : text;
}

function isHalf(payload) {
  const weight = Number(payload.weekly_weight ?? 1);
  return weight > 0 && weight < 1;
}

function cardNode({ classes, data, subject, meta, weekType, style, title, density }) {
  const node = el("div", {
    className: ["tt-card", `tt-card--${density}`, ...classes, WEEK_MODIFIERS[weekType] || ""].filter(Boolean).join(" "),
    title: title || null,
  });
  for (const [name, value] of Object.entries(data)) {
    node.dataset[name] = value === null || value === undefined ? "" : String(value);
  }
  if (style) node.setAttribute("style", style);
  node.append(el("span", { className: "tt-card-subject", text: subject || "Tantárgy nélkül" }));
  const line = meta.filter((part) => part).map(isolated).join(" · ");
  if (line && density !== "compact") node.append(el("span", { className: "tt-card-meta", text: line }));
  if (WEEK_MARKS[weekType]) node.append(el("span", { className: "tt-card-week", text: WEEK_MARKS[weekType] }));
  return node;
}

// One lesson of a reconciled editor cell (a lesson card payload with its projection members); the meta
// line leaves out what the view already says.
export function editorLesson(item, { view = "class", highlighted = false, density = "normal" } = {}) {
  const meta = [];
  if (view !== "teacher") meta.push(item.teacher_name);
  if (view !== "class") meta.push(item.target_name);
  if (view !== "room") meta.push(item.room_name || "");
  return cardNode({
    classes: [
      item.has_conflict ? "tt-card--conflict" : "",
      highlighted ? "tt-card--highlight" : "",
      isHalf(item) ? "tt-card--half" : "",
    ],
    data: {
      cardId: item.card_id ?? item.id,
      placementId: item.placement_id,
      projectionId: item.projection_id,
      weekType: item.week_type,
      targetId: item.target_id,
      teacherId: item.teacher_id,
    },
    subject: item.subject_name,
    meta,
    weekType: item.week_type,
    style: teacherColorStyle(item.teacher_name),
    title: `${isolated(item.subject_name || "")} – ${isolated(item.teacher_name || "")}`,
    density,
  });
}

// One lesson item of a reconciled overview cell.
export function overviewLesson(item, { highlighted = false, density = "normal" } = {}) {
  const titles = item.conflict_titles || [];
  return cardNode({
    classes: [
      item.is_conflict ? "tt-card--conflict" : "",
      highlighted ? "tt-card--highlight" : "",
      item.is_half ? "tt-card--half" : "",
    ],
    data: {
      projectionId: item.projection_id,
      cardId: item.card_id,
      placementId: item.placement_id,
      weekType: item.week_type,
      targetId: item.target_id,
      teacherId: item.teacher_id,
    },
    subject: item.primary || item.subject_name,
    meta: [item.secondary, item.tertiary],
    weekType: item.week_type,
    style: teacherColorStyle(item.teacher_name),
    title: (item.full_label || "") + (titles.length ? ` – ${titles.join(", ")}` : ""),
    density,
  });
}

// An unplaced card of the panel from its lesson card payload. `mode` names the overview mode whose
// compatible rows the card carries ("" on the editor).
export function panelCard(payload, { sectionKey = "", mode = "", density = "normal" } = {}) {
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
  const node = cardNode({
    classes: [payload.has_conflict ? "tt-card--conflict" : "", isHalf(payload) ? "tt-card--half" : "", "tt-card--unplaced"],
    data,
    subject: payload.subject_name,
    meta: [payload.teacher_name, payload.target_name],
    weekType: payload.week_type,
    style: teacherColorStyle(payload.teacher_name),
    title: "",
    density,
  });
  node.setAttribute("draggable", "true");
  return node;
}

// Replaces the lessons of `cell` with `lessons`.
export function fillCell(cell, lessons) {
  for (const old of cell.querySelectorAll(".tt-card[data-placement-id]")) old.remove();
  for (const lesson of lessons) cell.append(lesson);
  cell.classList.toggle("is-empty", lessons.length === 0);
  cell.classList.toggle("has-conflict", lessons.some((lesson) => lesson.classList.contains("tt-card--conflict")));
}
