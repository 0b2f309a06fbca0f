#include "app/app.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/runtime_gtk4.h"
#include "scanner/base/i18n.h"
#include "app/icons.h"
#include "scanner/base/version.h"
#include "scanner/ui/accels.h"

namespace scanner {

const char* const APP_CSS = R"css(
/* A bar that keeps a failure on show (libadwaita 1.2 has no AdwBanner). */
.paperloom-banner {
  padding: 6px 6px 6px 12px;
  background-color: alpha(@error_color, 0.18);
}
.paperloom-scan-status {
  padding: 6px 12px;
  border-bottom: 1px solid alpha(currentColor, 0.15);
}
.suggested-action:disabled {
  opacity: 0.45;
}
gridview.pagelist-grid > list {
  margin: 3px;
}
/* Toasts float above the page bar, not over its first buttons. */
#toasts > toast {
  margin-bottom: 60px;
}
.preview-area:focus-visible {
  outline: 2px solid alpha(@accent_color, 0.6);
  outline-offset: -2px;
}
)css";

void _install_css() {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, APP_CSS, -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);  // the display keeps it for the life of the process
}

void _configure_about(GObject* about) {
  // AdwAboutDialog and AdwAboutWindow share these property names.
  g_object_set(about, "application-name", "Paperloom", nullptr);
  g_object_set(about, "version", VERSION, nullptr);
  g_object_set(about, "developer-name", "orvane", nullptr);
  g_object_set(about, "website", "https://orvane.dev/paperloom", nullptr);
  g_object_set(about, "issue-url", "https://orvane.dev/paperloom/issues", nullptr);
  g_object_set(about, "license-type", GTK_LICENSE_GPL_3_0, nullptr);
  g_object_set(about, "copyright", "© 2026 orvane", nullptr);
  g_object_set(about, "application-icon", "scanner-app", nullptr);
  // TRANSLATORS: your names, one per line, shown in the About window's credits.
  const char* translators = _("translator-credits");
  if (g_strcmp0(translators, "translator-credits") != 0) g_object_set(about, "translator-credits", translators, nullptr);
}

namespace {

// Start-up benchmark hook, honoured only when PAPERLOOM_BENCH_FIRST_FRAME
// is set: prints the wall-clock time of the window's first painted frame
// ("first-frame <ns since the epoch>") and quits.
void install_first_frame_probe(GtkWindow* window, GApplication* app) {
  g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer app_ptr) {
                     GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
                     if (clock == nullptr) return;
                     g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* clock, gpointer app_ptr) {
                                        timespec now{};
                                        clock_gettime(CLOCK_REALTIME, &now);
                                        std::printf("first-frame %lld\n",
                                                    static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                                        std::fflush(stdout);
                                        g_signal_handlers_disconnect_by_data(clock, app_ptr);
                                        g_application_quit(G_APPLICATION(app_ptr));
                                      }),
                                      app_ptr);
                   }),
                   app);
}

}  // namespace

ScannerApp::ScannerApp(bool mock, GApplicationFlags flags)
    : _app(ADW_APPLICATION(adw_application_new(APP_ID, flags))), _mock(mock) {
  connect<&ScannerApp::activate>(_app.get(), "activate", this);
  GSimpleAction* about = g_simple_action_new("about", nullptr);
  connect<&ScannerApp::_on_about>(about, "activate", this);
  g_action_map_add_action(G_ACTION_MAP(_app.get()), G_ACTION(about));
  g_object_unref(about);
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  connect<&ScannerApp::_on_quit>(quit, "activate", this);
  g_action_map_add_action(G_ACTION_MAP(_app.get()), G_ACTION(quit));
  g_object_unref(quit);
  scanner::set_accels(GTK_APPLICATION(_app.get()));
}

ScannerApp::~ScannerApp() { g_signal_handlers_disconnect_by_data(_app.get(), this); }

int ScannerApp::run(int argc, char** argv) { return g_application_run(G_APPLICATION(_app.get()), argc, argv); }

void ScannerApp::activate(GApplication*) {
  if (_window == nullptr) {
    register_icons();
    _window = ScannerWindow::create(GTK_APPLICATION(_app.get()), _mock, _list_devices);
    _window_alive = _window->alive();
    if (std::getenv("PAPERLOOM_BENCH_FIRST_FRAME")) {
      install_first_frame_probe(_window->window(), G_APPLICATION(_app.get()));
    }
  }
  // The window never comes back once closed; the run is ending then.
  if (!_window_alive.expired()) gtk_window_present(_window->window());
}

void ScannerApp::_on_quit(GSimpleAction*, GVariant*) {
  // Through the window's close request, so that a running save is finished
  // first; the run ends when the window is gone.
  if (_window && !_window_alive.expired())
    gtk_window_close(_window->window());
  else
    g_application_quit(G_APPLICATION(_app.get()));
}

void ScannerApp::_on_about(GSimpleAction*, GVariant*) {
  GObject* about = about_new();
  _configure_about(about);
  GtkWindow* main_window = (_window && !_window_alive.expired()) ? _window->window() : nullptr;
  about_present(about, main_window);
}

namespace {

// The window shows only cairo drawing and still pictures, which GTK's cairo
// renderer draws fully; skipping the OpenGL set-up saves 300-400 ms of
// start-up where OpenGL is rendered in software. A renderer or debug choice
// of the user's own wins, and the flag is not handed on to child processes.
bool init_gtk() {
  const bool choose = g_getenv("GSK_RENDERER") == nullptr && g_getenv("GDK_DEBUG") == nullptr;
  if (choose) g_setenv("GDK_DEBUG", "gl-disable", TRUE);
  const bool ok = gtk_init_check();
  if (choose) g_unsetenv("GDK_DEBUG");
  return ok;
}

}  // namespace

int app_main(int argc, char** argv) {
  const RuntimeLayout& layout = runtime_layout();
  setup_translations(locale_dir_for(layout.bundle, layout.bundle_root, program_dir()));
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  CommandLine cli = parse_command_line(args);
  if (cli.action == CommandLine::Action::Help) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  if (cli.action == CommandLine::Action::Error) {
    std::fputs(error_text(cli.error).c_str(), stderr);
    return 2;
  }

  // X11 names the window class after the program; match the desktop entry.
  g_set_prgname(APP_ID);
  if (!init_gtk()) {
    std::fprintf(stderr, "scanner: %s\n", _("cannot open a display"));
    return 1;
  }
  _install_css();

  ScannerApp app(cli.mock);

  // The leftovers are the whole vector: the first stands in the program
  // name's place, and none gives an empty vector.
  std::vector<char*> run_argv;
  for (std::string& arg : cli.leftovers) run_argv.push_back(arg.data());
  run_argv.push_back(nullptr);
  app.run(static_cast<int>(cli.leftovers.size()), run_argv.data());
  return 0;
}

}  // namespace scanner
