// The lesson card table (/timetable/cards): the card editor's create, edit, duplicate and delete from the
// table's buttons, and one room for every lesson of the class or group the table is filtered to. After a
// save the table comes again from the server; the page does not reload.

import { CardEditor } from "./card_editor.js";
import { readPageData } from "./board.js";
import { toast } from "./dialogs.js";
import { chooseRoomForTarget } from "./room_for_target.js";

async function refreshContent() {
  try {
    const response = await fetch(location.href, { headers: { Accept: "text/html" }, credentials: "same-origin" });
    if (!response.ok) throw new Error(String(response.status));
    const fresh = new DOMParser().parseFromString(await response.text(), "text/html");
    const now = document.getElementById("content");
    const next = fresh.getElementById("content");
    if (now && next) now.replaceChildren(...[...next.childNodes].map((node) => document.importNode(node, true)));
  } catch {
    toast("A táblázat frissítése nem sikerült. Kérjük, töltse újra az oldalt.", "error");
  }
}

function start() {
  const page = readPageData();
  const editor = new CardEditor({ choices: page.card_editor || {}, onSaved: refreshContent, onDeleted: refreshContent });
  document.addEventListener("click", async (event) => {
    const roomButton = event.target.closest && event.target.closest("[data-room-for-target]");
    if (roomButton) {
      event.preventDefault();
      const rooms = (page.card_editor && page.card_editor.rooms) || [];
      if (await chooseRoomForTarget({ targetName: roomButton.dataset.roomForTarget, rooms })) await refreshContent();
      return;
    }
    const button = event.target.closest && event.target.closest("[data-card-editor-new], [data-card-edit], [data-card-duplicate], [data-card-delete]");
    if (!button) return;
    event.preventDefault();
    const cardId = button.dataset.cardId;
    if (button.matches("[data-card-editor-new]")) editor.create();
    else if (button.matches("[data-card-edit]")) editor.edit(cardId);
    else if (button.matches("[data-card-duplicate]")) editor.duplicate(cardId);
    else {
      const row = button.closest("tr");
      editor.remove(cardId, row ? (row.querySelector("td") || row).textContent.trim() : "");
    }
  });
}

start();
