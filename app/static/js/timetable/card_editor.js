// The lesson card editor (editor, cards and overview pages): create, edit, duplicate and delete a card,
// and the group–class dialog of a group card that belongs to no class. Every save goes to the card routes;
// a refusal (400, 422) is shown at the field it concerns and the dialog stays open.
//
// `choices` are the page's card editor choices: teachers, subjects, rooms, week_types (names) and
// schedule_targets [{id, name, kreta_name, target_type}].

import * as api from "./api.js";
import { confirmAction, el, openFormDialog, toast } from "./dialogs.js";

const WEEK_TYPES = ["Minden héten", "Hét A", "Hét B", "Szünet"];
let uid = 0;

// Which field a card route's refusal concerns, by its text.
export function fieldOfMessage(message) {
  const text = String(message || "");
  if (text.startsWith("Add meg a tantárgyat")) return "subject_name";
  if (text.startsWith("Válassz órarendi célt") || text.startsWith("Az órarendi cél")) return "schedule_target_id";
  if (text.startsWith("Csak egész vagy fél óraszám") || text.startsWith("A heti óraszám")) return "weekly_hours";
  if (text.startsWith("Kapcsolódó osztály") || text.includes("osztályok egyike")) return "linked_class_ids";
  return "";
}

function targetLabel(target) {
  return target.kreta_name || target.name || `#${target.id}`;
}

function labelled(label, control, hint) {
  const id = control.id || `tt-field-${++uid}`;
  control.id = id;
  return el("div", { className: "tt-field" }, [
    el("label", { for: id, text: label }),
    control,
    hint ? el("p", { className: "tt-field-hint", text: hint }) : null,
  ]);
}

function textInput(name, value, list) {
  const input = el("input", { type: "text", className: "input", name, value: value ?? "", autocomplete: "off" });
  if (list && list.length) {
    const listId = `tt-list-${++uid}`;
    input.setAttribute("list", listId);
    // The datalist is placed beside the input once the field exists (withDatalist).
    input.datalist = el("datalist", { id: listId }, list.map((option) => el("option", { value: option })));
  }
  return input;
}

function withDatalist(field, input) {
  if (input.datalist) field.append(input.datalist);
  return field;
}

export class CardEditor {
  constructor({ choices, onSaved, onDeleted }) {
    this.choices = choices || {};
    this.onSaved = onSaved || (() => {});
    this.onDeleted = onDeleted || (() => {});
  }

  classTargets() {
    return (this.choices.schedule_targets || []).filter((target) => target.target_type === "class");
  }

