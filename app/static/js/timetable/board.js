// The timetable board of the editor and of the overviews: cards and lessons dragged onto cells or back onto
// the card panel, every change previewed and committed through the edit routes, and only the cells that
// changed redrawn from the reconcile route. One change runs at a time; a new drag waits for the one in
// flight. No failure is silent: each refusal shows the server's text.
//
// The surface adapter names what differs between the editor grid and an overview:
//   { kind: "editor" | "overview", mode, gridSelector, cellTarget(cell), dropFields(cell), reconcileBase(),
//     renderItem(item), sourceRowKey(lesson), afterRedraw() (optional: after the grid was drawn anew) }

import * as api from "./api.js";
import {
  CELL_STATUSES,
  PANEL_KEY,
  acceptLabel,
  affectedCardIds,
  cardTeacherChoice,
  availabilityRequest,
  expandAvailability,
  commandFields,
  describeSwap,
  reconcileCellList,
  reconcileRequest,
  requestedWeekType,
  targetStatus,
  warningLines,
} from "./commands.js";
import { el, openDialog, sessionExpired, toast } from "./dialogs.js";
import { enableDrag } from "./drag.js";
import { HistoryControls } from "./history.js";
import { fillCell, isolated, pageDensity, panelCard } from "./render.js";

const PANEL_SELECTOR = "#timetable-unplaced";
const LESSON_SELECTOR = ".tt-card[data-placement-id]:not([data-placement-id=''])";
const STATUS_CLASSES = CELL_STATUSES.map((status) => `tt-cell--${status}`);
const HALF_WEEKS = ["Hét A", "Hét B"];
const STATUS_LABELS = {
  allowed: "szabad",
  warning: "figyelmeztetés",
  conflict: "ütközés",
  blocked: "nem helyezhető el",
  source: "jelenlegi hely",
};

// The page data the server writes for the scripts (#timetable-page-data).
export function readPageData() {
  const node = document.getElementById("timetable-page-data");
  if (!node) return {};
  try {
    return JSON.parse(node.textContent || "{}");
  } catch {
    return {};
  }
}

// The panel's cards after its first screenful may come in a template (the overviews: hundreds of cards
// that would be styled, laid out and painted before the page's first frame). They join their list after
// that frame, or at once when anything asks for the panel before.
const LATER_CARDS = "template[data-later-cards]";

function takeLaterCards(panel) {
  if (!panel) return;
  for (const later of panel.querySelectorAll(LATER_CARDS)) later.replaceWith(later.content);
}

// After the page's load and its first frame: a task queued from an animation frame runs once it is drawn.
export function afterFirstFrame(task) {
  const queue = () => requestAnimationFrame(() => setTimeout(task, 0));
  if (document.readyState === "complete") queue();
  else addEventListener("load", queue, { once: true });
}

