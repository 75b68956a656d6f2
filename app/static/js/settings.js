// The settings page: opening and closing the site forms, the new-site form through the JSON answer of
// POST /settings/sites, confirmations of destructive actions, and scrolling to the section an action
// returned to.

const qs = (selector, root = document) => root.querySelector(selector);
const qsa = (selector, root = document) => Array.from(root.querySelectorAll(selector));

function toggle(id, open) {
  const target = document.getElementById(id);
  if (!target) return;
  const show = open ?? target.hidden;
  target.hidden = !show;
  qsa(`[data-toggle-target="${id}"][aria-expanded]`).forEach((button) => {
    button.setAttribute("aria-expanded", String(show));
  });
  if (show) {
    const first = qs("input:not([type=hidden]), select, textarea", target);
    if (first) first.focus();
  }
}

function wireToggles() {
  qsa("[data-toggle-target]").forEach((button) => {
    button.addEventListener("click", () => toggle(button.dataset.toggleTarget));
  });
}

function wireConfirmations() {
  qsa("form[data-confirm]").forEach((form) => {
    form.addEventListener("submit", (event) => {
      if (!window.confirm(form.dataset.confirm)) event.preventDefault();
    });
  });
}

// The new-site form stays on the page when the server refuses it, with the refusal's text above it.
function wireSiteCreate() {
  const form = qs("form[data-site-create]");
  if (!form) return;
  const errorBox = qs("[data-site-create-error]", form);
  const submit = qs("button[type=submit]", form);
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    errorBox.hidden = true;
    submit.disabled = true;
    try {
      const response = await fetch(form.action, {
        method: "POST",
        headers: { Accept: "application/json" },
        body: new URLSearchParams(new FormData(form)),
        credentials: "same-origin",
      });
      const answer = await response.json().catch(() => null);
      if (answer && answer.ok && answer.redirect) {
        window.location.assign(answer.redirect);
        return;
      }
      errorBox.textContent =
        (answer && answer.message) || "A feladatellátási hely létrehozása nem sikerült.";
      errorBox.hidden = false;
    } catch (error) {
      errorBox.textContent = "A kérés nem jutott el a programhoz. Kérjük, próbálja újra.";
      errorBox.hidden = false;
    } finally {
      submit.disabled = false;
    }
  });
}

// After an action the address names what happened; bring that section into view.
function scrollToReturnedSection() {
  if (window.location.hash) return;
  const open = qs("[data-open='1']") || qs("[data-open='11']");
  if (open) open.scrollIntoView({ block: "start" });
}

// Marks the index entry of the section nearest the top of the view.
function wireSectionIndex() {
  const links = qsa(".settings-nav-link");
  const sections = links.map((link) => document.getElementById(link.hash.slice(1))).filter(Boolean);
  if (!("IntersectionObserver" in window) || sections.length === 0) return;
  const visible = new Set();
  const observer = new IntersectionObserver(
    (entries) => {
      entries.forEach((entry) => {
        if (entry.isIntersecting) visible.add(entry.target.id);
        else visible.delete(entry.target.id);
      });
      const current = sections.find((section) => visible.has(section.id));
      links.forEach((link) => {
        link.classList.toggle("is-active", current !== undefined && link.hash === `#${current.id}`);
      });
    },
    { rootMargin: "0px 0px -60% 0px" },
  );
  sections.forEach((section) => observer.observe(section));
}

wireToggles();
wireConfirmations();
wireSiteCreate();
scrollToReturnedSection();
wireSectionIndex();
