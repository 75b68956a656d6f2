// What the editor sends and how it reads the answers: the fields of edit commands, the availability and
// reconcile request bodies, the texts of swap offers and history buttons, and the teacher colour. Plain
// functions without the page, so node can test them.

export const MAX_AVAILABILITY_TARGETS = 800;
export const MAX_RECONCILE_CARDS = 8;
export const MAX_RECONCILE_CELLS = 64;
// The key of the card panel among the availability targets (no cell id can take this form).
export const PANEL_KEY = "panel:unplace";
// The week types a page can show that name one week; any other shown week leaves the lesson's own.
export const SINGLE_WEEKS = ["Hét A", "Hét B"];

const COMMAND_FIELDS = [
  "intent",
  "workspace_id",
  "card_id",
  "placement_id",
  "swap_placement_id",
  "day",
  "period",
  "room_name",
  "week_type",
  "validity_start",
  "validity_end",
  "valid_on",
  "teacher_id",
  "target_id",
  "context_teacher_id",
];

// The edit command form of `command`: only its known members that have a value, the flag as "1".
export function commandFields(command) {
  const fields = {};
  for (const name of COMMAND_FIELDS) {
    const value = command[name];
    if (value === null || value === undefined || value === "") continue;
    fields[name] = String(value);
  }
  if (command.apply_to_matching_cards) fields.apply_to_matching_cards = "1";
  return fields;
}

// The week type a drop asks for: the shown single week, or the half-week choice the user made; else none.
export function requestedWeekType(shownWeekType, chosen = "") {
  if (chosen) return chosen;
  return SINGLE_WEEKS.includes(shownWeekType) ? shownWeekType : "";
}

// The availability request. `cells` are the page's targets, each {key, day, period, row_key, room_name,
// context_teacher_id, row_id, day_key, period_id}; the panel comes first so the cut at 800 never drops it.
// It asks for the compact answer, which expandAvailability reads.
export function availabilityRequest({
  workspaceId,
  cardId,
  placementId = null,
  mode = "editor",
  sourceRowKey = "",
  weekType = "",
  validOn = "",
  cells = [],
  withPanel = true,
}) {
  const request = { workspace_id: Number(workspaceId), card_id: Number(cardId), mode, compact: true };
  if (placementId) request.placement_id = Number(placementId);
  if (sourceRowKey) request.source_row_key = sourceRowKey;
  if (weekType) request.week_type = weekType;
  if (validOn) request.valid_on = validOn;
  const targets = withPanel ? [{ key: PANEL_KEY, kind: "unplace" }] : [];
  for (const cell of cells) {
    if (targets.length >= MAX_AVAILABILITY_TARGETS) break;
    const target = { key: cell.key, kind: "cell", day: cell.day, period: Number(cell.period) };
    for (const name of ["row_key", "room_name", "context_teacher_id", "row_id", "day_key", "period_id"]) {
      if (cell[name] !== undefined && cell[name] !== null && cell[name] !== "") target[name] = cell[name];
    }
    if (target.context_teacher_id !== undefined) target.context_teacher_id = Number(target.context_teacher_id);
    targets.push(target);
  }
  request.targets = targets;
  return request;
}

// The status classes a cell can carry while a card is dragged, by availability status.
export const CELL_STATUSES = ["allowed", "warning", "conflict", "blocked", "source"];

// The answer to `request` with `targets` by key, as the full answer has them: a compact answer names by
// position only the candidates whose status is not a free cell's, so every other candidate the server
// reads (the first 800 entries, each an object with a key) is free; a later candidate of the same key
// wins. Any other answer (a refusal, a full answer) is returned as it is; a compact answer that names a
// status it does not hold is no answer (ok false), never a free cell.
export function expandAvailability(answer, request) {
  if (!answer || answer.ok !== true || !Array.isArray(answer.differing)) return answer;
  const statuses = Array.isArray(answer.statuses) ? answer.statuses : [];
  if (!answer.free || typeof answer.free !== "object") return { ok: false };
  const differing = new Map();
  for (const [position, status] of answer.differing) {
    if (!statuses[status]) return { ok: false };
    differing.set(position, statuses[status]);
  }
  const targets = {};
  const asked = (request && request.targets) || [];
  for (let position = 0; position < Math.min(asked.length, MAX_AVAILABILITY_TARGETS); position += 1) {
    const target = asked[position];
    if (!target || typeof target !== "object" || !target.key) continue;
    targets[target.key] = differing.get(position) || answer.free;
  }
  const expanded = { ...answer, targets };
  delete expanded.differing;
  delete expanded.statuses;
  delete expanded.free;
  return expanded;
}

