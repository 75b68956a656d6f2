// The pure parts of the timetable page scripts, run by node without a browser: the fields and bodies they
// send, how they read answers, and the teacher colour they share with the server.

import assert from "node:assert/strict";
import { test } from "node:test";

import { formBody, messageOf } from "../../app/static/js/timetable/api.js";
import { fieldOfMessage } from "../../app/static/js/timetable/card_editor.js";
import {
  MAX_AVAILABILITY_TARGETS,
  PANEL_KEY,
  acceptLabel,
  affectedCardIds,
  availabilityRequest,
  cardTeacherChoice,
  commandFields,
  describeSwap,
  expandAvailability,
  historyButtons,
  reconcileCellList,
  reconcileRequest,
  requestedWeekType,
  teacherColorStyle,
  warningLines,
} from "../../app/static/js/timetable/commands.js";

test("an edit command sends only the form's fields that have a value, the flag as 1", () => {
  const fields = commandFields({
    intent: "change_room",
    workspace_id: 3,
    card_id: 12,
    placement_id: 40,
    swap_placement_id: null,
    day: "",
    period: undefined,
    room_name: "Terem 101",
    apply_to_matching_cards: true,
    related_card_ids: [1, 2],
    preview_token: "not a command field",
  });
  assert.deepEqual(fields, {
    intent: "change_room",
    workspace_id: "3",
    card_id: "12",
    placement_id: "40",
    room_name: "Terem 101",
    apply_to_matching_cards: "1",
  });
  assert.equal(commandFields({ intent: "move", apply_to_matching_cards: false }).apply_to_matching_cards, undefined);
});

test("a form body repeats list fields and leaves empty values out", () => {
  assert.equal(
    formBody({ linked_class_ids: [4, 7], subject_name: "Matematika", note: "", room_name: null, flag: true }),
    "linked_class_ids=4&linked_class_ids=7&subject_name=Matematika&flag=1",
  );
  assert.equal(formBody({ weekly_hours: "2,5" }), "weekly_hours=2%2C5");
});

test("a refusal's text is found in each answer shape of the routes", () => {
  const cases = [
    [{ ok: false, error: "A zárolt órakártya nem módosítható." }, "A zárolt órakártya nem módosítható."],
    [{ error: { code: "WORKSPACE_NOT_FOUND", title: "Hiba", message: "Nem található kiválasztott tanévi munkatér." } },
      "Nem található kiválasztott tanévi munkatér."],
    [{ ok: false, status: "blocked", code: "session_required", message: "A munkamenet lejárt." }, "A munkamenet lejárt."],
    [{ ok: true }, "tartalék"],
    [null, "tartalék"],
  ];
  for (const [body, expected] of cases) assert.equal(messageOf(body, "tartalék"), expected, JSON.stringify(body));
});

test("the availability request puts the panel first, echoes the cell ids and reads at most 800 targets", () => {
  const cells = Array.from({ length: 900 }, (_, index) => ({
    key: `editor:class:5 a|hetfo|${index}`,
    day: "Hétfő",
    period: String(index),
    row_id: "editor:class:5 a",
    day_key: "Hétfő",
    period_id: String(index),
    room_name: "",
    context_teacher_id: "9",
  }));
  const request = availabilityRequest({
    workspaceId: "3",
    cardId: "12",
    placementId: "40",
    weekType: "Hét B",
    validOn: "2026.10.01",
    cells,
  });
  assert.equal(request.workspace_id, 3);
  assert.equal(request.card_id, 12);
  assert.equal(request.placement_id, 40);
  assert.equal(request.mode, "editor");
  assert.equal(request.compact, true, "the page reads the compact answer");
  assert.equal(request.week_type, "Hét B");
  assert.equal(request.targets.length, MAX_AVAILABILITY_TARGETS);
  assert.deepEqual(request.targets[0], { key: PANEL_KEY, kind: "unplace" });
  assert.deepEqual(request.targets[1], {
    key: "editor:class:5 a|hetfo|0",
    kind: "cell",
    day: "Hétfő",
    period: 0,
    row_id: "editor:class:5 a",
    day_key: "Hétfő",
    period_id: "0",
    context_teacher_id: 9,
  });

  const unplaced = availabilityRequest({ workspaceId: 3, cardId: 12, withPanel: false, cells: cells.slice(0, 2) });
  assert.equal(unplaced.placement_id, undefined, "an unplaced card has no placement");
  assert.equal(unplaced.week_type, undefined, "no week chosen: the lesson's own applies");
  assert.equal(unplaced.targets.length, 2);
});