const cssValue = (value) => (window.CSS && CSS.escape ? CSS.escape(String(value)) : String(value).replace(/"/g, '\\"'));

// The header's counts from a committed answer's `summary`: each number in place, and an issue part shown
// only while it has something to show. Nothing changes for an answer without counts.
function applySummary(summary) {
  if (!summary) return;
  for (const node of document.querySelectorAll("[data-board-summary] [data-summary-count]")) {
    const value = summary[node.dataset.summaryCount];
    if (value !== undefined && node.textContent !== String(value)) node.textContent = String(value);
  }
  for (const part of document.querySelectorAll("[data-board-summary] [data-summary-part]")) {
    const hidden = !(Number(summary[part.dataset.summaryPart]) > 0);
    if (part.hidden !== hidden) part.hidden = hidden;
  }
}

export class Board {
  constructor({ surface, page, cardEditor }) {
    this.surface = surface;
    this.page = page;
    this.cardEditor = cardEditor;
    this.drag = null;
    this.dragSeq = 0;
    this.pending = Promise.resolve();
    this.history = new HistoryControls({ busy: () => this.idle(), onChanged: (answer) => this.afterHistory(answer) });
  }

  start() {
    enableDrag(document.body, {
      sourceSelector: ".tt-card[data-card-id]",
      targetSelector: `[data-cell-id], ${PANEL_SELECTOR}`,
      onStart: (source) => this.beginDrag(source),
      onOver: (drag, target) => this.hover(target),
      onDrop: (drag, target) => this.drop(drag, target),
      onCancel: (drag) => this.endDrag(drag),
    });
    document.addEventListener("click", (event) => this.onClick(event));
    document.addEventListener("dblclick", (event) => this.onDoubleClick(event));
    this.history.refresh();
    if (document.querySelector(`${PANEL_SELECTOR} ${LATER_CARDS}`)) afterFirstFrame(() => this.updatePanel());
    else this.updatePanel();
    this.focusFromAddress();
  }

  grid() {
    return document.querySelector(this.surface.gridSelector);
  }
  panel() {
    const panel = document.querySelector(PANEL_SELECTOR);
    takeLaterCards(panel);
    return panel;
  }
  cells() {
    const grid = this.grid();
    return grid ? [...grid.querySelectorAll("[data-cell-id]")] : [];
  }
  cellById(cellId) {
    const grid = this.grid();
    return grid ? grid.querySelector(`[data-cell-id="${cssValue(cellId)}"]`) : null;
  }

  // Resolves once no change is in flight (failures included).
  idle() {
    return this.pending.catch(() => {});
  }
  // Runs `task` after the change in flight; the next one waits for it.
  enqueue(task) {
    const run = this.idle().then(task);
    this.pending = run.catch((failure) => toast(failure.message || String(failure), "error"));
    return this.pending;
  }

  // --- Dragging --------------------------------------------------------------------------------------------
  beginDrag(source) {
    if (this.page.read_only) return null;
    const grid = this.grid();
    const panel = this.panel();
    const inPanel = Boolean(panel && panel.contains(source));
    if (!inPanel && !(grid && grid.contains(source))) return null;
    const placementId = inPanel ? null : Number(source.dataset.placementId) || null;
    if (!inPanel && !placementId) return null;
    const drag = {
      id: ++this.dragSeq,
      cardId: Number(source.dataset.cardId),
      placementId,
      source,
      sourceCell: inPanel ? null : source.closest("[data-cell-id]"),
      answer: null,
      ended: false,
      dropped: false,
      refused: false,
      controller: new AbortController(),
    };
    this.drag = drag;
    drag.ready = this.idle().then(() => this.requestAvailability(drag));
    return drag;
  }

  // The cells in the window first, so the 800 that are asked about are the ones the user sees.
  visibleTargets() {
    const height = window.innerHeight;
    const width = window.innerWidth;
    const seen = [];
    const rest = [];
    for (const cell of this.cells()) {
      const box = cell.getBoundingClientRect();
      const onScreen = box.bottom > 0 && box.top < height && box.right > 0 && box.left < width;
      (onScreen ? seen : rest).push(this.surface.cellTarget(cell));
    }
    return seen.concat(rest);
  }

  async requestAvailability(drag) {
    if (drag.ended && !drag.dropped) return null;
    const request = availabilityRequest({
      workspaceId: this.page.workspace_id,
      cardId: drag.cardId,
      placementId: drag.placementId,
      mode: this.surface.kind === "editor" ? "editor" : this.surface.mode,
      sourceRowKey: drag.sourceCell && this.surface.kind !== "editor" ? drag.sourceCell.dataset.rowId : "",
      weekType: requestedWeekType(this.page.selected_week_type),
      validOn: this.page.valid_on,
      cells: this.visibleTargets(),
      withPanel: Boolean(drag.placementId),
    });
    let answer;
    try {
      const reply = await api.availability(request, drag.controller.signal);
      if (reply.status === 401) {
        drag.refused = true;
        if (!drag.ended) sessionExpired(api.messageOf(reply.body, "A munkamenet lejárt."));
        return null;
      }
      answer = expandAvailability(reply.body, request);
    } catch (failure) {
      if (failure && failure.name === "AbortError") return null;
      drag.refused = true;
      toast(failure.message, "error");
      return null;
    }
    // A late answer to a drag that has been cancelled, or that another drag replaced, is dropped.
    if ((drag.ended && !drag.dropped) || (this.drag && this.drag !== drag)) return null;
    if (!answer || answer.ok !== true) {
      drag.refused = true;
      toast(api.messageOf(answer, "A kártya most nem mozgatható."), "error");
      this.clearMarks();
      return null;
    }
    drag.answer = answer;
    if (!drag.ended) this.markCells(answer);
    return answer;
  }

  markCells(answer) {
    for (const cell of this.cells()) {
      const status = answer.targets[cell.dataset.cellId];
      if (!status) continue;
      cell.classList.remove(...STATUS_CLASSES);
      cell.classList.add(`tt-cell--${status.status}`);
      cell.dataset.dropStatus = status.status;
      if (!("titleBefore" in cell.dataset)) cell.dataset.titleBefore = cell.getAttribute("title") || "";
      cell.title = status.reason || STATUS_LABELS[status.status] || "";
    }
    const panel = this.panel();
    const panelStatus = answer.targets[PANEL_KEY];
    if (panel && panelStatus) {
      panel.classList.add(`tt-panel--${panelStatus.status}`);
      panel.dataset.dropStatus = panelStatus.status;
    }
  }

  clearMarks() {
    const grid = this.grid();
    for (const cell of grid ? grid.querySelectorAll("[data-cell-id][data-drop-status]") : []) {
      cell.classList.remove(...STATUS_CLASSES, "tt-drop-hover");
      delete cell.dataset.dropStatus;
      if ("titleBefore" in cell.dataset) {
        if (cell.dataset.titleBefore) cell.title = cell.dataset.titleBefore;
        else cell.removeAttribute("title");
        delete cell.dataset.titleBefore;
      }
    }
    for (const node of document.querySelectorAll(".tt-drop-hover")) node.classList.remove("tt-drop-hover");
    const panel = this.panel();
    if (panel) {
      panel.classList.remove(...CELL_STATUSES.map((status) => `tt-panel--${status}`));
      delete panel.dataset.dropStatus;
    }
  }

  hover(target) {
    for (const node of document.querySelectorAll(".tt-drop-hover")) node.classList.remove("tt-drop-hover");
    if (target) target.classList.add("tt-drop-hover");
  }

  endDrag(drag) {
    drag.ended = true;
    drag.controller.abort();
    if (this.drag === drag) this.drag = null;
    this.clearMarks();
  }

  drop(drag, target) {
    // Drop to redrawn cells is the editor's own measure of speed (performance entry "tt-drop-redrawn").
    performance.clearMarks("tt-drop");
    performance.mark("tt-drop");
    drag.ended = true;
    drag.dropped = true;
    if (this.drag === drag) this.drag = null;
    this.clearMarks();
    if (!target || drag.refused) {
      drag.controller.abort();
      return;
    }
    this.enqueue(() => this.runDrop(drag, target));
  }

  async chooseHalfWeek(status) {
    const options = status.half_week_options || {};
    return openDialog({
      title: "Melyik hétre kerüljön az óra?",
      name: "half-week",
      build: () => [el("p", { text: "Ez a kártya kéthetente van; válassza ki a hetet." })],
      actions: HALF_WEEKS.map((week) => {
        const option = options[week] || {};
        const note = option.status ? ` (${STATUS_LABELS[option.status] || option.status})` : "";
        return { label: `${week}${note}`, value: week, tone: option.status === "allowed" ? "primary" : "secondary", name: week };
      }),
    });
  }

  async runDrop(drag, target) {
    const base = { workspace_id: this.page.workspace_id, card_id: drag.cardId, valid_on: this.page.valid_on };
    if (this.surface.contextTeacherId) base.context_teacher_id = this.surface.contextTeacherId(drag.sourceCell);
    if (target.matches(PANEL_SELECTOR)) {
      if (!drag.placementId) return;
      if (!drag.answer) drag.controller.abort();
      if (drag.refused) return;
      await this.execute({ ...base, intent: "unplace", placement_id: drag.placementId }, [drag.sourceCell]);
      return;
    }
    if (drag.sourceCell === target && !this.surface.movesWithinCell) return;
    // The availability answer says whether the card may move at all and, for a half-week card, which
    // weeks it can take here; it is advisory otherwise, and the preview decides. So only a half-week card
    // waits for a late answer; any other drop is previewed at once and the late answer is not needed.
    let answer = drag.answer;
    if (!answer && drag.source.classList.contains("tt-card--half")) answer = await drag.ready;
    else if (!answer) drag.controller.abort();
    if (drag.refused) return;
    let chosenWeek = "";
    const status = answer ? targetStatus(answer, target.dataset.cellId) : null;
    if (status && status.half_week_options) {
      chosenWeek = await this.chooseHalfWeek(status);
      if (!chosenWeek) return;
    }
    const command = {
      ...base,
      ...this.surface.dropFields(target),
      intent: drag.placementId ? "move" : "place",
      placement_id: drag.placementId,
      day: target.dataset.day,
      period: target.dataset.period,
      week_type: requestedWeekType(this.page.selected_week_type, chosenWeek),
    };
    await this.execute(command, [drag.sourceCell, target]);
  }

  // --- Preview, confirm, commit --------------------------------------------------------------------------
  // Previews `command`, asks when it warns, commits, and redraws `cells` with every cell that holds an
  // affected card. Resolves true when committed.
  async execute(command, cells) {
    const fields = commandFields(command);
    let preview;
    try {
      preview = await api.editPreview(fields);
    } catch (failure) {
      toast(failure.message, "error");
      return false;
    }
    const { status, body } = preview;
    if (status === 401) {
      await sessionExpired(api.messageOf(body, "A munkamenet lejárt."));
      return false;
    }
    if (status !== 200 || !body || body.status === "blocked" || body.ok === false) {
      toast(api.messageOf(body, firstBlock(body) || "A módosítás nem hajtható végre."), "error");
      return false;
    }
    let choice = { fields, token: body.preview_token, accept: false };
    if (body.status === "warning") {
      choice = await this.warningDialog(body, fields);
      if (!choice) return false;
    }
    return this.commit(choice, command, cells);
  }

  async commit(choice, command, cells, retried = false) {
    let reply;
    try {
      reply = await api.editCommit(choice.fields, choice.token, choice.accept);
    } catch (failure) {
      toast(failure.message, "error");
      return false;
    }
    const { status, body } = reply;
    if (body && body.history) this.history.apply(body.history);
    if (status === 200 && body && body.ok && body.committed) {
      applySummary(body.summary);
      await this.reconcileAfter(body, cells, command.card_id);
      return true;
    }
    if (status === 401) {
      await sessionExpired(api.messageOf(body, "A munkamenet lejárt."));
      return false;
    }
    // The state moved on between preview and commit and the change now warns: ask again, once.
    if (!retried && body && body.requires_confirmation && body.preview_token && !choice.accept) {
      const again = await this.warningDialog(body, choice.fields);
      if (!again) return false;
      return this.commit(again, command, cells, true);
    }
    toast(api.messageOf(body, firstBlock(body) || "A módosítás nem menthető."), "error");
    await this.reconcileAfter({ card_id: command.card_id, affected_placements: [] }, cells, command.card_id);
    return false;
  }

  // The confirmation of a change that warns: the warnings, the confirming button, and one button per
  // swap offer (what goes where and which warning it answers). Resolves with what to commit, or null.
  warningDialog(result, fields) {
    const candidates = result.swap_candidates || [];
    return openDialog({
      title: "Ütközés – megerősítés szükséges",
      name: "warning",
      wide: true,
      actions: [
        {
          label: acceptLabel(fields),
          value: { fields, token: result.preview_token, accept: true },
          tone: "primary",
          name: "accept",
        },
      ],
      build: (close) => {
        const list = el(
          "ul",
          { className: "tt-warning-list" },
          warningLines(result).map((line) =>
            el("li", {}, [el("strong", { text: line.title }), line.message ? ` – ${line.message}` : ""]),
          ),
        );
        const parts = [el("p", { text: "A módosítás a következő ütközést okozza:" }), list];
        if (candidates.length) {
          parts.push(el("p", { className: "tt-swap-lead", text: "Ütközés helyett csere is választható:" }));
          const offers = el("div", { className: "tt-swap-list" });
          for (const candidate of candidates) {
            const triggers = (candidate.trigger_warnings || []).map((warning) => warning.title || warning.message);
            const button = el("button", { type: "button", className: "btn btn-secondary tt-swap-offer", "data-swap-offer": candidate.swap_placement_id }, [
              el("span", { className: "tt-swap-text", text: `Csere: ${describeSwap(candidate)}` }),
              triggers.length ? el("span", { className: "tt-swap-reason", text: `Megoldja: ${triggers.join("; ")}` }) : null,
              candidate.status === "warning"
                ? el("span", { className: "tt-swap-reason", text: `Figyelmeztetéssel: ${warningLines(candidate).map((line) => line.title).join("; ")}` })
                : null,
            ]);
            button.addEventListener("click", () =>
              close({ fields: candidate.commit_fields, token: candidate.preview_token, accept: candidate.status === "warning" }),
            );
            offers.append(button);
          }
          parts.push(offers);
        }
        return parts;
      },
    });
  }

  // --- Redrawing -------------------------------------------------------------------------------------------
  cellsHolding(cardIds) {
    const grid = this.grid();
    if (!grid) return [];
    const cells = [];
    for (const id of cardIds) {
      for (const lesson of grid.querySelectorAll(`${LESSON_SELECTOR}[data-card-id="${cssValue(id)}"]`)) {
        const cell = lesson.closest("[data-cell-id]");
        if (cell) cells.push(cell);
      }
    }
    return cells;
  }

  async reconcileAfter(result, cells, fallbackCardId) {
    const cardId = Number(result.card_id || fallbackCardId);
    const cardIds = affectedCardIds(result, cardId);
    const nodes = [...(cells || []), ...this.cellsHolding([cardId, ...cardIds])].filter(Boolean);
    const list = reconcileCellList(
      nodes.map((cell) => ({
        cell_id: cell.dataset.cellId,
        row_id: cell.dataset.rowId,
        day: cell.dataset.day,
        period: cell.dataset.period,
      })),
    );
    if (!list) {
      await this.redrawAll();
      return;
    }
    const request = reconcileRequest({
      ...this.surface.reconcileBase(),
      weekType: this.page.selected_week_type,
      validOn: this.page.valid_on,
      cardId,
      cardIds,
      cells: list,
    });
    let reply;
    try {
      reply = await api.reconcileCells(request);
    } catch (failure) {
      toast(failure.message, "error");
      await this.redrawAll();
      return;
    }
    if (reply.status !== 200 || !reply.body || !reply.body.ok) {
      toast(api.messageOf(reply.body, "A rács frissítése nem sikerült."), "error");
      await this.redrawAll();
      return;
    }
    this.applyReconcile(reply.body, [cardId, ...cardIds]);
  }

  applyReconcile(answer, cardIds) {
    const answered = new Set();
    for (const cell of answer.cells || []) {
      answered.add(cell.cell_id);
      const node = this.cellById(cell.cell_id);
      if (!node) continue;
      fillCell(node, (cell.items || []).map((item) => this.surface.renderItem(item)));
    }
    // A lesson of a gathered card outside the answered cells no longer stands there.
    const grid = this.grid();
    if (grid) {
      for (const id of cardIds) {
        for (const lesson of grid.querySelectorAll(`${LESSON_SELECTOR}[data-card-id="${cssValue(id)}"]`)) {
          const cell = lesson.closest("[data-cell-id]");
          if (!cell || !answered.has(cell.dataset.cellId)) lesson.remove();
        }
      }
    }
    const payloads = [...(answer.cards || [])];
    if (answer.card && answer.card.card_id && !payloads.some((card) => card.card_id === answer.card.card_id)) {
      payloads.push(answer.card);
    }
    let panelChanged = false;
    for (const payload of payloads) {
      const unplaced = payload.placement_id === null || payload.placement_id === undefined;
      if (unplaced ? this.showInPanel(payload) : this.removeFromPanel(payload.card_id)) panelChanged = true;
    }
    if (panelChanged) this.updatePanel();
    if (performance.getEntriesByName("tt-drop", "mark").length) {
      performance.measure("tt-drop-redrawn", "tt-drop");
      // And to the frame that shows it: style, layout and paint of the redrawn cells included.
      requestAnimationFrame(() =>
        setTimeout(() => {
          if (!performance.getEntriesByName("tt-drop", "mark").length) return;
          performance.measure("tt-drop-painted", "tt-drop");
          performance.clearMarks("tt-drop");
        }, 0),
      );
    }
  }

  panelCards() {
    const panel = this.panel();
    return panel ? [...panel.querySelectorAll(".tt-card[data-card-id]")] : [];
  }

  showInPanel(payload) {
    const panel = this.panel();
    if (!panel) return false;
    const existing = panel.querySelector(`.tt-card[data-card-id="${cssValue(payload.card_id)}"]`);
    if (existing) {
      existing.classList.toggle("tt-card--conflict", Boolean(payload.has_conflict));
      return false;
    }
    const sameBundle = payload.bundle_key
      ? this.panelCards().find((card) => card.dataset.bundleKey === payload.bundle_key)
      : null;
    const section = sameBundle
      ? sameBundle.closest("[data-section-key]")
      : panel.querySelector("[data-section-key]");
    const sectionKey = section ? section.dataset.sectionKey : "";
    const card = panelCard(payload, {
      sectionKey,
      mode: this.surface.kind === "editor" ? "" : this.surface.mode,
      density: pageDensity(),
    });
    if (sameBundle) {
      sameBundle.after(card);
    } else {
      const list = (section || panel).querySelector(".tt-card-list") || section || panel;
      for (const note of panel.querySelectorAll(".tt-empty-note")) note.remove();
      list.append(card);
    }
    return true;
  }

  // True when the card was in the panel.
  removeFromPanel(cardId) {
    const panel = this.panel();
    const card = panel && panel.querySelector(`.tt-card[data-card-id="${cssValue(cardId)}"]`);
    if (!card) return false;
    card.remove();
    return true;
  }

  // Bundle counts after cards left or joined the panel: the lowest id of a bundle shows, with "×n". Only
  // what differs is written, so the cards that kept their place cost no style work.
  updatePanel() {
    const cards = this.panelCards();
    const groups = new Map();
    for (const card of cards) {
      const key = card.dataset.bundleKey ? `${card.dataset.sectionKey || ""}|${card.dataset.bundleKey}` : `card:${card.dataset.cardId}`;
      if (!groups.has(key)) groups.set(key, []);
      groups.get(key).push(card);
    }
    for (const members of groups.values()) {
      members.sort((a, b) => Number(a.dataset.cardId) - Number(b.dataset.cardId));
      const count = String(members.length);
      members.forEach((card, index) => {
        const primary = index === 0 ? "1" : "0";
        if (card.dataset.bundleCount !== count) card.dataset.bundleCount = count;
        if (card.dataset.bundlePrimary !== primary) card.dataset.bundlePrimary = primary;
        if (card.hidden !== (index !== 0)) card.hidden = index !== 0;
        let label = card.querySelector(".tt-card-count");
        if (!label && members.length > 1) {
          label = el("span", { className: "tt-card-count" });
          card.append(label);
        }
        if (label) {
          const text = members.length > 1 ? `×${members.length}` : "";
          if (label.textContent !== text) label.textContent = text;
          if (label.hidden !== members.length < 2) label.hidden = members.length < 2;
        }
      });
    }
    const total = String(cards.length);
    for (const counter of document.querySelectorAll("[data-card-panel-count]")) {
      if (counter.textContent !== total) counter.textContent = total;
    }
    // An overview gives an empty panel's width to its grid (timetable.css).
    const side = this.panel()?.closest(".tt-side");
    if (side && side.hasAttribute("data-panel-empty") !== (cards.length === 0)) {
      side.toggleAttribute("data-panel-empty", cards.length === 0);
    }
  }

  // The page's board section again from the server (more changed cells than one reconcile answers, a
  // card saved in the card editor); the address stays, nothing reloads.
  async redrawAll() {
    let html;
    try {
      const response = await fetch(location.href, { headers: { Accept: "text/html" }, credentials: "same-origin" });
      if (!response.ok) throw new Error(String(response.status));
      html = await response.text();
    } catch {
      toast("A rács frissítése nem sikerült. Kérjük, töltse újra az oldalt.", "error");
      return;
    }
    const fresh = new DOMParser().parseFromString(html, "text/html");
    // The teachers' colour classes (the overviews' head) come along with the cards that name them.
    for (const selector of [this.surface.gridSelector, PANEL_SELECTOR, "#timetable-page-data", "[data-board-summary]", "#timetable-colours"]) {
      const now = document.querySelectorAll(selector);
      const next = fresh.querySelectorAll(selector);
      now.forEach((node, index) => {
        if (next[index]) node.replaceWith(document.importNode(next[index], true));
      });
    }
    if (this.surface.afterRedraw) this.surface.afterRedraw();
    this.page = { ...this.page, ...readPageData() };
    this.updatePanel();
    await this.history.refresh();
  }

  async afterHistory(answer) {
    applySummary(answer.summary);
    await this.reconcileAfter(answer, [], answer.card_id);
  }

  // --- Clicks: a placed lesson, an unplaced card, the new-card button -------------------------------------
  onClick(event) {
    const target = event.target;
    if (!target.closest || target.closest("dialog")) return;
    if (target.closest("[data-card-editor-new]")) {
      event.preventDefault();
      this.cardEditor.create(this.surface.newCardDefaults ? this.surface.newCardDefaults() : {});
      return;
    }
    const grid = this.grid();
    const lesson = target.closest(LESSON_SELECTOR);
    if (lesson && grid && grid.contains(lesson)) {
      event.preventDefault();
      this.enqueue(() => this.lessonDialog(lesson));
      return;
    }
    const panel = this.panel();
    const card = target.closest(".tt-card[data-card-id]");
    if (card && panel && panel.contains(card)) {
      event.preventDefault();
      this.cardDialog(card);
    }
  }

  onDoubleClick(event) {
    const panel = this.panel();
    const card = event.target.closest && event.target.closest(".tt-card[data-card-id]");
    if (card && panel && panel.contains(card)) this.cardEditor.edit(card.dataset.cardId);
  }

  // An unplaced card: edit, duplicate, delete, and for a group card of no class its classes.
  async cardDialog(card) {
    const cardId = card.dataset.cardId;
    const title = card.querySelector(".tt-card-subject");
    const label = title ? title.textContent : card.textContent.trim().split("\n")[0];
    const actions = [
      { label: "Szerkesztés", value: "edit", tone: "primary", name: "edit" },
      { label: "Másolat", value: "duplicate", tone: "secondary", name: "duplicate" },
      { label: "Törlés", value: "delete", tone: "danger", name: "delete" },
    ];
    // A group card of no class: its target is a group with no linked class.
    const target = (this.page.card_targets || {})[cardId];
    const linked = (this.page.linked_class_names_by_card || {})[cardId] || [];
    const unclassified =
      card.dataset.unclassified === "1" || Boolean(target && target.target_type !== "class" && linked.length === 0);
    const targetId = card.dataset.targetId || (target && target.id);
    if (unclassified && targetId) {
      actions.unshift({ label: "Osztályok megadása", value: "classes", tone: "secondary", name: "classes" });
    }
    const choice = await openDialog({
      title: label || "Órakártya",
      name: "card",
      cancelLabel: "Bezárás",
      actions,
      build: () => [el("p", { text: "Húzza a kártyát a rácsra az elhelyezéshez, vagy válasszon műveletet." })],
    });
    if (choice === "edit") await this.cardEditor.edit(cardId);
    else if (choice === "duplicate") await this.cardEditor.duplicate(cardId);
    else if (choice === "delete") await this.cardEditor.remove(cardId, label);
    else if (choice === "classes") await this.cardEditor.groupClasses(targetId);
  }

  // A placed lesson: another room (optionally on every matching card), teacher or target, or off the grid;
  // each through preview and commit like a drop.
  async lessonDialog(lesson) {
    const cardId = Number(lesson.dataset.cardId);
    const placementId = Number(lesson.dataset.placementId);
    const cell = lesson.closest("[data-cell-id]");
    let state;
    try {
      state = await api.cardState(cardId);
    } catch (failure) {
      toast(failure.message, "error");
      return;
    }
    if (state.status !== 200 || !state.body.ok) {
      toast(api.messageOf(state.body, "Az órakártya nem található az aktív órarendben."), "error");
      return;
    }
    const card = state.body.card;
    const choices = this.cardEditor.choices || {};
    const choice = await openDialog({
      title: `${card.subject_name || "Óra"} – ${card.day} ${card.period}. óra`,
      name: "lesson",
      wide: true,
      cancelLabel: "Bezárás",
      actions: [
        { label: "Kártya szerkesztése", value: { edit: true }, tone: "secondary", name: "edit" },
        { label: "Levétel a rácsról", value: { intent: "unplace" }, tone: "danger", name: "unplace" },
      ],
      build: (close) => lessonForm(card, choices, close),
    });
    if (!choice) return;
    if (choice.edit) {
      await this.cardEditor.edit(cardId);
      return;
    }
    const command = {
      workspace_id: this.page.workspace_id,
      card_id: cardId,
      placement_id: placementId,
      valid_on: this.page.valid_on,
      ...choice,
    };
    if (this.surface.contextTeacherId) command.context_teacher_id = this.surface.contextTeacherId(cell);
    await this.execute(command, [cell]);
  }

  // An issue link's focus_day and focus_period: the cell is marked and scrolled into view.
  focusFromAddress() {
    const query = new URLSearchParams(location.search);
    const day = query.get("focus_day");
    const period = query.get("focus_period");
    if (!day || !period) return;
    const marked = this.cells().filter((cell) => cell.dataset.day === day && cell.dataset.period === String(Number(period)));
    for (const cell of marked) cell.classList.add("tt-cell--focus");
    if (marked[0]) marked[0].scrollIntoView({ block: "center", inline: "center" });
  }
}

function firstBlock(body) {
  return body && body.blocks && body.blocks[0] ? body.blocks[0].message : "";
}

// The lesson dialog's three small forms; each submits by closing the dialog with its command fields.
function lessonForm(card, choices, close) {
  const info = el("p", {
    className: "tt-lesson-info",
    text: [card.teacher_name, card.target_name, card.room_name || "Terem nélkül", card.week_type].filter(Boolean).map(isolated).join(" · "),
  });
  // Each field opens on the card's own value, also where the choices do not list it (a teacher, room or
  // class known only from a taken-over timetable): then as a first entry that changes nothing when sent.
  const roomChoices = choices.rooms || [];
  const ownRoom = card.room_name && !roomChoices.includes(card.room_name) ? [card.room_name] : [];
  const rooms = el("select", { className: "select", name: "room_name", "data-lesson-room": true }, [
    el("option", { value: "", text: "Nincs terem", selected: !card.room_name }),
    ...[...ownRoom, ...roomChoices].map((room) => el("option", { value: room, text: room, selected: room === card.room_name })),
  ]);
  const matching = el("input", { type: "checkbox", name: "apply_to_matching_cards", value: "1" });
  const roomButton = el("button", { type: "button", className: "btn btn-primary btn-sm", text: "Terem módosítása", "data-lesson-action": "room" });
  roomButton.addEventListener("click", () =>
    close({ intent: "change_room", room_name: rooms.value, week_type: card.week_type, apply_to_matching_cards: matching.checked }),
  );
  const ownTeacher = cardTeacherChoice(choices.teacher_ids, card);
  const teachers = el("select", { className: "select", name: "teacher_id", "data-lesson-teacher": true }, [
    ownTeacher || !card.teacher_name
      ? el("option", { value: "", text: "Válasszon tanárt…" })
      : el("option", { value: "", text: card.teacher_name, selected: true }),
    ...(choices.teacher_ids || []).map((teacher) =>
      el("option", { value: teacher.id, text: teacher.name, selected: teacher === ownTeacher }),
    ),
  ]);
  const teacherButton = el("button", { type: "button", className: "btn btn-primary btn-sm", text: "Tanár módosítása", "data-lesson-action": "teacher" });
  teacherButton.addEventListener("click", () => {
    if (teachers.value) close({ intent: "change_teacher", teacher_id: teachers.value });
    else toast("Válasszon tanárt.", "error");
  });
  const listedTarget = (choices.schedule_targets || []).some((target) => Number(target.id) === Number(card.target_id));
  const targets = el("select", { className: "select", name: "target_id", "data-lesson-target": true }, [
    listedTarget || !card.target_name
      ? el("option", { value: "", text: "Válasszon osztályt vagy csoportot…" })
      : el("option", { value: "", text: card.target_name, selected: true }),
    ...(choices.schedule_targets || []).map((target) =>
      el("option", { value: target.id, text: target.kreta_name || target.name, selected: Number(target.id) === Number(card.target_id) }),
    ),
  ]);
  const targetButton = el("button", { type: "button", className: "btn btn-primary btn-sm", text: "Cél módosítása", "data-lesson-action": "target" });
  targetButton.addEventListener("click", () => {
    if (targets.value) close({ intent: "change_target", target_id: targets.value });
    else toast("Válasszon osztályt vagy csoportot.", "error");
  });
  const row = (label, control, extra, button) =>
    el("div", { className: "tt-lesson-row" }, [el("label", { className: "tt-lesson-label", text: label }), control, extra, button]);
  return [
    info,
    row("Terem", rooms, el("label", { className: "tt-check" }, [matching, " minden egyező kártyán"]), roomButton),
    row("Tanár", teachers, null, teacherButton),
    row("Osztály / csoport", targets, null, targetButton),
  ];
}
