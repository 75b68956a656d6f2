// The page's side of the desktop window host.
//
// In the desktop window the host offers two functions, reached here through WebKit's script-message
// handlers of the same names. They are exposed as window.DesktopApi:
//   DesktopApi.exit_app()                       -> Promise of {ok: true} or {ok: false}
//   DesktopApi.set_print_dialog_active(active)  -> Promise of {ok: true, close_control_updated: <bool>}
// Outside the window (browser mode, tests in a plain browser) window.DesktopApi stays undefined, so page
// code tests for it before calling.
//
// The host in turn calls window.openAppExitDialog() (defined by the page layout) when the user tries to
// close the window; it returns true when it opened the page's own exit dialog.
(function () {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.exit_app || !handlers.set_print_dialog_active) {
    return;
  }

  function call(name, argument) {
    try {
      return Promise.resolve(handlers[name].postMessage(argument)).catch(function () {
        return { ok: false };
      });
    } catch (error) {
      return Promise.resolve({ ok: false });
    }
  }

  window.DesktopApi = Object.freeze({
    exit_app: function () {
      return call("exit_app", null);
    },
    set_print_dialog_active: function (active) {
      return call("set_print_dialog_active", Boolean(active));
    },
  });
})();