test("a compact availability answer gives every asked cell its status, free unless its position differs", () => {
  const free = { status: "allowed", reason: "Szabadon elhelyezhető", all_reasons: [] };
  const conflict = { status: "conflict", reason: "Ütközés", all_reasons: [{ code: "teacher_collision" }] };
  const blocked = { status: "blocked", reason: "Zárolt", all_reasons: [{ code: "invalid_day" }] };
  const half = { status: "conflict", half_week_options: { "Hét A": free, "Hét B": conflict } };
  const compact = (differing, statuses = [conflict, blocked, half]) => ({
    ok: true,
    version: 1,
    state_hash: "h",
    source: { card_id: 12 },
    free,
    statuses,
    differing,
  });
  const request = {
    targets: [
      { key: PANEL_KEY, kind: "unplace" },
      { key: "a", day: "Hétfő", period: 1 },
      { day: "Hétfő", period: 2 },
      { key: "b", day: "Hétfő", period: 3 },
      { key: "a", day: "Hétfő", period: 4 },
      { key: "c", day: "Kedd", period: 1 },
    ],
  };
  const cases = [
    {
      name: "nothing differs: every keyed cell is free",
      answer: compact([]),
      targets: { [PANEL_KEY]: free, a: free, b: free, c: free },
    },
    {
      name: "positions name their statuses, a half week with its options",
      answer: compact([[0, 1], [3, 0], [5, 2]]),
      targets: { [PANEL_KEY]: blocked, a: free, b: conflict, c: half },
    },
    {
      name: "a later cell of the same key wins, whether it differs or not",
      answer: compact([[1, 0]]),
      targets: { [PANEL_KEY]: free, a: free, b: free, c: free },
    },
    { name: "the later one differs", answer: compact([[4, 1]]), targets: { [PANEL_KEY]: free, a: blocked, b: free, c: free } },
  ];
  for (const { name, answer, targets } of cases) {
    const expanded = expandAvailability(answer, request);
    assert.deepEqual(expanded.targets, targets, name);
    assert.equal(expanded.ok, true, name);
    assert.deepEqual(expanded.source, { card_id: 12 }, name);
    assert.equal(expanded.state_hash, "h", name);
    assert.equal(expanded.differing, undefined, name);
  }

  // Only the first 800 entries are read, as the server reads them.
  const many = { targets: Array.from({ length: 801 }, (_, index) => ({ key: `k${index}` })) };
  const cut = expandAvailability(compact([[799, 0]]), many).targets;
  assert.equal(Object.keys(cut).length, MAX_AVAILABILITY_TARGETS);
  assert.deepEqual(cut.k799, conflict);
  assert.equal(cut.k800, undefined);

  // A status the answer does not hold is no answer, never a free cell; a refusal and a full answer pass.
  assert.deepEqual(expandAvailability(compact([[1, 7]]), request), { ok: false });
  assert.deepEqual(expandAvailability({ ...compact([]), free: undefined }, request), { ok: false });
  const refusal = { ok: false, version: 1, state_hash: "", source: {}, targets: {}, error: "Nem." };
  assert.equal(expandAvailability(refusal, request), refusal);
  const full = { ok: true, targets: { a: conflict } };
  assert.equal(expandAvailability(full, request), full);
});

test("only a shown single week or a half-week choice becomes the requested week type", () => {
  assert.equal(requestedWeekType("Hét A"), "Hét A");
  assert.equal(requestedWeekType("Minden héten"), "");
  assert.equal(requestedWeekType("Minden héten", "Hét B"), "Hét B");
  assert.equal(requestedWeekType("", ""), "");
});

