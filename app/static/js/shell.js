// The page's side of the application frame: the exit dialog that the desktop window host opens, the
// reports of the system print dialog to the host, and the start-up page's hand-over to "/".
//
// Loaded after host.js on every page of the frame. With the host (the desktop window) window.DesktopApi
// exists; without it (browser mode) the exit dialog still opens but has no window to close, and print
// reports are skipped.
(function () {
  "use strict";

  function desktopApi() {
    return window.DesktopApi || null;
  }

  // --- Exit dialog --------------------------------------------------------------------------------
  // The host evaluates Boolean(window.openAppExitDialog && window.openAppExitDialog()) when the user
  // tries to close the window: true means this page shows its dialog and decides; false lets the window
  // close at once. Confirming calls the host's exit_app; cancelling leaves the window open.
  function exitDialog() {
    return document.getElementById("app-exit-dialog");
  }

  function setBusy(dialog, busy) {
    dialog.querySelectorAll("button").forEach(function (button) {
      button.disabled = busy;
    });
  }

  function showFailure(dialog, shown) {
    const failure = dialog.querySelector("[data-app-exit-failure]");
    if (failure) failure.hidden = !shown;
  }

  function confirmExit(dialog) {
    const api = desktopApi();
    if (!api) {
      // No window to close: nothing the page could do beyond closing its dialog.
      dialog.close();
      return;
    }
    setBusy(dialog, true);
    showFailure(dialog, false);
    Promise.resolve(api.exit_app())
      .catch(function () {
        return { ok: false };
      })
      .then(function (answer) {
        if (answer && answer.ok) return; // the window is going away
        setBusy(dialog, false);
        showFailure(dialog, true);
      });
  }

  window.openAppExitDialog = function () {
    const dialog = exitDialog();
    if (!dialog || typeof dialog.showModal !== "function") return false;
    if (!dialog.open) {
      showFailure(dialog, false);
      setBusy(dialog, false);
      dialog.showModal();
    }
    return true;
  };

  function wireExitDialog() {
    const dialog = exitDialog();
    if (!dialog) return;
    const cancel = dialog.querySelector("[data-app-exit-cancel]");
    const confirm = dialog.querySelector("[data-app-exit-confirm]");
    if (cancel) {
      cancel.addEventListener("click", function () {
        dialog.close();
      });
    }
    if (confirm) {
      confirm.addEventListener("click", function () {
        confirmExit(dialog);
      });
    }
  }

  // --- System print dialog ------------------------------------------------------------------------
  // While the print dialog is open the host refuses to close the window, so it must hear of it before
  // the dialog opens and again after it closed. window.print() blocks until the dialog is closed; the
  // beforeprint/afterprint events cover printing started by the browser itself (Ctrl+P). Reports are
  // sent only when the state changes, so the wrapper and the events never report twice.
  let printDialogActive = false;

  function reportPrintDialog(active) {
    if (printDialogActive === active) return;
    printDialogActive = active;
    const api = desktopApi();
    if (!api) return;
    try {
      Promise.resolve(api.set_print_dialog_active(active)).catch(function () {});
    } catch (error) {
      // The host's answer changes nothing on the page.
    }
  }

  const nativePrint = typeof window.print === "function" ? window.print.bind(window) : null;
  if (nativePrint) {
    window.print = function () {
      reportPrintDialog(true);
      try {
        return nativePrint();
      } finally {
        reportPrintDialog(false);
      }
    };
  }
  window.addEventListener("beforeprint", function () {
    reportPrintDialog(true);
  });
  window.addEventListener("afterprint", function () {
    reportPrintDialog(false);
  });

  // --- Start-up page ------------------------------------------------------------------------------
  // The start-up page names where to go on (data-continue-to, a local path); it is shown long enough to
  // be seen, then replaced so that "back" does not return to it.
  const STARTUP_PAUSE_MS = 400;

  function continueFromStartup() {
    const target = document.body && document.body.getAttribute("data-continue-to");
    if (!target || target.charAt(0) !== "/" || target.charAt(1) === "/") return;
    window.setTimeout(function () {
      window.location.replace(target);
    }, STARTUP_PAUSE_MS);
  }

  // --- Top bar height ------------------------------------------------------------------------------
  // The sticky top bar grows when its intro or tools wrap; html's scroll-padding-top then follows its
  // height, so a heading reached by an anchor or a focus stops below the bar, not under it. A bar of its
  // usual height (--topbar-height) is what base.css already counts on, and html is left alone: a change
  // of html's style restyles every element of the page, a second time for a large page. The bar is
  // measured when the browser has laid the page out anyway (an observer reports the first size after the
  // first layout), not at once, which laid a large page out before its end was parsed.
  function trackTopbarHeight() {
    const bar = document.querySelector(".topbar");
    if (!bar || !window.ResizeObserver) return;
    const root = document.documentElement;
    let padding = "";
    new ResizeObserver(function () {
      const height = Math.ceil(bar.getBoundingClientRect().height);
      const usual = parseFloat(getComputedStyle(root).getPropertyValue("--topbar-height"));
      const next = height === usual ? "" : "calc(" + height + "px + var(--space-3))";
      if (next === padding) return;
      padding = next;
      root.style.scrollPaddingTop = next;
    }).observe(bar);
  }

  // --- One-time confirmations ---------------------------------------------------------------------
  // A project action lands on a page with its flag in the address (?workspace_renamed=1), and the page
  // confirms it. Once shown, the flag leaves the address, so a reload, a bookmark or the way back to the
  // page does not confirm the same action again.
  function dropShownFlags() {
    const flags = Array.from(document.querySelectorAll("[data-notice-flag]"))
      .map(function (notice) {
        return notice.getAttribute("data-notice-flag");
      })
      .filter(Boolean);
    if (!flags.length || !window.history || typeof window.history.replaceState !== "function") return;
    const address = new URL(window.location.href);
    flags.forEach(function (flag) {
      address.searchParams.delete(flag);
    });
    const query = address.searchParams.toString();
    window.history.replaceState(window.history.state, "", address.pathname + (query ? "?" + query : "") + address.hash);
  }

  function start() {
    dropShownFlags();
    wireExitDialog();
    trackTopbarHeight();
    continueFromStartup();
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
