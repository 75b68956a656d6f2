// The print page's "Nyomtatás" button. window.print() is wrapped by shell.js, which tells the window host
// that the print dialog is open, so the window cannot be closed under it.
document.querySelectorAll("[data-print-page]").forEach((button) => {
  button.addEventListener("click", () => window.print());
});