test("the reconcile request reads eight affected cards and 64 distinct cells, else the surface is redrawn", () => {
  const result = {
    card_id: 5,
    affected_placements: [
      { card_id: 5, placement_id: 1 },
      ...Array.from({ length: 10 }, (_, index) => ({ card_id: 100 + index, placement_id: 200 + index })),
      { card_id: 100, placement_id: 300 },
    ],
  };
  assert.deepEqual(affectedCardIds(result, 5), [100, 101, 102, 103, 104, 105, 106, 107]);

  const cell = (index) => ({ cell_id: `c|${index}`, day: "Kedd", period: index, row_id: "target:7" });
  const twice = [cell(1), cell(2), cell(1)];
  assert.deepEqual(reconcileCellList(twice).map((one) => one.cell_id), ["c|1", "c|2"]);
  assert.equal(reconcileCellList(Array.from({ length: 64 }, (_, index) => cell(index))).length, 64);
  assert.equal(reconcileCellList(Array.from({ length: 65 }, (_, index) => cell(index))), null);

  const editor = reconcileRequest({
    surface: "editor",
    view: "class",
    name: "5.a",
    weekType: "Minden héten",
    validOn: "2026.09.01",
    cardId: "5",
    cardIds: [100],
    cells: [cell(3)],
  });
  assert.deepEqual(editor, {
    surface: "editor",
    card_id: 5,
    card_ids: [100],
    week_type: "Minden héten",
    valid_on: "2026.09.01",
    view: "class",
    name: "5.a",
    cells: [{ day: "Kedd", period: 3 }],
  });
  const overview = reconcileRequest({ surface: "overview", mode: "teacher", days: ["Kedd"], cardId: 5, cells: [cell(3)] });
  assert.deepEqual(overview.cells, [{ row_id: "target:7", day: "Kedd", period: 3 }]);
  assert.equal(overview.mode, "teacher");
  assert.deepEqual(overview.days, ["Kedd"]);
});

test("the history buttons take their titles from the state and are disabled when nothing can be done", () => {
  const state = {
    writable: true,
    undo_count: 2,
    redo_count: 0,
    undo: { available: true, description: "Matematika elhelyezése", title: "Visszavonás: Matematika elhelyezése" },
    redo: { available: false, description: "", title: "Nincs újra végrehajtható művelet" },
  };
  assert.deepEqual(historyButtons(state), {
    undo: { title: "Visszavonás: Matematika elhelyezése", disabled: false },
    redo: { title: "Nincs újra végrehajtható művelet", disabled: true },
  });
  const readOnly = { ...state, writable: false };
  assert.equal(historyButtons(readOnly).undo.disabled, true, "a state that is not writable offers nothing");
  assert.deepEqual(historyButtons(undefined), {
    undo: { title: "Nincs visszavonható művelet", disabled: true },
    redo: { title: "Nincs újra végrehajtható művelet", disabled: true },
  });
});

test("a swap offer says where each lesson goes", () => {
  const candidate = {
    source: {
      card_a: { subject_name: "Matematika", target_name: "5.a", day: "Hétfő", period: 1 },
      card_b: { subject_name: "Történelem", target_name: "5.b", day: "Kedd", period: 3 },
    },
    target: {
      card_a: { day: "Kedd", period: 3, room_name: "Terem 101" },
      card_b: { day: "Hétfő", period: 1, room_name: null },
    },
  };
  assert.equal(describeSwap(candidate), "Matematika – 5.a → Kedd 3. óra, Terem 101; Történelem – 5.b → Hétfő 1. óra");
  const placeSwap = {
    source: { card_a: { subject_name: "Fizika", day: null, period: null }, card_b: { subject_name: "Biológia" } },
    target: { card_a: { day: "Szerda", period: 2 }, card_b: { day: null, period: null } },
  };
  assert.equal(describeSwap(placeSwap), "Fizika → Szerda 2. óra; Biológia → vissza a kártyák közé");
});

test("a swap offer of two groups of one class names the groups, not the class twice", () => {
  const candidate = {
    source: {
      card_a: { subject_name: "Angol", target_name: "9.a", group_name: "9.a angol 1", day: "Hétfő", period: 2 },
      card_b: { subject_name: "Német", target_name: "9.a", group_name: "9.a német", day: "Kedd", period: 4 },
    },
    target: { card_a: { day: "Kedd", period: 4 }, card_b: { day: "Hétfő", period: 2 } },
  };
  assert.equal(describeSwap(candidate), "Angol – 9.a angol 1 → Kedd 4. óra; Német – 9.a német → Hétfő 2. óra");
});

test("the confirming button of a warning says which change goes ahead", () => {
  const cases = [
    [{ intent: "place" }, "Elhelyezés az ütközés ellenére"],
    [{ intent: "move" }, "Áthelyezés az ütközés ellenére"],
    [{ intent: "change_room" }, "Terem módosítása az ütközés ellenére"],
    [{ intent: "change_room", apply_to_matching_cards: "1" }, "Terem módosítása minden egyező kártyán az ütközés ellenére"],
    [{ intent: "change_teacher" }, "Tanár módosítása az ütközés ellenére"],
    [{ intent: "swap" }, "Csere az ütközés ellenére"],
    [{ intent: "something_new" }, "Módosítás az ütközés ellenére"],
    [undefined, "Módosítás az ütközés ellenére"],
  ];
  for (const [fields, label] of cases) assert.equal(acceptLabel(fields), label, JSON.stringify(fields));
});

