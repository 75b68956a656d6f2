// The settings page: opening and closing the site forms, the new-site form through the JSON answer of
// POST /settings/sites, and scrolling to the section an action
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

// Marks the index entry of the section in view: the last one whose top has passed a line a third down the
// window. At the end of the page the last sections cannot reach that line; there the section the address
// names wins when it is in view, so a return to "#mentesek" marks that section.
function currentSection(sections) {
  const line = window.innerHeight / 3;
  let current = sections[0];
  for (const section of sections) {
    if (section.getBoundingClientRect().top <= line) current = section;
  }
  const atEnd = window.innerHeight + window.scrollY >= document.documentElement.scrollHeight - 2;
  const named = window.location.hash ? document.getElementById(window.location.hash.slice(1)) : null;
  if (atEnd && named && sections.includes(named)) {
    const box = named.getBoundingClientRect();
    if (box.top < window.innerHeight && box.bottom > 0) current = named;
  }
  return current;
}

function wireSectionIndex() {
  const links = qsa(".settings-nav-link");
  const sections = links.map((link) => document.getElementById(link.hash.slice(1))).filter(Boolean);
  if (sections.length === 0) return;
  let queued = false;
  const mark = () => {
    queued = false;
    const current = currentSection(sections);
    links.forEach((link) => {
      const active = link.hash === `#${current.id}`;
      link.classList.toggle("is-active", active);
      if (active) link.setAttribute("aria-current", "location");
      else link.removeAttribute("aria-current");
    });
  };
  const queue = () => {
    if (queued) return;
    queued = true;
    window.requestAnimationFrame(mark);
  };
  window.addEventListener("scroll", queue, { passive: true });
  window.addEventListener("resize", queue);
  window.addEventListener("hashchange", queue);
  mark();
}

wireToggles();
wireSiteCreate();
scrollToReturnedSection();
wireSectionIndex();
