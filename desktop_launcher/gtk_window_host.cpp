// The desktop window: one maximised GTK window with a WebKitGTK view on the start-up page, the two host
// functions as WebKit script-message handlers (app/static/js/host.js turns them into window.DesktopApi),
// and close arbitration through CloseArbiter. Built into the window module with gtk_platform.cpp; this
// file defines the module's two entry points (window_module.h).

#include <glib-unix.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <string>

#include "desktop_launcher/close_arbiter.h"
#include "desktop_launcher/gtk_platform.h"
#include "desktop_launcher/window_module.h"

namespace dorvas {

namespace {

constexpr int kWidth = 1280;
// The default size is what the window returns to when the user leaves the maximised state.
constexpr int kHeight = 820;
constexpr int kMinWidth = 1024;
constexpr int kMinHeight = 680;
// Used for both the window and the empty web view, so no differently coloured area shows before
// the page paints.
constexpr const char* NATIVE_TITLE_BAR_COLOR = "#07162C";

// G_SOURCE_REMOVE makes the timer fire once; GLib then calls free_scheduled to delete the task.
gboolean run_scheduled(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}

void free_scheduled(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Runs the window and carries out what the CloseArbiter decides. The title bar's close button, the
// page's exit_app message and the stop signals all go to the arbiter, which acts on the window
// through the WindowControl methods. The chain ends in on_destroy, which clears the pointers and
// ends gtk_main, so that run returns.
class GtkWindowHost final : public WindowRuntime, public WindowControl {
 public:
  // Dereferences host.headless, so the null checks in dorvas_window_module_open must come first.
  explicit GtkWindowHost(const WindowModuleHost& host)
      : log_(host.logger), platform_(*host.headless), web_view_data_dir_(host.web_view_data_dir) {}

  Platform& platform() override { return platform_; }

  void run(const std::string& url, std::function<void()> stop_server) override {
    // The arbiter must exist before the window and the signal sources, as their handlers use
    // arbiter_ without a null check.
    arbiter_ = std::make_unique<CloseArbiter>(*this, std::move(stop_server));
    create_window();
    webkit_web_view_load_uri(view_, url.c_str());
    // SIGINT or SIGTERM (Ctrl+C in the terminal that started the program) leaves like a confirmed exit:
    // the server stops and the window closes, instead of the process dying under a running server.
    guint on_sigint = g_unix_signal_add(SIGINT, on_stop_signal, this);
    guint on_sigterm = g_unix_signal_add(SIGTERM, on_stop_signal, this);
    // Another start on the same application folder asks the window to come forward.
    guint on_sigusr1 = g_unix_signal_add(SIGUSR1, on_present_signal, this);
    // Lets calls from other threads wait for a dialog. It is cleared as soon as gtk_main returns,
    // so that a task not yet started is given up instead of blocking its thread for good.
    platform_.set_main_loop_running(true);
    gtk_main();
    platform_.set_main_loop_running(false);
    // The window is destroyed by now, and a later error box must not use it as its parent.
    platform_.set_parent_window(nullptr);
    // The signal handlers return G_SOURCE_CONTINUE, so their sources stay until removed here; left
    // in place they would keep a pointer to this host.
    g_source_remove(on_sigint);
    g_source_remove(on_sigterm);
    g_source_remove(on_sigusr1);
  }

  // WindowControl: everything below runs on the main thread.
  void schedule(std::chrono::milliseconds delay, std::function<void()> task) override {
    // Even a delay of 0 goes through the main loop, so the task does not run inside schedule
    // itself.
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_scheduled,
                       new std::function<void()>(std::move(task)), free_scheduled);
  }

  // Calls done exactly once per script: at once with no value when there is no view, otherwise
  // later from on_evaluated. A caller must cope with both orders.
  void evaluate_boolean(const std::string& script, std::function<void(std::optional<bool>)> done) override {
    if (view_ == nullptr) {
      done(std::nullopt);
      return;
    }
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, on_evaluated,
                                        new Evaluation{this, std::move(done)});
  }