  // The form of a card; `card` is the card editor data (empty for a new card).
  buildForm(card) {
    const fields = {};
    const subject = textInput("subject_name", card.subject_name, this.choices.subjects);
    const teacher = textInput("teacher_name", card.teacher_name, this.choices.teachers);
    const target = el("select", { className: "select", name: "schedule_target_id" }, [
      el("option", { value: "", text: "Válasszon órarendi célt…" }),
      ...(this.choices.schedule_targets || []).map((option) =>
        el("option", {
          value: option.id,
          text: targetLabel(option),
          selected: Number(card.schedule_target_id) === Number(option.id),
        }),
      ),
    ]);
    const linked = new Set((card.linked_class_ids || []).map(Number));
    const classes = el(
      "fieldset",
      { className: "tt-field tt-class-list", "data-linked-classes": true },
      [
        el("legend", { text: "Kapcsolódó osztályok" }),
        ...this.classTargets().map((option) =>
          el("label", { className: "tt-check" }, [
            el("input", {
              type: "checkbox",
              name: "linked_class_ids",
              value: option.id,
              checked: linked.has(Number(option.id)),
            }),
            ` ${targetLabel(option)}`,
          ]),
        ),
      ],
    );
    const room = textInput("room_name", card.preferred_room_name ?? card.room_name ?? "", this.choices.rooms);
    const weekTypes = this.choices.week_types && this.choices.week_types.length ? this.choices.week_types : WEEK_TYPES;
    const week = el(
      "select",
      { className: "select", name: "week_type" },
      weekTypes.map((option) =>
        el("option", { value: option, text: option, selected: (card.week_type || "Minden héten") === option }),
      ),
    );
    const hours = el("input", {
      type: "text",
      className: "input",
      name: "weekly_hours",
      inputmode: "decimal",
      value: card.weekly_hours !== undefined ? String(card.weekly_hours).replace(".", ",") : "1",
    });
    const note = el("textarea", { className: "textarea", name: "note", rows: 2 }, [card.note || ""]);
    Object.assign(fields, {
      subject_name: subject,
      teacher_name: teacher,
      schedule_target_id: target,
      linked_class_ids: classes,
      room_name: room,
      week_type: week,
      weekly_hours: hours,
      note,
    });
    // A class target is its own class; the list matters for groups.
    const syncClasses = () => {
      const chosen = (this.choices.schedule_targets || []).find((option) => String(option.id) === target.value);
      classes.hidden = !chosen || chosen.target_type === "class";
    };
    target.addEventListener("change", syncClasses);
    syncClasses();
    subject.setAttribute("autofocus", "");
    const content = el("div", { className: "tt-form-grid" }, [
      withDatalist(labelled("Tantárgy", subject), subject),
      withDatalist(labelled("Tanár", teacher), teacher),
      labelled("Órarendi cél", target),
      classes,
      withDatalist(labelled("Terem", room), room),
      labelled("Hetirend", week),
      labelled("Heti óraszám", hours, "Egész vagy fél óraszám, például 2 vagy 2,5."),
      labelled("Megjegyzés", note),
    ]);
    return { content, fields };
  }

  static formValues(form) {
    const data = new FormData(form);
    const chosenTarget = form.elements.namedItem("schedule_target_id").value;
    const classesHidden = form.querySelector("[data-linked-classes]").hidden;
    return {
      subject_name: data.get("subject_name") || "",
      teacher_name: data.get("teacher_name") || "",
      schedule_target_id: chosenTarget || "",
      linked_class_ids: classesHidden ? [] : data.getAll("linked_class_ids"),
      room_name: data.get("room_name") || "",
      week_type: data.get("week_type") || "Minden héten",
      weekly_hours: data.get("weekly_hours") || "",
      note: data.get("note") || "",
    };
  }

  static refusal(status, body) {
    const message = api.messageOf(body, "A mentés nem sikerült.");
    return { ok: false, message, field: status === 400 ? fieldOfMessage(message) : "" };
  }

  // A new card; `defaults` may preset the target (the viewed class) or the teacher.
  async create(defaults = {}) {
    return openFormDialog({
      title: "Új órakártya",
      name: "card-editor",
      build: () => this.buildForm(defaults),
      save: async (form) => {
        const { status, body } = await api.createCard(CardEditor.formValues(form));
        if (status !== 200 || !body.ok) return CardEditor.refusal(status, body);
        const count = (body.cards || []).length || 1;
        toast(count > 1 ? `${count} órakártya létrejött.` : "Az órakártya létrejött.");
        await this.onSaved(body, "create");
        return { ok: true, value: body };
      },
    });
  }

  async edit(cardId) {
    let loaded;
    try {
      loaded = await api.getCard(cardId);
    } catch (failure) {
      toast(failure.message, "error");
      return null;
    }
    if (loaded.status !== 200 || !loaded.body.ok) {
      toast(api.messageOf(loaded.body, "Az órakártya nem található."), "error");
      return null;
    }
    const card = loaded.body.card;
    return openFormDialog({
      title: "Órakártya szerkesztése",
      name: "card-editor",
      build: () => this.buildForm(card),
      save: async (form) => {
        const { status, body } = await api.updateCard(cardId, CardEditor.formValues(form));
        if (status !== 200 || !body.ok) return CardEditor.refusal(status, body);
        toast("Az órakártya mentve.");
        await this.onSaved(body, "update");
        return { ok: true, value: body };
      },
    });
  }