// The status of `key` in an availability answer, or null when the answer does not name it.
export function targetStatus(answer, key) {
  if (!answer || answer.ok !== true || !answer.targets) return null;
  return answer.targets[key] || null;
}

// The distinct card ids of a committed result's affected lessons other than `cardId`, at most `limit`.
export function affectedCardIds(result, cardId, limit = MAX_RECONCILE_CARDS) {
  const ids = [];
  const seen = new Set([Number(cardId)]);
  const pairs = [...(result.affected_placements || []), ...(result.cards || [])];
  for (const pair of pairs) {
    const id = Number(pair.card_id);
    if (!id || seen.has(id)) continue;
    seen.add(id);
    ids.push(id);
    if (ids.length >= limit) break;
  }
  return ids;
}

// Distinct cells by `cell_id` in first-seen order; null when there are more than the route reads, which
// tells the caller to redraw the whole surface instead.
export function reconcileCellList(cells, limit = MAX_RECONCILE_CELLS) {
  const seen = new Map();
  for (const cell of cells) {
    if (cell && cell.cell_id && !seen.has(cell.cell_id)) seen.set(cell.cell_id, cell);
  }
  if (seen.size > limit) return null;
  return [...seen.values()];
}

// The reconcile body of the editor surface (cells {day, period}) or of an overview (cells {row_id, day,
// period}, with the mode and the shown days).
export function reconcileRequest({ surface, view, name, mode, days, weekType, validOn, cardId, cardIds, cells }) {
  const request = { surface, card_id: Number(cardId), card_ids: (cardIds || []).slice(0, MAX_RECONCILE_CARDS) };
  if (weekType) request.week_type = weekType;
  if (validOn) request.valid_on = validOn;
  if (surface === "editor") {
    request.view = view;
    request.name = name || "";
    request.cells = cells.map((cell) => ({ day: cell.day, period: Number(cell.period) }));
  } else {
    request.mode = mode;
    request.days = days || [];
    request.cells = cells.map((cell) => ({ row_id: cell.row_id, day: cell.day, period: Number(cell.period) }));
  }
  return request;
}

function place(state) {
  if (!state || !state.day || state.period === null || state.period === undefined || state.period === "") {
    return "vissza a kártyák közé";
  }
  const room = state.room_name ? `, ${state.room_name}` : "";
  return `${state.day} ${state.period}. óra${room}`;
}

// A lesson of a swap by its subject and group: the offer's `group_name` (the group, else the class), so two
// groups of one class are told apart; the state's own target name without it.
function lessonName(state, fallback) {
  if (!state) return fallback;
  const parts = [state.subject_name, state.group_name || state.target_name].filter((part) => part);
  return parts.length ? parts.join(" – ") : fallback;
}

// "Matematika – 5.a angol 1 → Kedd 3. óra; Történelem – 5.a angol 2 → Hétfő 1. óra": where each lesson of a
// swap offer ends up, read from the offer's own result.
export function describeSwap(candidate) {
  const target = (candidate && candidate.target) || {};
  const source = (candidate && candidate.source) || {};
  const lines = [];
  for (const side of ["card_a", "card_b"]) {
    const after = target[side];
    const before = source[side];
    if (!after && !before) continue;
    lines.push(`${lessonName(before || after, "Óra")} → ${place(after)}`);
  }
  return lines.join("; ");
}