test("the lesson dialog preselects the card's own teacher by id, else by name", () => {
  const teachers = [
    { id: 7, name: "Kovács Anna" },
    { id: 9, name: "Nagy Béla" },
  ];
  const cases = [
    ["by id", { teacher_id: 9, teacher_name: "Kovács Anna" }, 9],
    ["an imported card with the name only", { teacher_id: null, teacher_name: "Kovács Anna" }, 7],
    ["the name in other letter case and blanks", { teacher_name: "  kovács anna " }, 7],
    ["an id the list does not use, the name does", { teacher_id: 123, teacher_name: "Nagy Béla" }, 9],
    ["a teacher not in the list", { teacher_id: null, teacher_name: "Szabó Cecília" }, null],
    ["no teacher", { teacher_id: null, teacher_name: "" }, null],
  ];
  for (const [label, card, id] of cases) {
    const chosen = cardTeacherChoice(teachers, card);
    assert.equal(chosen ? chosen.id : null, id, label);
  }
  assert.equal(cardTeacherChoice(undefined, { teacher_name: "Kovács Anna" }), null);
});

test("the teacher colour is the server's: same folding, same hash, same text", () => {
  const expected =
    "--teacher-card-bg:hsl(251 41% 96%);--teacher-card-border:hsl(251 45% 74%);--teacher-chip-bg:hsl(251 39% 89%)";
  assert.equal(teacherColorStyle("abc"), expected);
  assert.equal(teacherColorStyle("  ABC "), expected);
  assert.equal(teacherColorStyle("Minta Tanár"), teacherColorStyle(" minta  tanár "));
  assert.notEqual(teacherColorStyle("Minta Tanár"), teacherColorStyle("Minta Tanar"), "code points, no accent folding");
  for (const none of [null, undefined, "   ", "Nincs tanár", "  NINCS   TANAR "]) assert.equal(teacherColorStyle(none), "");
});

test("a card route's refusal is shown at the field it concerns", () => {
  const cases = [
    ["Add meg a tantárgyat. Ha még nincs a listában, vedd fel az Órarend / Törzsadatok alatt.", "subject_name"],
    ["Válassz órarendi célt vagy csoportot. Ha még nincs, vedd fel az Órarend / Törzsadatok alatt.", "schedule_target_id"],
    ["Csak egész vagy fél óraszám adható meg, például 4 vagy 4,5.", "weekly_hours"],
    ["A heti óraszám legfeljebb 168,5 lehet.", "weekly_hours"],
    ["Az órarendi cél nem tartozik a megnyitott órarendhez.", "schedule_target_id"],
    ["A kiválasztott osztályok egyike nem az aktív órarendhez tartozik.", "linked_class_ids"],
    ["Ismeretlen hiba.", ""],
  ];
  for (const [message, field] of cases) assert.equal(fieldOfMessage(message), field, message);
});

test("a warning line names its title once and then what it is about", () => {
  const cases = [
    // The engine's shape: message = title + ": " + description, details = description.
    [
      { title: "Tanári ütközés", message: "Tanári ütközés: Tanár 11 - Angol nyelv (5.d)", details: "Tanár 11 - Angol nyelv (5.d)" },
      { title: "Tanári ütközés", message: "Tanár 11 - Angol nyelv (5.d)" },
    ],
    [
      { title: "Teremütközés", message: "Teremütközés: Terem 107" },
      { title: "Teremütközés", message: "Terem 107" },
    ],
    [{ title: "Órarendi ellenőrzés", message: "Órarendi ellenőrzés" }, { title: "Órarendi ellenőrzés", message: "" }],
    [{ code: "room_collision", message: "Más szöveg" }, { title: "room_collision", message: "Más szöveg" }],
    [{}, { title: "Figyelmeztetés", message: "" }],
  ];
  for (const [warning, line] of cases) assert.deepEqual(warningLines({ warnings: [warning] }), [line], JSON.stringify(warning));
  assert.deepEqual(warningLines({}), []);
});
