// The checks pages.
//
// Overview: remembers the scroll position per address, so coming back from a drill-down (whose return
// address carries the filters) shows the same place of the list.
//
// Drill-down: the record list, its search, status filter and paging, the record detail and the status
// switch work without reloading the page. The list comes from
//   GET  {data_href}?entity_type&severity&q&record_status&detail_page&selected
//   GET  {records_href}{id}?entity_type&severity
// and a status change is posted as a JSON caller to
//   POST /checks/issues/{id}/status   (form: status, return_to)
// which answers {ok, record: {id, status}, summary} or {ok: false, message}. The current search, filter,
// page and selection are kept in the address (history.replaceState), so a reload or the way back from a
// person's page shows the same view. Without script the forms and links work as plain page requests.
import { postForm, showNotice } from "./json_post.js";

(function () {
  "use strict";

  const ERROR = "Hiba";
  const NOT_ERROR = "Nem hiba";
  const SCROLL_KEY = "dorvas.checks.scroll:";

  // --- Scroll memory (both pages) ------------------------------------------------------------------------
  function scrollKey() {
    return SCROLL_KEY + location.pathname + location.search;
  }
  function rememberScroll() {
    try {
      sessionStorage.setItem(scrollKey(), String(Math.round(window.scrollY)));
    } catch (e) {
      /* storage unavailable: nothing to keep */
    }
  }
  function restoreScroll() {
    let stored = null;
    try {
      stored = sessionStorage.getItem(scrollKey());
    } catch (e) {
      return;
    }
    if (stored !== null) window.scrollTo(0, Number(stored) || 0);
  }
  window.addEventListener("pagehide", rememberScroll);
  if ("scrollRestoration" in history) history.scrollRestoration = "manual";

  function setUpRegenerate() {
    const form = document.querySelector("[data-checks-regenerate]");
    if (!form) return;
    form.addEventListener("submit", function () {
      const button = form.querySelector("button");
      if (button) {
        button.disabled = true;
        button.textContent = "Újrafuttatás folyamatban…";
      }
    });
  }

  // --- Small DOM helpers -----------------------------------------------------------------------------------
  function el(tag, attributes, children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (value === null || value === undefined || value === false) continue;
      if (name === "text") node.textContent = String(value);
      else node.setAttribute(name, value === true ? "" : String(value));
    }
    for (const child of children || []) {
      if (child !== null && child !== undefined) node.append(child);
    }
    return node;
  }

  async function getJson(url) {
    const response = await fetch(url, {
      headers: { Accept: "application/json", "X-Requested-With": "XMLHttpRequest" },
      credentials: "same-origin",
    });
    let body = null;
    try {
      body = await response.json();
    } catch (e) {
      body = null;
    }
    if (!response.ok || !body || body.ok !== true) {
      throw new Error((body && body.message) || "A kérés nem sikerült.");
    }
    return body;
  }

  // --- Drill-down ----------------------------------------------------------------------------------------
  function setUpDetail(root) {
    let payload = null;
    try {
      payload = JSON.parse(root.dataset.payload || "null");
    } catch (e) {
      payload = null;
    }
    if (!payload) return;

    const group = {
      entityType: root.dataset.entityType,
      severity: root.dataset.severity,
      returnTo: root.dataset.returnTo || "/checks",
      dataHref: root.dataset.dataHref,
      recordsHref: root.dataset.recordsHref,
    };
    const state = {
      query: payload.filters.query || "",
      status: payload.filters.status || "",
      page: payload.pagination.page || 1,
      selected: payload.selected ? payload.selected.id : null,
      statusCounts: Object.assign({}, payload.status_counts),
      records: payload.records.slice(),
    };
    let loadSerial = 0;

    const list = root.querySelector("[data-record-list]");
    const detail = root.querySelector("[data-record-detail]");
    const searchForm = root.querySelector("[data-search-form]");
    const searchInput = searchForm ? searchForm.querySelector("input[name=q]") : null;
    const filterNav = root.querySelector("[data-status-filters]");
    const exportLink = root.querySelector("[data-export-link]");

    function groupParams() {
      return new URLSearchParams({ entity_type: group.entityType, severity: group.severity });
    }

    // The page's own address for the current view, kept in the history entry.
    function syncAddress() {
      const params = groupParams();
      if (state.query) params.set("q", state.query);
      if (state.status) params.set("record_status", state.status);
      if (state.page > 1) params.set("detail_page", String(state.page));
      if (state.selected !== null) params.set("selected", String(state.selected));
      params.set("return_to", group.returnTo);
      history.replaceState(history.state, "", location.pathname + "?" + params.toString());
      if (exportLink) {
        const exportParams = groupParams();
        if (state.status) exportParams.set("record_status", state.status);
        exportLink.href = exportLink.pathname + "?" + exportParams.toString();
      }
    }

    function statusForm(id, status, large, fingerprint) {
      const isError = status === ERROR;
      return el("form", {
        class: "status-toggle" + (large ? " is-large" : ""),
        method: "post",
        action: "/checks/issues/" + id + "/status",
        "data-status-form": true,
      }, [
        el("input", { type: "hidden", name: "return_to", value: group.returnTo }),
        el("input", { type: "hidden", name: "fingerprint", value: fingerprint || "" }),
        el("button", { type: "submit", name: "status", value: ERROR, class: "toggle toggle-error",
                       "aria-pressed": String(isError), text: ERROR }),
        el("button", { type: "submit", name: "status", value: NOT_ERROR, class: "toggle toggle-ok",
                       "aria-pressed": String(!isError), text: NOT_ERROR }),
      ]);
    }

    function renderList() {
      list.replaceChildren();
      for (const record of state.records) {
        list.append(el("li", {
          class: "record-row" + (record.id === state.selected ? " is-selected" : ""),
          "data-record-id": record.id,
        }, [
          el("a", { class: "record-main", href: "#rekord-" + record.id, "data-select-record": record.id }, [
            el("span", { class: "record-label", text: record.label }),
            el("span", { class: "record-secondary", text: record.secondary }),
          ]),
          statusForm(record.id, record.status, false, record.fingerprint),
        ]));
      }
      let empty = root.querySelector("[data-record-empty]");
      if (!state.records.length && !empty) {
        empty = el("div", { class: "empty", "data-record-empty": true }, [
          el("p", { class: "empty-title", text: "Nincs a szűrésnek megfelelő rekord." }),
        ]);
        list.after(empty);
      } else if (state.records.length && empty) {
        empty.remove();
      }
    }

    function renderFilters() {
      if (!filterNav) return;
      const total = (state.statusCounts[ERROR] || 0) + (state.statusCounts[NOT_ERROR] || 0);
      const options = [["", "Összes", total], [ERROR, ERROR, state.statusCounts[ERROR] || 0],
                       [NOT_ERROR, NOT_ERROR, state.statusCounts[NOT_ERROR] || 0]];
      filterNav.replaceChildren();
      for (const [value, label, count] of options) {
        const active = state.status === value;
        filterNav.append(el("a", {
          class: "chip" + (active ? " is-active" : ""),
          href: "#",
          "data-record-status": value,
          "aria-current": active ? "true" : null,
        }, [label + " ", el("span", { class: "chip-count", text: count })]));
      }
    }

    function renderPager(pagination) {
      let pager = root.querySelector("[data-pager]");
      const nav = el("nav", { class: "checks-pager", "aria-label": "Lapozás", "data-pager": true }, [
        el("span", { class: "pagination-summary",
                     text: pagination.start + "–" + pagination.end + " / " + pagination.total + " rekord" }),
      ]);
      const pages = el("span", { class: "checks-pager-pages" });
      if (pagination.has_previous) {
        pages.append(el("a", { class: "page-link", href: "#", "data-page": pagination.page - 1,
                               "aria-label": "Előző oldal", text: "‹" }));
      }
      for (const number of pagination.page_numbers) {
        const current = number === pagination.page;
        pages.append(el("a", { class: "page-link" + (current ? " is-current" : ""), href: "#",
                               "data-page": number, "aria-current": current ? "page" : null, text: number }));
      }
      if (pagination.has_next) {
        pages.append(el("a", { class: "page-link", href: "#", "data-page": pagination.page + 1,
                               "aria-label": "Következő oldal", text: "›" }));
      }
      nav.append(pages);
      if (pager) pager.replaceWith(nav);
      else list.parentElement.append(nav);
    }

    function renderDetail(selected) {
      detail.replaceChildren();
      if (!selected) {
        detail.append(el("div", { class: "empty" }, [
          el("p", { class: "empty-title", text: "Nincs kiválasztott rekord." }),
        ]));
        return;
      }
      const isError = selected.status === ERROR;
      const values = el("dl", { class: "kv record-values" }, [
        el("dt", { text: "Érintett adat" }), el("dd", { text: selected.field_label }),
        el("dt", { text: selected.source_value_label }), el("dd", { text: selected.source_value }),
        el("dt", { text: "DORVAS-ban szereplő érték" }), el("dd", { text: selected.related_value }),
      ]);
      if (selected.source_name) {
        values.append(el("dt", { text: "Forrás" }), el("dd", { text: selected.source_name }));
      }
      const explain = el("div", { class: "record-explain" });
      for (const [title, text] of [["Mit találtunk", selected.difference], ["Miért fontos", selected.reason],
                                   ["Teendő", selected.recommendation]]) {
        if (text) explain.append(el("h4", { text: title }), el("p", { text: text }));
      }
      detail.append(el("div", { class: "record-detail", "data-selected-id": selected.id }, [
        el("div", { class: "record-detail-head" }, [
          el("div", {}, [
            el("h3", { class: "record-title", text: selected.record_title }),
            el("p", { class: "record-subtitle", text: selected.record_subtitle }),
          ]),
          el("span", { class: "status-pill " + (isError ? "status-open" : "status-done"), text: selected.status }),
        ]),
        values,
        explain,
        el("div", { class: "record-actions" }, [
          statusForm(selected.id, selected.status, true, selected.fingerprint),
          selected.entity_href
            ? el("a", { class: "btn btn-ghost btn-sm", href: selected.entity_href, text: "Adatlap megnyitása" })
            : null,
        ]),
      ]));
    }

    function markSelected() {
      for (const row of list.querySelectorAll(".record-row")) {
        row.classList.toggle("is-selected", Number(row.dataset.recordId) === state.selected);
      }
    }

    async function load(changes) {
      Object.assign(state, changes);
      const serial = ++loadSerial;
      const params = groupParams();
      if (state.query) params.set("q", state.query);
      if (state.status) params.set("record_status", state.status);
      params.set("detail_page", String(state.page));
      if (state.selected !== null) params.set("selected", String(state.selected));
      root.classList.add("is-loading");
      try {
        const body = await getJson(group.dataHref + "?" + params.toString());
        if (serial !== loadSerial) return;  // a later request has taken over
        state.records = body.records;
        state.statusCounts = Object.assign({}, body.status_counts);
        state.page = body.pagination.page;
        state.selected = body.selected ? body.selected.id : null;
        renderList();
        renderFilters();
        renderPager(body.pagination);
        renderDetail(body.selected);
        updateSummary(body.summary);
        syncAddress();
      } catch (error) {
        if (serial === loadSerial) showNotice(error.message, true);
      } finally {
        if (serial === loadSerial) root.classList.remove("is-loading");
      }
    }

    async function select(id) {
      state.selected = id;
      markSelected();
      syncAddress();
      try {
        const body = await getJson(group.recordsHref + id + "?" + groupParams().toString());
        if (state.selected === id) renderDetail(body.selected);
      } catch (error) {
        showNotice(error.message, true);
      }
    }

    function updateSummary(summary) {
      if (!summary) return;
      const values = {
        affected_count: summary.affected_count,
        error_count: summary.status_counts[ERROR],
        not_error_count: summary.status_counts[NOT_ERROR],
        workflow_status: summary.workflow_status,
      };
      for (const [key, value] of Object.entries(values)) {
        for (const node of root.querySelectorAll('[data-summary="' + key + '"]')) node.textContent = value;
      }
      const tone = summary.workflow_status === ERROR ? "open" : summary.workflow_status === NOT_ERROR ? "done" : "mixed";
      for (const node of root.querySelectorAll('[data-summary="workflow_status"]')) {
        node.className = "status-pill status-" + tone;
      }
    }

    function applyStatus(id, status) {
      const record = state.records.find(function (r) { return r.id === id; });
      if (record && record.status !== status) {
        // The row stays where it is, also under a status filter, so the user keeps the place.
        state.statusCounts[record.status] = Math.max(0, (state.statusCounts[record.status] || 0) - 1);
        state.statusCounts[status] = (state.statusCounts[status] || 0) + 1;
        record.status = status;
        renderFilters();
      }
      for (const form of root.querySelectorAll('form[action="/checks/issues/' + id + '/status"]')) {
        for (const button of form.querySelectorAll("button[name=status]")) {
          button.setAttribute("aria-pressed", String(button.value === status));
        }
      }
      const shown = detail.querySelector('[data-selected-id="' + id + '"] .status-pill');
      if (shown) {
        shown.textContent = status;
        shown.className = "status-pill " + (status === ERROR ? "status-open" : "status-done");
      }
    }

    async function changeStatus(form, status) {
      if (form.classList.contains("is-busy")) return;
      const id = Number(form.action.split("/issues/")[1].split("/")[0]);
      form.classList.add("is-busy");
      try {
        // The fingerprint lets the server refuse the change when the id now names another finding.
        const fingerprint = form.elements.fingerprint ? form.elements.fingerprint.value : "";
        const body = await postForm(form.action, { status: status, return_to: group.returnTo, fingerprint: fingerprint },
                                    "A rekord állapotának módosítása nem sikerült.");
        applyStatus(body.record.id, body.record.status);
        updateSummary(body.summary);
        showNotice("Mentve: " + body.record.status);
      } catch (error) {
        showNotice(error.message, true);
      } finally {
        form.classList.remove("is-busy");
      }
      return id;
    }

    // Events, delegated so re-rendered rows need no wiring.
    root.addEventListener("submit", function (event) {
      const form = event.target.closest("[data-status-form]");
      if (form) {
        event.preventDefault();
        const submitter = event.submitter;
        if (submitter && submitter.value) changeStatus(form, submitter.value);
        return;
      }
      if (event.target === searchForm) {
        event.preventDefault();
        load({ query: searchInput.value.trim(), page: 1, selected: null });
      }
    });
    root.addEventListener("click", function (event) {
      const pick = event.target.closest("[data-select-record]");
      if (pick) {
        event.preventDefault();
        select(Number(pick.dataset.selectRecord));
        return;
      }
      const chip = event.target.closest("[data-record-status]");
      if (chip) {
        event.preventDefault();
        load({ status: chip.dataset.recordStatus, page: 1, selected: null });
        return;
      }
      const pageLink = event.target.closest("[data-page]");
      if (pageLink) {
        event.preventDefault();
        const wanted = pageLink.dataset.page;
        const number = wanted === "prev" ? state.page - 1 : wanted === "next" ? state.page + 1 : Number(wanted);
        load({ page: number, selected: null }).then(function () {
          list.scrollIntoView({ block: "nearest" });
        });
      }
    });
    if (searchInput) {
      let timer = null;
      searchInput.addEventListener("input", function () {
        clearTimeout(timer);
        timer = setTimeout(function () {
          const query = searchInput.value.trim();
          if (query !== state.query) load({ query: query, page: 1, selected: null });
        }, 350);
      });
    }

    // A selection kept in the address (reload, the way back) is shown again.
    const wanted = Number(new URLSearchParams(location.search).get("selected"));
    if (wanted && wanted !== state.selected && state.records.some(function (r) { return r.id === wanted; })) {
      select(wanted);
    }
  }

  function start() {
    setUpRegenerate();
    const detailRoot = document.getElementById("checks-detail");
    if (detailRoot) setUpDetail(detailRoot);
    restoreScroll();
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
