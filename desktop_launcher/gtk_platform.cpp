/*
 * Shows error boxes and file dialogs with GTK, from whichever thread asks. A caller on the main
 * thread runs its GTK code directly; one on another thread passes it through run_on_main_thread to
 * GLib's default main context and blocks until it has finished. The two sides share a
 * MainThreadCall, whose flags settle whether the task has begun or the caller has given up. An
 * error box that could not be shown goes to the headless platform, while a file dialog that could
 * not be shown looks like a cancelled one.
 */
#include "desktop_launcher/gtk_platform.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace dorvas {

namespace {

// A task handed to the main loop, shared between the waiting caller and the loop's callback.
struct MainThreadCall {
  std::function<void()> task;
  std::mutex mutex;
  std::condition_variable done_signal;
  bool started = false;    // guarded by mutex
  bool done = false;       // guarded by mutex
  bool abandoned = false;  // guarded by mutex: the caller stopped waiting; the task must not run
};

gboolean run_call(gpointer data) {
  auto* call = static_cast<std::shared_ptr<MainThreadCall>*>(data);
  {
    std::lock_guard lock((*call)->mutex);
    // The tasks here capture the caller's local variables by reference. Once the caller has given
    // up they are gone, so the task must not start.
    if ((*call)->abandoned) return G_SOURCE_REMOVE;
    (*call)->started = true;
  }
  (*call)->task();
  {
    // The mutex is free while the task runs. Otherwise the waiter's 200 ms wake-ups would block on
    // it for as long as a dialog is open.
    std::lock_guard lock((*call)->mutex);
    (*call)->done = true;
  }
  (*call)->done_signal.notify_all();
  return G_SOURCE_REMOVE;
}

// Drops only the callback's share; the waiting caller holds its own, so the state lives until both
// are done.
void free_call(gpointer data) { delete static_cast<std::shared_ptr<MainThreadCall>*>(data); }

std::optional<std::filesystem::path> chosen_path(GtkFileChooser* chooser) {
  gchar* file_name = gtk_file_chooser_get_filename(chooser);
  if (file_name == nullptr) return std::nullopt;
  std::filesystem::path path(file_name);
  // The path has copied the text, and the string GTK returned belongs to the caller.
  g_free(file_name);
  return path;
}

}  // namespace

// Must be constructed on the thread that uses GTK, as this thread's id is what run_on_main_thread
// compares with.
GtkPlatform::GtkPlatform(Platform& headless)
    : headless_(headless), main_thread_(std::this_thread::get_id()) {}

bool GtkPlatform::run_on_main_thread(const std::function<void()>& task) {
  if (std::this_thread::get_id() == main_thread_) {
    task();
    return true;
  }
  // Shared ownership lets the caller return on abandonment while the queued callback can still
  // read the flags.
  auto call = std::make_shared<MainThreadCall>();
  call->task = task;
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_call, new std::shared_ptr<MainThreadCall>(call),
                             free_call);
  std::unique_lock lock(call->mutex);
  // A dialog may stay open as long as the user likes; only a loop that ended before starting the task
  // gives up the wait.
  while (!call->done) {
    // Only a finished task signals. The timeout is there to notice that the main loop has ended,
    // which nobody announces: a loop that stops during a wait is seen at most about 200 ms later.
    call->done_signal.wait_for(lock, std::chrono::milliseconds(200));
    if (!call->started && !main_loop_running_) {
      call->abandoned = true;
      return false;
    }
  }
  return true;
}

void GtkPlatform::show_error(const std::string& title, const std::string& message) {
  bool shown = run_on_main_thread([&] {
    // The message is an argument of "%s", not the format itself, so a text such as "50% full" is
    // shown as written.
    GtkWidget* dialog = gtk_message_dialog_new(parent_, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                               "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    // gtk_dialog_run returns on a response but leaves the dialog in existence.
    gtk_widget_destroy(dialog);
  });
  if (!shown) headless_.show_error(title, message);
}

std::optional<std::filesystem::path> GtkPlatform::choose_save_file(const SaveFileRequest& request) {
  std::optional<std::filesystem::path> result;
  run_on_main_thread([&] {
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        request.title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.start_folder.empty()) {
      // The error is ignored on purpose of the call: a folder that cannot be created does not keep
      // the dialog from opening.
      std::error_code ec;
      std::filesystem::create_directories(request.start_folder, ec);
      gtk_file_chooser_set_current_folder(chooser, request.start_folder.c_str());
    }
    if (!request.proposed_name.empty())
      gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
    for (const FileType& type : request.file_types) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, type.label.c_str());
      gtk_file_filter_add_pattern(filter, type.pattern.c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
      // With the default ".pdf", "report" becomes "report.pdf", while "report.v2" counts as having
      // an extension and stays. The default must bring its own dot, as it is appended as it is.
      result = chosen_path(chooser);
      // Like a Windows save dialog with a default extension: a name typed without one gets it.
      if (result && !result->has_extension() && !request.default_extension.empty()) {
        *result += request.default_extension;
      }
    }
    // A native chooser is a plain object, not a widget, so it is released by its reference and not
    // by gtk_widget_destroy.
    g_object_unref(native);
  });
  return result;
}

std::optional<std::filesystem::path> GtkPlatform::choose_folder(const FolderRequest& request) {
  std::optional<std::filesystem::path> result;
  run_on_main_thread([&] {
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        request.title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    if (!request.start_folder.empty())
      gtk_file_chooser_set_current_folder(chooser, request.start_folder.c_str());
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT)
      result = chosen_path(chooser);
    g_object_unref(native);
  });
  return result;
}

// Touches GTK without going through run_on_main_thread, so call it on the main thread. There are
// no default settings without a display, hence the null check.
bool GtkPlatform::apply_dark_title_bar() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  return true;
}

}  // namespace dorvas
