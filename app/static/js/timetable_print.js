// The print page's "Nyomtatás" button, and its note of how many A4 pages the sheets take. window.print() is
// wrapped by shell.js, which tells the window host that the print dialog is open, so the window cannot be
// closed under it.
document.querySelectorAll("[data-print-page]").forEach((button) => {
  button.addEventListener("click", () => window.print());
});

// The page's height within its margins (A4 landscape, 10 mm margins: 190 mm), in CSS pixels.
const PAGE_HEIGHT = (190 * 96) / 25.4;

// The pages one sheet takes: it starts on a page of its own, and a period row that does not fit moves to
// the next page whole, under the days' row again (timetable.css). A row taller than a page is split.
function sheetPages(headHeight, daysHeight, rowHeights, pageHeight = PAGE_HEIGHT) {
  let pages = 1;
  let used = headHeight + daysHeight;
  for (const row of rowHeights) {
    if (used + row > pageHeight + 0.5 && used > headHeight + daysHeight) {
      pages += 1;
      used = daysHeight;
    }
    used += row;
    while (used > pageHeight + 0.5) {
      pages += 1;
      used -= pageHeight - daysHeight;
    }
  }
  return pages;
}

// Lays the sheets out as wide as the paper for a moment (the stylesheet then gives them the printed
// layout), reads each one's parts and counts its pages. Nothing is painted in between.
function measurePages(container) {
  container.toggleAttribute("data-measuring", true);
  try {
    return [...container.querySelectorAll(".tt-print-sheet")].map((sheet) => {
      const grid = sheet.querySelector(".tt-print-grid");
      const head = grid.getBoundingClientRect().top - sheet.getBoundingClientRect().top;
      const days = grid.tHead ? grid.tHead.getBoundingClientRect().height : 0;
      const rows = [...grid.tBodies].flatMap((body) => [...body.rows].map((row) => row.getBoundingClientRect().height));
      return sheetPages(head, days, rows);
    });
  } finally {
    container.toggleAttribute("data-measuring", false);
  }
}

function describePages() {
  const note = document.querySelector("[data-print-pages]");
  const container = document.querySelector(".tt-print-sheets");
  if (!note || !container) return;
  const counts = measurePages(container);
  if (counts.length === 0) return;
  const total = counts.reduce((sum, pages) => sum + pages, 0);
  const longer = counts.filter((pages) => pages > 1).length;
  note.dataset.printPages = String(total);
  note.textContent =
    longer === 0
      ? "egy lap egy A4-es oldal"
      : `${total} A4-es oldal (${longer} lap nem fér egy oldalra)`;
}

// Once, when the page and its fonts are there and the browser is idle: laying out forty sheets twice more
// takes a noticeable moment on a busy machine, and the note is not needed before the sheets are seen.
function whenIdle(task) {
  if (typeof requestIdleCallback === "function") requestIdleCallback(task, { timeout: 1000 });
  else setTimeout(task, 0);
}
const loaded = document.readyState === "complete" ? Promise.resolve() : new Promise((resolve) => addEventListener("load", resolve, { once: true }));
loaded.then(() => (document.fonts ? document.fonts.ready : null)).then(() => whenIdle(describePages));
