// One room for every lesson of a class or group (the cards page filtered to one, the editor's class view):
// the dialog picks a room from the project's rooms and whether rooms already set are replaced, shows what
// the change would do before anything is written, then writes it and says what happened.

import * as api from "./api.js";
import { el, openFormDialog, toast } from "./dialogs.js";

let uid = 0;

// The collisions a preview names one by one; the rest are counted.
const MAX_NAMED_COLLISIONS = 3;

// What the preview answer means, in one sentence.
export function previewText(target, room, answer) {
  if (!answer.lessons) return `A(z) ${target} órarendjében még nincs elhelyezett óra, így nem változik semmi.`;
  const parts = [`A(z) ${target} ${answer.lessons} elhelyezett órájából ${answer.updated} kapja meg a(z) ${room} termet.`];
  if (answer.only_missing && answer.with_room) parts.push(`${answer.with_room} óra megtartja a már beállított termét.`);
  if (answer.overwritten) parts.push(`${answer.overwritten} óra eddigi terme felülíródik.`);
  const collisions = answer.collisions || [];
  if (collisions.length) {
    const shown = collisions.slice(0, MAX_NAMED_COLLISIONS).map((c) => `${c.day} ${c.period}. óra (${c.description})`);
    const more = collisions.length - shown.length;
    parts.push(`Új teremütközés (${collisions.length}): ${shown.join(", ")}${more > 0 ? `, és még ${more}` : ""}.`);
  }
  return parts.join(" ");
}

export function outcomeText(target, room, updated) {
  if (!updated) return `A(z) ${target} óráinál nem kellett termet beállítani.`;
  return `Terem beállítva: ${room} – a(z) ${target} ${updated} órájánál.`;
}

function roomControl(rooms) {
  if (!rooms.length) {
    return el("input", { type: "text", className: "input", name: "room_name", autocomplete: "off" });
  }
  return el("select", { className: "select", name: "room_name" }, [
    el("option", { value: "", text: "Válasszon termet…" }),
    ...rooms.map((room) => el("option", { value: room, text: room })),
  ]);
}

// Opens the dialog for `targetName`; resolves true once the rooms were written.
export async function chooseRoomForTarget({ targetName, rooms = [] }) {
  const room = roomControl(rooms);
  room.id = `tt-room-target-${++uid}`;
  const preview = el("p", { className: "tt-dialog-line", "aria-live": "polite", "data-room-preview": true });
  const keep = el("input", { type: "radio", name: "only_missing", value: "1", checked: true });
  const replace = el("input", { type: "radio", name: "only_missing", value: "0" });
  const choice = el("fieldset", { className: "tt-field tt-room-choice" }, [
    el("legend", { text: "A már beállított termek" }),
    el("label", { className: "check" }, [keep, " Megmaradnak: csak a terem nélküli órák kapják meg"]),
    el("label", { className: "check" }, [replace, " Felülíródnak: minden óra ezt a termet kapja"]),
  ]);
  const fields = () => ({ target_name: targetName, room_name: room.value.trim(), only_missing: keep.checked });

  let asked = 0;
  const refresh = async () => {
    const mine = ++asked;
    const sent = fields();
    if (!sent.room_name) {
      preview.textContent = "Válasszon termet: itt látszik, hány órát érint a változás.";
      return;
    }
    let text;
    try {
      const { body } = await api.previewRoomForTarget(sent);
      text = body && body.ok ? previewText(targetName, sent.room_name, body) : api.messageOf(body, api.BAD_ANSWER);
    } catch (failure) {
      text = failure.message;
    }
    if (mine === asked) preview.textContent = text;
  };
  for (const control of [room, keep, replace]) control.addEventListener("change", refresh);
  if (room.tagName === "INPUT") room.addEventListener("input", refresh);
  refresh();

  let updated = null;
  const done = await openFormDialog({
    title: `Terem a(z) ${targetName} minden órájának`,
    name: "room-for-target",
    saveLabel: "Terem beállítása",
    build: () => {
      room.setAttribute("autofocus", "");
      const content = el("div", { className: "tt-room-for-target" }, [
        el("div", { className: "tt-field" }, [el("label", { for: room.id, text: "Terem" }), room]),
        choice,
        preview,
      ]);
      return { content, fields: { room_name: room } };
    },
    save: async () => {
      const sent = fields();
      const { body } = await api.setRoomForTarget(sent);
      if (!body || !body.ok) {
        const message = api.messageOf(body, "A terem beállítása nem sikerült.");
        return { ok: false, message, field: sent.room_name ? "" : "room_name" };
      }
      updated = body.updated;
      return { ok: true };
    },
  });
  if (!done) return false;
  toast(outcomeText(targetName, fields().room_name, updated), "success");
  return true;
}