  // True means that the close has been queued, not that the window is gone.
  bool close() override {
    if (window_ == nullptr) return false;
    // Closing from inside a script-message reply or an evaluation callback would destroy the view under
    // WebKit's feet; the main loop closes it right after.
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* host = static_cast<GtkWindowHost*>(data);
          // The window may have been destroyed between queueing and now. gtk_window_close acts
          // like the title bar's button, so on_delete_event asks the arbiter once more, and it
          // must agree by then.
          if (host->window_ != nullptr) gtk_window_close(host->window_);
          return G_SOURCE_REMOVE;
        },
        this);
    return true;
  }

  // Only affects the close button the window manager offers; a delete-event that arrives anyway is
  // still decided by on_delete_event.
  bool set_close_enabled(bool enabled) override {
    if (window_ == nullptr) return false;
    gtk_window_set_deletable(window_, enabled ? TRUE : FALSE);
    return true;
  }

 private:
  // Connects every handler before run loads the page, so no early message or load event is missed.
  void create_window() {
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = std::string("window { background-color: ") + NATIVE_TITLE_BAR_COLOR + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen keeps its own reference to the provider, so the rule stays in force.
    g_object_unref(css);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, "DORVAS");
    gtk_window_set_default_size(window_, kWidth, kHeight);
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    // Maximised before it is shown, so it does not first appear at the default size.
    gtk_window_maximize(window_);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The name must match the one after "::" in the signal connected below, and the one the page
    // posts to.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "exit_app", nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "set_print_dialog_active",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::exit_app", G_CALLBACK(on_exit_app), this);
    g_signal_connect(content, "script-message-with-reply-received::set_print_dialog_active",
                     G_CALLBACK(on_set_print_dialog_active), this);
    WebKitWebContext* context = web_context();
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    // The view holds its own references to the context and the content manager; these were the
    // creator's.
    g_object_unref(context);
    g_object_unref(content);
    GdkRGBA background{};
    gdk_rgba_parse(&background, NATIVE_TITLE_BAR_COLOR);
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    // The container takes the view's floating reference. From here the window owns the view, and
    // view_ is only a borrowed pointer that on_destroy clears.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    // The delete-event can still be refused; destroy is the point of no return.
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    gtk_widget_show_all(GTK_WIDGET(window_));
    platform_.apply_dark_title_bar();
    platform_.set_parent_window(window_);
  }

  // When the arbiter agrees, FALSE lets GTK go on to destroy the window, which leads to
  // on_destroy.
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* host = static_cast<GtkWindowHost*>(data);
    return host->arbiter_->handle_native_close() ? FALSE : TRUE;  // TRUE stops the close
  }

  // GLib delivers the signal from the main loop and not in signal context, so logging and calling
  // the arbiter are allowed here.
  static gboolean on_stop_signal(gpointer data) {
    auto* host = static_cast<GtkWindowHost*>(data);
    host->log_->info("closing on a stop signal");
    host->arbiter_->exit_app();
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_present_signal(gpointer data) {
    auto* host = static_cast<GtkWindowHost*>(data);
    if (host->window_ != nullptr) {
      gtk_window_deiconify(host->window_);
      gtk_window_present(host->window_);
      host->log_->info("brought forward for another start");
    }
    return G_SOURCE_CONTINUE;
  }

  // Clearing both pointers makes later calls to close, set_close_enabled and evaluate_boolean
  // report that there is no window instead of touching freed widgets.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* host = static_cast<GtkWindowHost*>(data);
    host->window_ = nullptr;
    host->view_ = nullptr;
    gtk_main_quit();
  }

  // A web context whose data and cache live under web_view_data_dir_ (a new reference). Without a folder,
  // WebKit's default one, under folders named for the executable.
  WebKitWebContext* web_context() const {
    // The default context belongs to WebKit. The extra reference lets create_window release the
    // result the same way in both cases.
    if (web_view_data_dir_.empty()) return WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_context_get_default()));
    const std::string data = web_view_data_dir_ + "/data";
    const std::string cache = web_view_data_dir_ + "/cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
  }

  // The value must belong to the script context the message came from. The JSON text is parsed, so
  // "true" reaches the page as a boolean and not as a string.
  static void reply(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& json) {
    JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(message), json.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  static gboolean on_exit_app(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* answer,
                              gpointer data) {
    auto* host = static_cast<GtkWindowHost*>(data);
    // A close() made during exit_app only queues the closing, so the view still exists when the
    // answer is sent.
    reply(answer, message, to_json(host->arbiter_->exit_app()));
    return TRUE;
  }

  static gboolean on_set_print_dialog_active(WebKitUserContentManager*, JSCValue* message,
                                             WebKitScriptMessageReply* answer, gpointer data) {
    auto* host = static_cast<GtkWindowHost*>(data);
    // Follows JavaScript truthiness: 0, an empty string, null and undefined all count as false.
    bool active = jsc_value_to_boolean(message);
    reply(answer, message, to_json(host->arbiter_->set_print_dialog_active(active)));
    return TRUE;
  }

  // What an evaluation of the page script hands its callback: the host that asked and what to call.
  struct Evaluation {
    // Allocated for each call of evaluate_boolean and freed by on_evaluated; the host must outlive
    // the evaluation.
    GtkWindowHost* host;
    std::function<void(std::optional<bool>)> done;
  };

  static void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes ownership first, so both the failure path and the normal one free the record.
    std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
    auto& done = evaluation->done;
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // No value means that the script could not be evaluated, which done receives as nullopt. That
    // differs from false, the answer of a script that ran and returned something falsy.
    if (value == nullptr) {
      evaluation->host->log_->warn("exit dialog script failed: {}", error ? error->message : "?");
      if (error != nullptr) g_error_free(error);
      done(std::nullopt);
      return;
    }
    bool shown = jsc_value_to_boolean(value);
    g_object_unref(value);
    done(shown);
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) {
      static_cast<GtkWindowHost*>(data)->log_->info("page loaded: {}", webkit_web_view_get_uri(view));
    }
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    static_cast<GtkWindowHost*>(data)->log_->warn("page failed to load: {}: {}", uri, error->message);
    // FALSE leaves the failure to WebKit's own handling, which shows its error page.
    return FALSE;
  }

  std::shared_ptr<spdlog::logger> log_;
  GtkPlatform platform_;
  const std::string web_view_data_dir_;
  // Null until run creates it.
  std::unique_ptr<CloseArbiter> arbiter_;
  // Both pointers are null before create_window and after on_destroy, and are used on the main
  // thread only.
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace

}  // namespace dorvas

extern "C" const char* dorvas_window_module_mark() {
  // Static, so the returned pointer stays valid after the call; the caller must not free it.
  static const std::string mark = dorvas::window_module_build_mark();
  return mark.c_str();
}

// Returns null when the window cannot be offered. Otherwise the caller owns the returned object.
extern "C" dorvas::WindowRuntime* dorvas_window_module_open(const dorvas::WindowModuleHost* host) {
  if (host == nullptr || host->headless == nullptr || host->logger == nullptr) return nullptr;
  // Unlike gtk_init, this reports a missing display instead of ending the process. It must succeed
  // before the host is built, as everything there relies on GTK.
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return new dorvas::GtkWindowHost(*host);
}
