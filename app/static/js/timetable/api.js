// The editor's JSON interface, one function per route. Form routes get form-encoded fields (a list value
// repeats its field; null, undefined and "" are left out, as the server counts an empty field as absent);
// availability and reconcile get a JSON object.
//
// Every call resolves with { status, body } whatever the status: a 409 of a commit, a 400 of the card
// editor or the 401 of undo carry answers that the caller shows. Only a failed exchange (no answer, or an
// answer that is not JSON) rejects, with an ApiError whose message is a Hungarian text for the user.

export const NETWORK_FAILURE = "A kiszolgáló nem érhető el. Kérjük, próbálja újra.";
export const BAD_ANSWER = "A kiszolgáló válasza nem értelmezhető. Kérjük, próbálja újra.";

export class ApiError extends Error {
  constructor(message, status = 0) {
    super(message);
    this.name = "ApiError";
    this.status = status;
  }
}

// The form body of `fields`: members in their order, a list once per entry, empty values left out.
export function formBody(fields) {
  const params = new URLSearchParams();
  for (const [name, value] of Object.entries(fields || {})) {
    const values = Array.isArray(value) ? value : [value];
    for (const one of values) {
      if (one === null || one === undefined || one === "") continue;
      params.append(name, typeof one === "boolean" ? (one ? "1" : "0") : String(one));
    }
  }
  return params.toString();
}

// The Hungarian text of a refusal: `error` as text, the school-year error's `error.message`, or `message`.
export function messageOf(body, fallback = "") {
  if (!body || typeof body !== "object") return fallback;
  if (typeof body.error === "string" && body.error) return body.error;
  if (body.error && typeof body.error === "object" && body.error.message) return String(body.error.message);
  if (typeof body.message === "string" && body.message) return body.message;
  return fallback;
}

const JSON_HEADERS = { Accept: "application/json", "X-Requested-With": "XMLHttpRequest" };

async function exchange(method, url, { form, json, signal } = {}) {
  const init = { method, headers: { ...JSON_HEADERS }, credentials: "same-origin", signal };
  if (form !== undefined) {
    init.headers["Content-Type"] = "application/x-www-form-urlencoded;charset=UTF-8";
    init.body = formBody(form);
  } else if (json !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(json);
  }
  let response;
  try {
    response = await fetch(url, init);
  } catch (error) {
    if (error && error.name === "AbortError") throw error;
    throw new ApiError(NETWORK_FAILURE);
  }
  let body;
  try {
    body = await response.json();
  } catch {
    throw new ApiError(BAD_ANSWER, response.status);
  }
  return { status: response.status, body, headers: response.headers };
}

const id = (value) => encodeURIComponent(String(value));

// --- Edit commands ---------------------------------------------------------------------------------------
export const editPreview = (fields) => exchange("POST", "/api/timetable/edit/preview", { form: fields });
export const editCommit = (fields, previewToken, acceptWarnings = false) =>
  exchange("POST", "/api/timetable/edit/commit", {
    form: { ...fields, preview_token: previewToken, accept_warnings: acceptWarnings ? "1" : "" },
  });
export const availability = (request, signal) =>
  exchange("POST", "/api/timetable/edit/availability", { json: request, signal });
export const reconcileCells = (request) =>
  exchange("POST", "/api/timetable/edit/reconcile-cells", { json: request });
export const cardState = (cardId) => exchange("GET", `/api/timetable/edit/card/${id(cardId)}`);

// --- Undo and redo ---------------------------------------------------------------------------------------
export const historyState = () => exchange("GET", "/api/timetable/history/state");
export const historyUndo = (acceptWarnings = false) =>
  exchange("POST", "/api/timetable/history/undo", { form: { accept_warnings: acceptWarnings ? "1" : "" } });
export const historyRedo = (acceptWarnings = false) =>
  exchange("POST", "/api/timetable/history/redo", { form: { accept_warnings: acceptWarnings ? "1" : "" } });

// --- Group–class relationship ----------------------------------------------------------------------------
export const groupClassRelationship = (targetId) =>
  exchange("GET", `/api/timetable/group-class-relationships/${id(targetId)}`);
export const saveGroupClassRelationship = (targetId, { classTargetIds = [], noClass = false, saveToMaster = true }) =>
  exchange("POST", `/api/timetable/group-class-relationships/${id(targetId)}`, {
    form: { class_target_ids: classTargetIds, no_class: noClass ? "1" : "", save_to_master: saveToMaster ? "1" : "0" },
  });

// --- Direct placement (no preview, no undo entry) -------------------------------------------------------
export const place = (fields) => exchange("POST", "/api/timetable/place", { form: fields });
export const placePreview = (fields) => exchange("POST", "/api/timetable/place-preview", { form: fields });
export const unplace = (placementId) => exchange("POST", `/api/timetable/unplace/${id(placementId)}`, { form: {} });
export const updatePlacement = (placementId, { week_type, room_name }) =>
  exchange("POST", `/api/timetable/placement/${id(placementId)}/update`, { form: { week_type, room_name } });
export const previewRoomForTarget = ({ target_name, room_name, only_missing }) =>
  exchange("POST", "/api/timetable/set-room-for-target/preview", {
    form: { target_name, room_name, only_missing: only_missing ? "1" : "" },
  });
export const setRoomForTarget = ({ target_name, room_name, only_missing }) =>
  exchange("POST", "/api/timetable/set-room-for-target", {
    form: { target_name, room_name, only_missing: only_missing ? "1" : "" },
  });

// --- Lesson cards ----------------------------------------------------------------------------------------
// `card` holds the lesson card form: subject_name, teacher_name, schedule_target_id, linked_class_ids (a
// list), room_name, week_type, note, weekly_hours.
export const getCard = (cardId) => exchange("GET", `/api/timetable/cards/${id(cardId)}`);
export const createCard = (card) => exchange("POST", "/api/timetable/cards", { form: card });
export const duplicateCard = (cardId) =>
  exchange("POST", `/api/timetable/cards/${id(cardId)}/duplicate`, { form: {} });
export const updateCard = (cardId, card) => exchange("POST", `/api/timetable/cards/${id(cardId)}`, { form: card });
export const deleteCard = (cardId) => exchange("DELETE", `/api/timetable/cards/${id(cardId)}`);
export const unplacedCards = (limit = 2000) =>
  exchange("GET", `/api/timetable/unplaced-cards?limit=${id(limit)}`);
