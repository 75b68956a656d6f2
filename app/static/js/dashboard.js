// The dashboard's lower cards: fetched after the page from
//   GET /dashboard/lower-overview  ->  {workspace_id, cards: {key: {status: "ready", data} | {status: "error", message}}}
// Each card shows its placeholder until the answer comes, then its data or its own error text. Times come
// as naive UTC ("2026-09-01T08:00:00.000000") and are shown in Budapest time.

(function () {
  "use strict";

  const FAILED = "Az adatok betöltése nem sikerült.";

  // A naive UTC time as a Date: the zone is added, the fraction cut to milliseconds.
  function parseUtc(text) {
    if (!text) return null;
    const match = /^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}:\d{2})(\.\d+)?$/.exec(text);
    if (!match) return null;
    const fraction = match[3] ? match[3].slice(0, 4) : "";
    const date = new Date(match[1] + "T" + match[2] + fraction + "Z");
    return isNaN(date.getTime()) ? null : date;
  }

  function budapestTime(text) {
    const date = parseUtc(text);
    if (!date) return "";
    return date.toLocaleString("hu-HU", {
      timeZone: "Europe/Budapest",
      year: "numeric",
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
    });
  }

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function list(items, render) {
    const ul = el("ul", "dashboard-list");
    items.forEach((item) => ul.appendChild(render(item)));
    return ul;
  }

  function empty(text) {
    return el("p", "muted", text);
  }

  function twoSides(main, sub, side) {
    const li = el("li");
    const left = el("div");
    left.appendChild(main);
    if (sub) left.appendChild(el("span", "cell-sub", sub));
    li.appendChild(left);
    if (side) li.appendChild(side);
    return li;
  }

  const renderers = {
    recent_activity(data) {
      if (!data.length) return empty("Még nincs esemény.");
      return list(data, (item) => {
        const link = el("a", "", item.title);
        link.href = item.href;
        return twoSides(link, item.detail, el("span", "muted nowrap", budapestTime(item.created_at)));
      });
    },
    timetables(data) {
      const box = el("div", "stack");
      if (!data.projects.length) {
        box.appendChild(empty("Még nincs órarendprojekt."));
      } else {
        box.appendChild(
          list(data.projects, (project) => {
            const form = el("form");
            form.method = "post";
            form.action = project.open_action;
            const button = el("button", "btn btn-secondary btn-sm", "Megnyitás");
            button.type = "submit";
            form.appendChild(button);
            const detail =
              project.type_label + " · " + project.card_count + " kártya · " + project.placement_count + " elhelyezve";
            return twoSides(el("strong", "", project.name), detail, form);
          }),
        );
      }
      const links = el("div", "btn-group");
      const overview = el("a", "btn btn-secondary btn-sm", "Órarendek");
      overview.href = data.overview_href;
      links.appendChild(overview);
      if (data.creation_href) {
        const create = el("a", "btn btn-primary btn-sm", "Órarend készítése");
        create.href = data.creation_href;
        links.appendChild(create);
      }
      box.appendChild(links);
      return box;
    },
    source_freshness(data) {
      if (!data.length) return empty("Nincs megjeleníthető adatforrás.");
      return list(data, (item) => {
        const badge = el("span", "badge badge-" + item.tone, item.badge);
        const sub = item.ready ? item.row_count + " sor · " + budapestTime(item.last_import_at) : item.importance;
        return twoSides(el("strong", "", item.name), sub, badge);
      });
    },
    system_status(data) {
      return list(
        [
          ["Adattárolás", data.storage],
          ["Verzió", data.version],
        ],
        ([label, value]) => twoSides(el("span", "", label), null, el("strong", "", value)),
      );
    },
  };

  function fill(section, card) {
    const body = section.querySelector("[data-card-body]");
    const render = renderers[section.dataset.card];
    body.replaceChildren();
    if (!card || card.status !== "ready" || !render) {
      body.appendChild(el("p", "alert alert-error", (card && card.message) || FAILED));
      return;
    }
    try {
      body.appendChild(render(card.data));
    } catch (e) {
      body.replaceChildren(el("p", "alert alert-error", FAILED));
    }
  }

  function start() {
    document.querySelectorAll("[data-utc]").forEach((node) => {
      const shown = budapestTime(node.dataset.utc);
      if (shown) node.title = shown;
    });
    const root = document.querySelector("[data-dashboard-lower]");
    if (!root) return;
    const sections = Array.from(root.querySelectorAll("[data-card]"));
    fetch(root.dataset.src, { headers: { Accept: "application/json" }, credentials: "same-origin" })
      .then((response) => (response.ok ? response.json() : Promise.reject(response.status)))
      .then((answer) => sections.forEach((section) => fill(section, answer.cards[section.dataset.card])))
      .catch(() => sections.forEach((section) => fill(section, null)));
  }

  window.dorvasDashboard = { parseUtc, budapestTime };
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