  async duplicate(cardId) {
    try {
      const { status, body } = await api.duplicateCard(cardId);
      if (status !== 200 || !body.ok) {
        toast(api.messageOf(body, "Az órakártya nem másolható."), "error");
        return null;
      }
      toast("Az órakártya másolata elkészült.");
      await this.onSaved(body, "duplicate");
      return body;
    } catch (failure) {
      toast(failure.message, "error");
      return null;
    }
  }

  async remove(cardId, label = "") {
    const confirmed = await confirmAction({
      title: "Órakártya törlése",
      text: `Biztosan törli az órakártyát${label ? ` (${label})` : ""}? Az elhelyezései is törlődnek.`,
      button: "Törlés",
    });
    if (!confirmed) return false;
    try {
      const { status, body } = await api.deleteCard(cardId);
      if (status !== 200 || !body.ok) {
        toast(api.messageOf(body, "Az órakártya nem törölhető."), "error");
        return false;
      }
      toast("Az órakártya törölve.");
      await this.onDeleted(Number(body.card_id ?? cardId));
      return true;
    } catch (failure) {
      toast(failure.message, "error");
      return false;
    }
  }

  // The classes of a group target; resolves with the saved relationship, or null.
  async groupClasses(targetId) {
    let loaded;
    try {
      loaded = await api.groupClassRelationship(targetId);
    } catch (failure) {
      toast(failure.message, "error");
      return null;
    }
    if (loaded.status !== 200 || !loaded.body.ok) {
      toast(api.messageOf(loaded.body, "A csoport nem található."), "error");
      return null;
    }
    const { target, relationship, classes } = loaded.body;
    const chosen = new Set((relationship.class_target_ids || []).map(Number));
    return openFormDialog({
      title: `Csoport osztályai: ${target.name}`,
      name: "group-classes",
      build: () => {
        const list = el("fieldset", { className: "tt-field tt-class-list" }, [
          el("legend", { text: "Mely osztályok tanulói járnak ebbe a csoportba?" }),
          ...classes.map((option) =>
            el("label", { className: "tt-check" }, [
              el("input", { type: "checkbox", name: "class_target_ids", value: option.id, checked: chosen.has(Number(option.id)) }),
              ` ${option.name}`,
            ]),
          ),
        ]);
        const none = el("input", { type: "checkbox", name: "no_class", value: "1", checked: Boolean(relationship.no_class) });
        const master = el("input", { type: "checkbox", name: "save_to_master", value: "1", checked: true });
        // Classes and "no class" exclude each other (the route refuses both): choosing one clears the other,
        // so a group marked as having no class can be given classes by ticking them.
        const boxes = () => [...list.querySelectorAll("input[name=class_target_ids]")];
        list.addEventListener("change", () => {
          if (boxes().some((box) => box.checked)) none.checked = false;
        });
        none.addEventListener("change", () => {
          if (none.checked) for (const box of boxes()) box.checked = false;
        });
        const content = el("div", {}, [
          list,
          el("label", { className: "tt-check" }, [none, " Nem tartozik osztályhoz"]),
          el("label", { className: "tt-check" }, [master, " Mentés a törzsadatokba is"]),
        ]);
        return { content, fields: { class_target_ids: list } };
      },
      save: async (form) => {
        const data = new FormData(form);
        const { status, body } = await api.saveGroupClassRelationship(targetId, {
          classTargetIds: data.getAll("class_target_ids"),
          noClass: data.get("no_class") === "1",
          saveToMaster: data.get("save_to_master") === "1",
        });
        if (status !== 200 || !body.ok) {
          return { ok: false, message: api.messageOf(body, "A mentés nem sikerült."), field: "class_target_ids" };
        }
        toast("A csoport osztályai mentve.");
        await this.onSaved(body, "group-classes");
        return { ok: true, value: body.relationship };
      },
    });
  }
}