// The warnings of a result as {title, message} lines, the title falling back to the code.
// A warning's `message` is its title, ": " and its description, so a line shows the title and the
// description (`details`) once each; a message in another form is shown whole.
export function warningLines(result) {
  return (result.warnings || []).map((warning) => {
    const title = warning.title || warning.code || "Figyelmeztetés";
    const message = warning.message || "";
    const lead = `${title}: `;
    let rest = warning.details || "";
    if (!rest) rest = message.startsWith(lead) ? message.slice(lead.length) : message === title ? "" : message;
    return { title, message: rest };
  });
}

// What the undo and redo buttons show: {title, disabled} each, from a history state.
export function historyButtons(history) {
  const side = (entry, empty) => ({
    title: (entry && entry.title) || empty,
    disabled: !(history && history.writable !== false && entry && entry.available),
  });
  return {
    undo: side(history && history.undo, "Nincs visszavonható művelet"),
    redo: side(history && history.redo, "Nincs újra végrehajtható művelet"),
  };
}

// The teacher colour: the same CSS custom properties the server writes for a teacher's cards, so a
// redrawn lesson keeps its colour. FNV-1a over the code points of the folded name.
export function teacherColorStyle(value) {
  const folded = String(value ?? "")
    .normalize("NFKC")
    .trim()
    .toLowerCase()
    .replace(/\s+/gu, " ");
  if (!folded || folded === "nincs tanár" || folded === "nincs tanar") return "";
  let h = 0x811c9dc5;
  for (const character of folded) {
    h ^= character.codePointAt(0);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  const hue = h % 360;
  const s = 34 + ((h >>> 9) % 9);
  const bg = 95 + ((h >>> 14) % 2);
  const borderL = 73 + ((h >>> 18) % 6);
  const chipL = 89 + ((h >>> 22) % 3);
  const borderS = Math.min(48, s + 4);
  const chipS = Math.max(28, s - 2);
  return (
    `--teacher-card-bg:hsl(${hue} ${s}% ${bg}%);--teacher-card-border:hsl(${hue} ${borderS}% ${borderL}%);` +
    `--teacher-chip-bg:hsl(${hue} ${chipS}% ${chipL}%)`
  );
}

// Bundles of the panel: for each bundle key its card ids ascending; the primary card is the first.
export function panelBundles(cards) {
  const bundles = new Map();
  for (const card of cards) {
    const key = card.bundle_key ? `${card.section_key || ""}|${card.bundle_key}` : `card:${card.card_id}`;
    if (!bundles.has(key)) bundles.set(key, []);
    bundles.get(key).push(Number(card.card_id));
  }
  for (const ids of bundles.values()) ids.sort((a, b) => a - b);
  return bundles;
}

// The confirming button of a change that warns says which change goes ahead despite the warning.
const ACCEPT_LABELS = {
  place: "Elhelyezés az ütközés ellenére",
  move: "Áthelyezés az ütközés ellenére",
  change_day: "Áthelyezés az ütközés ellenére",
  change_time: "Áthelyezés az ütközés ellenére",
  change_room: "Terem módosítása az ütközés ellenére",
  change_teacher: "Tanár módosítása az ütközés ellenére",
  change_target: "Osztály / csoport módosítása az ütközés ellenére",
  swap: "Csere az ütközés ellenére",
  place_swap: "Csere az ütközés ellenére",
};

export function acceptLabel(fields) {
  const intent = fields && fields.intent;
  if (intent === "change_room" && fields.apply_to_matching_cards) return "Terem módosítása minden egyező kártyán az ütközés ellenére";
  return ACCEPT_LABELS[intent] || "Módosítás az ütközés ellenére";
}

// The teacher choice that is the card's own teacher: the one of its id, else the one of its name (an
// imported card may hold only the name, or an id the project's teacher list does not use); null when the
// card's teacher is not among the choices.
export function cardTeacherChoice(teachers, card) {
  const list = teachers || [];
  const byId = card.teacher_id ? list.find((teacher) => Number(teacher.id) === Number(card.teacher_id)) : null;
  if (byId) return byId;
  const name = (text) => String(text || "").normalize("NFC").trim().replace(/\s+/g, " ").toLocaleLowerCase("hu");
  const wanted = name(card.teacher_name);
  return (wanted && list.find((teacher) => name(teacher.name) === wanted)) || null;
}
