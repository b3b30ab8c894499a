// Windows as GTK3 windows holding a WebKitGTK 4.1 webview. The page comes from the custom scheme
// zelto://localhost/, registered as secure, so its origin (and with it local storage) stays the
// same from run to run.
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

#include "platform/desktop/notifications.h"
#include "platform/log.h"
#include "platform/window/backend.h"
#include "platform/window/core.h"

namespace zelto::window {
namespace {

// Has no trailing slash: is_our_page checks for one after it, on_scheme_request cuts exactly this
// length off an address so that the path keeps its slash, and create_window adds the slash itself.
constexpr std::string_view kOrigin = "zelto://localhost";

auto logger() {
  static auto l = zelto::log::target("window::gtk");
  return l;
}

// WebKit reaches a graphics card through a DRM render node (or NVIDIA's own device). Without one
// its GL is a software rasterizer: composited drawing then redraws the whole window on the
// processor for every frame, so that a blinking cursor alone costs a third of a core, and WebGL
// is slower than the page's own drawing.
bool graphics_card_present() {
  // Worked out at the first call and kept for the life of the process, so a card that appears
  // later is not noticed until the next start.
  static const bool present = [] {
    // access() asks for read and write permission, not mere existence: a device node this user
    // cannot open counts as no card.
    if (::access("/dev/nvidiactl", R_OK | W_OK) == 0) return true;
    std::error_code ec;
    // With the error code given, a missing /dev/dri makes an empty iteration instead of an
    // exception, and the answer is then false.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
      // Render nodes have names such as renderD128; the card0 kind of entry beside them is
      // skipped.
      if (!entry.path().filename().string().starts_with("renderD")) continue;
      if (::access(entry.path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
  }();
  return present;
}

bool is_our_page(std::string_view uri) {
  return uri.starts_with(kOrigin) && uri.size() > kOrigin.size() && uri[kOrigin.size()] == '/';
}

bool opener_scheme(std::string_view uri) {
  for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
    if (uri.size() >= scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), uri.begin(),
                   [](char a, char b) { return a == g_ascii_tolower(b); })) {
      return true;
    }
  }
  return false;
}

// GTK opens an X11 or a Wayland display named by the environment; with neither (and no other GDK
// backend asked for) there is nothing to show windows on.
bool has_display() {
  // A named backend is taken at its word here; gtk_init_check in init() then finds out whether it
  // works. Variables that are set but empty count as unset, here and below.
  if (const char* chosen = std::getenv("GDK_BACKEND"); chosen && *chosen) return true;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// Declared early because GtkWin points back to its backend, while the backend's handlers need
// GtkWin complete.
class GtkBackend;

// The record of one window, handed as a raw pointer to every signal handler of that window. Its
// address must therefore not change: windows_ holds it through a unique_ptr, copying is deleted,
// and on_destroy frees it only from a later turn of the main loop. A copy would also free the
// waiting key events twice.
struct GtkWin {
  GtkBackend* backend = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The last state heard from GTK. The focus handlers compare with `focused` so that only a change
  // is reported, and facts() takes `minimized` from here.
  bool focused = false, minimized = false, maximized = false;
  // What on_configure last reported, kept to tell a real move or resize from a repeated event. All
  // zero until the first one.
  int width = 0, height = 0, x = 0, y = 0;
  // The last button press on the window, for a move drag that it starts.
  struct {
    // Zero until the first press, which start_dragging reads as no button held.
    guint button = 0;
    int x_root = 0, y_root = 0;
    guint32 time = 0;
  } press;
  // A drag of files over the webview, which the page hears of as window events.
  struct {
    // `active`: the drag is ours and not WebKit's. `asked`: its paths were requested while it
    // hovered. `entered`: the page has had its "enter" event. `dropping`: the drop happened and
    // its paths are awaited. The whole struct is reset in one go when the drag ends, so none of
    // them leaks into the next drag.
    bool active = false, entered = false, dropping = false, asked = false;
    Json position;
    // The idle source that will confirm a leave, or 0 when none is pending. It carries the raw
    // record, so it has to be removed before the record goes.
    guint leave_source = 0;
  } files;
  // Requests for a drag's data not answered yet; their answers are ours even after the drag ended.
  int drag_requests = 0;
  // A window created without a title is named by its page.
  bool titled_by_page = false;
  // Keys typed while the page is loading: WebKit drops those that come before the page has a
  // document to take them, so they wait here, in order, until it has loaded.
  struct {
    // False from creation, so keys are held from the first moment; on_load_changed sets it back to
    // false when another load starts.
    bool page_loaded = false;
    // Copies owned by this record, freed either after their replay or by the destructor.
    std::vector<GdkEvent*> waiting;
  } early_keys;

  GtkWin() = default;
  GtkWin(const GtkWin&) = delete;
  GtkWin& operator=(const GtkWin&) = delete;
  ~GtkWin() {
    // Only keys that were never replayed are left here, as when the window closes before its page
    // has loaded.
    for (GdkEvent* e : early_keys.waiting) gdk_event_free(e);
  }
};

// More keys than anyone types while a page loads; past it they are dropped as WebKit would.
constexpr std::size_t kEarlyKeyLimit = 4096;

// A file chooser waiting for the user's answer.
struct PendingDialog {
  // How on_destroy finds the dialogs that belong to a closing window.
  std::string label;
  // Holds the reference that came with its creation; finish_dialog releases it.
  GtkFileChooserNative* chooser = nullptr;
  bool multiple = false;
  DialogDone done;
};

// Everything here belongs to the UI thread; work from elsewhere comes in through post() and is run
// by the main loop. GTK and WebKit signals reach the static handlers with the window's GtkWin as
// data, and these turn them into WindowEvents for the host. However a window ends, by the user,
// the page, op() or shutdown(), its cleanup runs in on_destroy. init() must succeed before
// create_window is called, because it makes the web context that the views share.
class GtkBackend final : public Backend {
 public:
  // The configuration is kept by reference and read again on page requests, so the caller must
  // keep it alive as long as the backend. Nothing touches the display before init(). The queue
  // calls wake() whenever the main loop has to look at it.
  GtkBackend(BackendHost& host, const AppConfig& config)
      : host_(host), config_(config), queue_([this] { wake(); }) {}

  ~GtkBackend() override {
    // Still null when init() failed early or was never called; the icon list may be null as well,
    // which is simply an empty list to GLib.
    if (context_) g_object_unref(context_);
    g_list_free_full(icons_, g_object_unref);
  }

  // The order matters: GTK first, then the data folder with its permissions, then the web context
  // with its schemes, all before any view can load a page. An error means that no window can be
  // made.
  std::expected<void, std::string> init() override {
    // Asked before GTK is, so that the message can name the missing variables; gtk_init_check only
    // answers yes or no.
    if (!has_display()) {
      return std::unexpected(std::string(
          "No graphical display was found (neither DISPLAY nor WAYLAND_DISPLAY is set)."));
    }
    // Unlike gtk_init, this returns on failure instead of ending the process, so the caller can
    // report the error.
    if (!gtk_init_check(nullptr, nullptr)) {
      return std::unexpected(std::string(message(Error::backend_unavailable)));
    }
    auto dir = resolved_webview_data_dir(config_);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The pages' stored data is for the owner alone (mode 0700). Replacing the mode on every start
    // also tightens a folder that already existed, which create_directories leaves as it is.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    std::string data = (dir / "data").string(), cache = (dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the manager.
    g_object_unref(manager);
    // Both scheme handlers get the backend itself as data, since a request belongs to the context
    // and not to one window's record.
    webkit_web_context_register_uri_scheme(context_, "zelto", &GtkBackend::on_scheme_request, this,
                                           nullptr);
    // Local files for the page (a background image), by an address the front end builds.
    webkit_web_context_register_uri_scheme(context_, "asset", &GtkBackend::on_asset_request, this,
                                           nullptr);
    g_signal_connect(context_, "initialize-notification-permissions",
                     G_CALLBACK(&GtkBackend::on_initialize_notification_permissions), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Secure, so that the page counts as a secure context and may use the features browsers keep
    // for those; CORS-enabled, so that its own requests to this scheme are allowed.
    webkit_security_manager_register_uri_scheme_as_secure(security, "zelto");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zelto");
    // Secure as well, or the page's images from this scheme would count as mixed content. It is
    // not registered for CORS, unlike the page's own scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
    icons_ = load_icons(config_.icon_pngs);
    // Covers windows that are given no list of their own, such as the message boxes of
    // on_script_dialog.
    if (icons_) gtk_window_set_default_icon_list(icons_);
    return {};
  }

  // Every size of the application icon; the window manager picks the one it shows.
  static GList* load_icons(const std::vector<std::string>& pngs) {
    // Each element holds a reference of its own, which the destructor releases. A picture that
    // cannot be decoded is left out and the rest keep their order; with none readable the list
    // stays null.
    GList* list = nullptr;
    for (const auto& png : pngs) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
      if (!loader) continue;
      bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                        png.size(), nullptr);
      // The close stands first in the expression so that it happens even after a failed write: a
      // loader must be closed before it is let go. The `&& ok` then keeps the earlier failure.
      ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
      // The pixbuf belongs to the loader, so the list takes its own reference before the loader is
      // released.
      if (GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
        list = g_list_append(list, g_object_ref(pixbuf));
      g_object_unref(loader);
    }
    return list;
  }

  void run() override {
    // A quit that came before the loop began would otherwise be lost, and the loop would run with
    // nobody left to end it.
    if (quit_asked_) return;
    running_ = true;
    gtk_main();
    running_ = false;
  }

  // gtk_main_quit is only valid while a loop runs. Before that, the flag alone does the work and
  // makes run() return at once. The flag is never cleared, so the backend does not run again after
  // a quit.
  void quit() override {
    if (running_) gtk_main_quit();
    quit_asked_ = true;
  }

  void post(std::function<void()> task) override { queue_.post(std::move(task)); }

  // Builds the window and its view, connects every handler before the load starts so that no
  // signal of the first page is missed, and only then gives the record to windows_. Moving the
  // unique_ptr leaves the record where it is, so the pointer the handlers already hold stays
  // valid.
  std::expected<void, Error> create_window(const WindowOptions& options,
                                           const PageBridge& bridge) override {
    auto win = std::make_unique<GtkWin>();
    win->backend = this;
    win->label = options.label;
    win->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win->window), options.title.c_str());
    // Decides once, at creation, whether on_page_title may rename the window later.
    win->titled_by_page = options.title.empty();
    gtk_window_set_default_size(GTK_WINDOW(win->window), options.width, options.height);
    // Both coordinates are needed; with only one of them the window manager places the window.
    if (options.x && options.y) gtk_window_move(GTK_WINDOW(win->window), *options.x, *options.y);
    gtk_window_set_decorated(GTK_WINDOW(win->window), options.decorations);
    if (icons_) gtk_window_set_icon_list(GTK_WINDOW(win->window), icons_);

    GtkCssProvider* css = gtk_css_provider_new();
    // CSS takes colours from 0 to 255 but alpha from 0 to 1, so only alpha is divided: 128 becomes
    // about 0.5. Dividing by 255.0 and not 255 keeps the fraction. The doubled braces are how fmt
    // writes a literal one.
    std::string rule =
        fmt::format("* {{ background-color: rgba({},{},{},{}); }}", options.background.r,
                    options.background.g, options.background.b, options.background.a / 255.0);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(win->window),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    // The page learns its label and secret from a script that WebKit runs on our origin only.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Label and secret are written through JSON, which quotes and escapes them into valid script
    // literals. The object is frozen and its property can be neither rewritten nor redefined, so
    // no later script on the page can swap the bridge's details.
    std::string source = fmt::format(
        "Object.defineProperty(window, '__ZELTO_BRIDGE__', {{value: Object.freeze({{label: {}, "
        "port: {}, secret: {}}}), configurable: false, writable: false}});",
        nlohmann::json(bridge.label).dump(), bridge.port, nlohmann::json(bridge.secret_hex).dump());
    const gchar* allow[] = {"zelto://localhost/*", nullptr};
    // Limited to the top frame, so a frame embedded in the page gets no secret, and run at
    // document start, so the object is there before the page's first script looks for it.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // Made through g_object_new because the context and the content manager can only be given at
    // construction. Without this context the view would know neither the custom schemes nor the
    // data folder.
    win->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                             "user-content-manager", content, nullptr));
    g_object_unref(content);
    // GdkRGBA wants all four channels from 0 to 1, unlike the CSS rule above. The view paints a
    // background of its own, so it needs the colour as well as the window.
    GdkRGBA bg{options.background.r / 255.0, options.background.g / 255.0,
               options.background.b / 255.0, options.background.a / 255.0};
    webkit_web_view_set_background_color(win->view, &bg);
    WebKitSettings* settings = webkit_web_view_get_settings(win->view);
    // Without a graphics card the page is drawn without compositing and WebGL is off, so that
    // the terminals draw with the DOM renderer: faster there, and next to free at rest.
    const bool card = graphics_card_present();
    webkit_settings_set_enable_webgl(settings, card);
    if (!card) {
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // A script can then open a window only in answer to a user's action, and on_decide_policy
    // still has the last word on that.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Only the variable's presence counts; an empty value turns the tools on too.
    webkit_settings_set_enable_developer_extras(settings, std::getenv("ZELTO_DEVTOOLS") != nullptr);

    GtkWin* w = win.get();
    g_signal_connect(win->view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), w);
    g_signal_connect(win->view, "create", G_CALLBACK(&GtkBackend::on_create), w);
    g_signal_connect(win->view, "close", G_CALLBACK(&GtkBackend::on_page_close), w);
    g_signal_connect(win->view, "permission-request",
                     G_CALLBACK(&GtkBackend::on_permission_request), w);
    g_signal_connect(win->window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), w);
    g_signal_connect(win->window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), w);
    g_signal_connect(win->window, "focus-in-event", G_CALLBACK(&GtkBackend::on_focus_in), w);
    g_signal_connect(win->window, "focus-out-event", G_CALLBACK(&GtkBackend::on_focus_out), w);
    g_signal_connect(win->window, "window-state-event", G_CALLBACK(&GtkBackend::on_state), w);
    g_signal_connect(win->window, "configure-event", G_CALLBACK(&GtkBackend::on_configure), w);
    // On the view and not the window, because the view covers the window and is where presses
    // land. The handler runs ahead of WebKit's own and lets the press through.
    g_signal_connect(win->view, "button-press-event", G_CALLBACK(&GtkBackend::on_press), w);
    // On the window, because key events reach the toplevel before the focused widget: on_key can
    // hold them back before WebKit sees them.
    g_signal_connect(win->window, "key-press-event", G_CALLBACK(&GtkBackend::on_key), w);
    g_signal_connect(win->window, "key-release-event", G_CALLBACK(&GtkBackend::on_key), w);
    g_signal_connect(win->view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), w);
    g_signal_connect(win->view, "notify::title", G_CALLBACK(&GtkBackend::on_page_title), w);
    g_signal_connect(win->view, "script-dialog", G_CALLBACK(&GtkBackend::on_script_dialog), w);
    // Handlers connected to these four signals run before WebKit's built-in ones, which is what
    // allows a file drag to be taken over and every other drag to be left alone.
    g_signal_connect(win->view, "drag-motion", G_CALLBACK(&GtkBackend::on_drag_motion), w);
    g_signal_connect(win->view, "drag-leave", G_CALLBACK(&GtkBackend::on_drag_leave), w);
    g_signal_connect(win->view, "drag-drop", G_CALLBACK(&GtkBackend::on_drag_drop), w);
    g_signal_connect(win->view, "drag-data-received", G_CALLBACK(&GtkBackend::on_drag_data), w);

    gtk_container_add(GTK_CONTAINER(win->window), GTK_WIDGET(win->view));
    gtk_widget_show(GTK_WIDGET(win->view));
    std::string uri = fmt::format("{}/{}", kOrigin, options.path);
    webkit_web_view_load_uri(win->view, uri.c_str());
    // A window created hidden still loads its page; op() can show it later.
    if (options.visible) gtk_widget_show(win->window);
    windows_[options.label] = std::move(win);
    return {};
  }

  // Labels that name no open window are ignored, as a window may close between the request and its
  // turn on this thread.
  void op(const std::string& label, WindowOp op) override {
    GtkWin* w = find(label);
    if (!w) return;
    GtkWindow* gw = GTK_WINDOW(w->window);
    switch (op) {
      case WindowOp::show:
        gtk_widget_show(w->window);
        break;
      case WindowOp::hide:
        gtk_widget_hide(w->window);
        break;
      case WindowOp::unminimize:
        gtk_window_deiconify(gw);
        break;
      case WindowOp::minimize:
        gtk_window_iconify(gw);
        break;
      case WindowOp::maximize:
        gtk_window_maximize(gw);
        break;
      case WindowOp::unmaximize:
        gtk_window_unmaximize(gw);
        break;
      case WindowOp::focus:
        gtk_window_present(gw);
        break;
      case WindowOp::close:
        // Goes the same way as the close button: GTK sends a delete-event, on_delete asks the
        // host, and the window may stay open.
        gtk_window_close(gw);
        break;
      case WindowOp::destroy:
        // Closes without asking. on_destroy runs inside this call and takes the record out of
        // windows_, so `w` must not be used afterwards.
        gtk_widget_destroy(w->window);
        break;
    }
  }

  std::expected<WindowFacts, Error> facts(const std::string& label) override {
    GtkWin* w = find(label);
    if (!w) return std::unexpected(Error::window_not_found);
    WindowFacts f;
    f.visible = gtk_widget_get_visible(w->window);
    f.focused = gtk_window_is_active(GTK_WINDOW(w->window));
    // From the last window-state-event, whereas the other facts are asked of GTK at this moment.
    f.minimized = w->minimized;
    f.maximized = gtk_window_is_maximized(GTK_WINDOW(w->window));
    f.decorated = gtk_window_get_decorated(GTK_WINDOW(w->window));
    gtk_window_get_size(GTK_WINDOW(w->window), &f.width, &f.height);
    GList* icons = gtk_window_get_icon_list(GTK_WINDOW(w->window));
    for (GList* i = icons; i; i = i->next) {
      f.icon_sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(i->data)));
    }
    // The list is ours but its pixbufs are not, so only the list is freed.
    g_list_free(icons);
    return f;
  }

  // Answers later from the main loop with the visible part of the page as PNG bytes, or at once
  // when the label is unknown. `done` is called exactly once on each path.
  void snapshot(
      const std::string& label,
      std::function<void(std::expected<std::vector<std::uint8_t>, Error>)> done) override {
    GtkWin* w = find(label);
    if (!w) return done(std::unexpected(Error::window_not_found));
    // The C callback carries a single pointer, so `done` moves to the heap; the unique_ptr in the
    // callback takes it back and frees it whichever way that returns.
    auto* pending =
        new std::function<void(std::expected<std::vector<std::uint8_t>, Error>)>(std::move(done));
    webkit_web_view_get_snapshot(
        w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(std::expected<std::vector<std::uint8_t>, Error>)>> cb(
              static_cast<std::function<void(std::expected<std::vector<std::uint8_t>, Error>)>*>(
                  data));
          GError* error = nullptr;
          cairo_surface_t* surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!surface) {
            if (error) g_error_free(error);
            return (*cb)(std::unexpected(Error::snapshot_failed));
          }
          std::vector<std::uint8_t> png;
          auto status = cairo_surface_write_to_png_stream(
              surface,
              [](void* closure, const unsigned char* bytes, unsigned int length) {
                auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
                // Cairo delivers the PNG in pieces, which are appended in order.
                out->insert(out->end(), bytes, bytes + length);
                return CAIRO_STATUS_SUCCESS;
              },
              &png);
          // Released before the status is looked at, so the failing path does not leak it.
          cairo_surface_destroy(surface);
          if (status != CAIRO_STATUS_SUCCESS) return (*cb)(std::unexpected(Error::snapshot_failed));
          (*cb)(std::move(png));
        },
        pending);
  }

  std::expected<void, std::string> open_external(const std::string& uri) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      // The text is copied out before the error that owns it is freed.
      std::string text = error ? error->message : "no program opens this address";
      if (error) g_error_free(error);
      return std::unexpected(text);
    }
    return {};
  }

  std::vector<Monitor> monitors() override {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      out.push_back(monitor_of(gdk_display_get_monitor(display, i)));
    }
    return out;
  }

  std::optional<Monitor> primary_monitor() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* m = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // X servers without RandR's primary output name none; the first screen is the primary one.
    if (!m && display && gdk_display_get_n_monitors(display) > 0)
      m = gdk_display_get_monitor(display, 0);
    if (!m) return std::nullopt;
    return monitor_of(m);
  }

  // Nothing is returned for an unknown label, and also for a window not yet realized, which has no
  // GdkWindow and so is on no monitor.
  std::optional<Monitor> window_monitor(const std::string& label) override {
    GtkWin* w = find(label);
    GdkWindow* gdk = w ? gtk_widget_get_window(w->window) : nullptr;
    if (!gdk) return std::nullopt;
    GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
    if (!m) return std::nullopt;
    return monitor_of(m);
  }

  std::expected<double, Error> scale_factor(const std::string& label) override {
    GtkWin* w = find(label);
    if (!w) return std::unexpected(Error::window_not_found);
    // GTK3 knows whole factors only; the interface's type is wider.
    return static_cast<double>(gtk_widget_get_scale_factor(w->window));
  }

  // The outer position is that of the frame with its decorations, the inner one that of the
  // webview. GTK counts in logical units and the answer is in device pixels: 100,50 at scale 2
  // gives 200,100.
  std::expected<std::pair<int, int>, Error> position(const std::string& label,
                                                     bool outer) override {
    GtkWin* w = find(label);
    if (!w) return std::unexpected(Error::window_not_found);
    int scale = gtk_widget_get_scale_factor(w->window);
    GdkWindow* gdk = gtk_widget_get_window(outer ? w->window : GTK_WIDGET(w->view));
    int x = 0, y = 0;
    // Before the window is realized there is nothing to measure, so GTK's own idea of its position
    // is used.
    if (!gdk) {
      gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    } else if (outer) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      x = frame.x;
      y = frame.y;
    } else {
      gdk_window_get_origin(gdk, &x, &y);
    }
    return std::pair{x * scale, y * scale};
  }

  std::expected<void, std::string> start_dragging(const std::string& label) override {
    GtkWin* w = find(label);
    if (!w) return std::unexpected(std::string(message(Error::window_not_found)));
    // Only while the press lasts: a move drag without a held button would follow the pointer
    // until the next click.
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    // Each step may yield null, for an unrealized window or a seat without a pointer; the state
    // then stays zero and the drag is refused below.
    GdkSeat* seat = gdk ? gdk_display_get_default_seat(gdk_window_get_display(gdk)) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkModifierType state = GdkModifierType(0);
    if (pointer) gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &state);
    // Button n has its mask bit n-1 places above button 1's, so button 3 tests GDK_BUTTON1_MASK
    // shifted by 2, which is GDK_BUTTON3_MASK. The range test comes first: for button 0 the
    // unsigned subtraction would wrap around to a huge shift.
    bool held = w->press.button >= 1 && w->press.button <= 5 &&
                (state & (GDK_BUTTON1_MASK << (w->press.button - 1)));
    if (!held) return std::unexpected(std::string("No mouse button is held."));
    // The press's own place and time go to the window manager, which ties the move to that press;
    // on_press recorded them.
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<gint>(w->press.button),
                               w->press.x_root, w->press.y_root, w->press.time);
    return {};
  }

  // Shows the chooser and returns; the answer comes through on_dialog_response, or from on_destroy
  // when the window goes first. Both end in finish_dialog, which calls `done`.
  void open_dialog(const std::string& label, const OpenDialogOptions& options,
                   DialogDone done) override {
    GtkWin* w = find(label);
    if (!w) return done(std::unexpected(std::string(message(Error::window_not_found))));
    GtkFileChooserAction action =
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.title.empty() ? nullptr : options.title.c_str(), GTK_WINDOW(w->window), action,
        options.directory ? "_Select" : "_Open", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, options.multiple);
    // Keeps the choice to files with a local path, since the answer is given as paths.
    gtk_file_chooser_set_local_only(fc, TRUE);
    if (!options.default_path.empty()) {
      std::error_code ec;
      // A folder becomes the place where the chooser opens; any other path is treated as a file to
      // select in its own folder.
      if (std::filesystem::is_directory(options.default_path, ec)) {
        gtk_file_chooser_set_current_folder(fc, options.default_path.c_str());
      } else {
        gtk_file_chooser_set_filename(fc, options.default_path.c_str());
      }
    }
    // Reachable in two ways, from the chooser's data when the user answers and from dialogs_ when
    // the window closes. finish_dialog is the one place that frees it.
    auto* pending = new PendingDialog{label, chooser, options.multiple, std::move(done)};
    dialogs_.push_back(pending);
    g_signal_connect(chooser, "response", G_CALLBACK(&GtkBackend::on_dialog_response), this);
    // Has to be attached before the chooser is shown: the response handler finds its dialog
    // through it and does nothing without it.
    g_object_set_data(G_OBJECT(chooser), "zelto-dialog", pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  std::expected<void, std::string> popup_menu(const std::string& label,
                                              std::shared_ptr<MenuNode> root,
                                              std::optional<MenuPlace> at) override {
    GtkWin* w = find(label);
    if (!w) return std::unexpected(std::string(message(Error::window_not_found)));
    GtkWidget* view = GTK_WIDGET(w->view);
    GtkWidget* menu = build_menu(*root, w->view);
    // The objects stay while the menu shows, even if the page closes them meanwhile.
    g_object_set_data_full(G_OBJECT(menu), "zelto-menu", new std::shared_ptr<MenuNode>(root),
                           [](gpointer p) { delete static_cast<std::shared_ptr<MenuNode>*>(p); });
    gtk_menu_attach_to_widget(GTK_MENU(menu), view, nullptr);
    // Gone once closed; later, since a chosen item is activated after its menu closes.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                       // The source holds a reference to the menu, released when the source ends,
                       // so the pointer is still valid even if the menu was destroyed in between.
                       g_idle_add_full(
                           G_PRIORITY_DEFAULT_IDLE,
                           [](gpointer p) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(p));
                             return G_SOURCE_REMOVE;
                           },
                           g_object_ref(shell), g_object_unref);
                     }),
                     nullptr);
    // Menu items are created hidden in GTK3, so without this the menu would come up empty.
    gtk_widget_show_all(menu);
    GdkWindow* gdk = gtk_widget_get_window(view);
    if (at && gdk) {
      int scale = gtk_widget_get_scale_factor(view);
      // The place comes in device pixels and GTK wants logical ones: 301 at scale 2 becomes 150.
      // The one-pixel rectangle stands for a point, with the menu's top left corner put on it.
      GdkRectangle rect{static_cast<int>(at->x / scale), static_cast<int>(at->y / scale), 1, 1};
      gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &rect, GDK_GRAVITY_NORTH_WEST,
                             GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
      // Also the way out when a place was given but the view has no GdkWindow to measure it from.
      gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
    }
    return {};
  }

  void read_clipboard_text(ClipboardTextDone done) override {
    request_text(GDK_SELECTION_CLIPBOARD, std::move(done));
  }

  void read_primary_text(ClipboardTextDone done) override {
    request_text(GDK_SELECTION_PRIMARY, std::move(done));
  }

  // Shared by the clipboard and the primary selection. The answer may arrive later, so `done`
  // travels on the heap and is taken back in the callback. A selection without text gives an empty
  // string, which the caller cannot tell from text that is empty.
  static void request_text(GdkAtom selection, ClipboardTextDone done) {
    gtk_clipboard_request_text(
        gtk_clipboard_get(selection),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<ClipboardTextDone> done(static_cast<ClipboardTextDone*>(data));
          (*done)(std::string(text ? text : ""));
        },
        new ClipboardTextDone(std::move(done)));
  }

  void read_clipboard_image(ClipboardImageDone done) override {
    gtk_clipboard_request_image(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
          std::unique_ptr<ClipboardImageDone> done(static_cast<ClipboardImageDone*>(data));
          // No picture on the clipboard is an ordinary answer, not an error; rgba_of reports an
          // error only for a picture it cannot convert.
          if (!pixbuf) return (*done)(std::nullopt);
          (*done)(rgba_of(pixbuf));
        },
        new ClipboardImageDone(std::move(done)));
  }

  // A pixbuf's pixels as straight RGBA without row padding (a pixbuf's alpha is straight already;
  // rows are padded to its rowstride, and a picture without alpha has three bytes a pixel).
  static std::expected<std::optional<RgbaImage>, std::string> rgba_of(GdkPixbuf* pixbuf) {
    // The loop below reads one byte per channel in the order red, green, blue, so any other layout
    // is refused before a pixel is touched.
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
      return std::unexpected(
          std::string("The clipboard's image has a pixel format that cannot be read"));
    }
    RgbaImage image;
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    // The cast comes first so that the product is computed in std::size_t and a large picture does
    // not overflow an int. A 3 by 2 picture takes 24 bytes.
    image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    auto* out = image.rgba.data();
    for (int y = 0; y < image.height; ++y) {
      // Rows start a stride apart, not width times channels: three RGB pixels are 9 bytes, but
      // with a stride of 12 the second row starts at byte 12.
      const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
      // The two sides advance differently: the output by 4 bytes a pixel, the input by its own
      // number of channels.
      for (int x = 0; x < image.width; ++x, out += 4) {
        const guchar* p = row + x * channels;
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
        // A picture without alpha is fully opaque.
        out[3] = alpha ? p[3] : 255;
      }
    }
    return image;
  }

  std::expected<void, std::string> set_clipboard_text(const std::string& text) override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    // Offers the text to the desktop's clipboard manager, if there is one, so that it can still be
    // pasted after this process has ended.
    gtk_clipboard_store(clipboard);
    return {};
  }

  void shutdown() override {
    // Gathered first because destroying a window runs on_destroy, which removes its entry from
    // windows_ and would break an iteration over the map.
    std::vector<GtkWidget*> open;
    for (auto& [label, w] : windows_) open.push_back(w->window);
    for (auto* widget : open) gtk_widget_destroy(widget);
    // Give the web processes a moment to write what the pages stored.
    gint64 until = g_get_monotonic_time() + 300 * 1000;
    // Lasts 300 ms in all: each round runs whatever is ready without blocking, then sleeps for 10
    // ms. These rounds also run the idle sources by which on_destroy frees the window records.
    while (g_get_monotonic_time() < until) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(10 * 1000);
    }
    // The main loop is over, so tasks still queued would have no other chance to run.
    queue_.drain();
  }

 private:
  // Null once on_destroy has taken the window out. Callbacks that run later look their window up
  // by label here instead of keeping a pointer that may have died.
  GtkWin* find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  void wake() {
    // Adding a source is allowed from any thread and wakes the main loop, so the queue is drained
    // on the UI thread whoever posted. The default priority puts it ahead of ordinary idle work,
    // so that posted tasks do not wait behind redrawing. The source runs once.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          static_cast<GtkBackend*>(data)->queue_.drain();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  // The host answers within the call: whatever it writes into `e`, such as `prevented`, can be
  // read as soon as this returns.
  void event(GtkWin* w, WindowEvent& e) { host_.on_window_event(w->label, e); }

  // "&File" marks F as the mnemonic, "&&" is an ampersand; GTK writes that "_File" and "&".
  static std::string mnemonic(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // A plain underscore has to be doubled or GTK would take it as a mnemonic mark: "a_b" is
      // written "a__b".
      if (text[i] == '_') {
        out += "__";
      } else if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') {
        // Tested before the lone ampersand, and the second one is skipped: "Cut && &Paste" becomes
        // "Cut & _Paste".
        out += '&';
        ++i;
      } else if (text[i] == '&') {
        out += '_';
      } else {
        out += text[i];
      }
    }
    return out;
  }

  // "CmdOrCtrl+Shift+C" as a key and modifiers for the label; false for what names no key.
  static bool parse_accelerator(std::string_view text, guint& key, GdkModifierType& mods) {
    key = 0;
    mods = GdkModifierType(0);
    std::vector<std::string> parts;
    std::string part;
    // A plus sign separates only when something stands before it, so the plus key itself can be
    // named: "Ctrl++" splits into "Ctrl" and "+".
    for (char ch : text) {
      if (ch == '+' && !part.empty()) {
        parts.push_back(part);
        part.clear();
      } else {
        part += ch;
      }
    }
    if (!part.empty()) parts.push_back(part);
    if (parts.empty()) return false;
    // All parts but the last are modifiers, in any case and order. "CmdOrCtrl+Shift+C" sets
    // Control and Shift here and leaves "C" as the key.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      gchar* lower = g_ascii_strdown(parts[i].c_str(), -1);
      std::string m = lower;
      g_free(lower);
      if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control" ||
          m == "cmd" || m == "command") {
        mods = GdkModifierType(mods | GDK_CONTROL_MASK);
      } else if (m == "shift") {
        mods = GdkModifierType(mods | GDK_SHIFT_MASK);
      } else if (m == "alt" || m == "option") {
        mods = GdkModifierType(mods | GDK_MOD1_MASK);
      } else if (m == "super" || m == "meta") {
        mods = GdkModifierType(mods | GDK_SUPER_MASK);
      } else {
        // One unknown modifier rejects the whole text, so the menu shows no shortcut instead of a
        // misleading one.
        return false;
      }
    }
    const std::string& name = parts.back();
    // Counted in characters, not bytes, so a letter outside ASCII works too. It is lowered because
    // Shift is expressed by the modifiers alone.
    if (g_utf8_strlen(name.c_str(), -1) == 1) {
      key = gdk_unicode_to_keyval(g_unichar_tolower(g_utf8_get_char(name.c_str())));
    } else {
      // Only names that differ from GDK's need an entry; others, such as "F5" or "Delete", go to
      // GDK as written. The lookup is case-sensitive.
      static const std::map<std::string, std::string, std::less<>> names = {
          {"Enter", "Return"},      {"Esc", "Escape"},          {"Space", "space"},
          {"Plus", "plus"},         {"Backspace", "BackSpace"}, {"PageUp", "Page_Up"},
          {"PageDown", "Page_Down"}};
      auto it = names.find(name);
      key = gdk_keyval_from_name(it != names.end() ? it->second.c_str() : name.c_str());
    }
    // GDK answers an unknown name with VoidSymbol and not zero, so both are tested.
    return key != 0 && key != GDK_KEY_VoidSymbol;
  }

  // The data of one item's activate handler, deleted when the handler is disconnected. The node is
  // held weakly: the menu owns the tree through the root attached in popup_menu, and an item need
  // not keep it alive.
  struct ItemRef {
    std::weak_ptr<MenuNode> node;
    WebKitWebView* view;
  };

  static void on_menu_item(GtkMenuItem* item, gpointer data) {
    using P = MenuNode::Predefined;
    auto* ref = static_cast<ItemRef*>(data);
    auto node = ref->node.lock();
    if (!node) return;
    if (node->kind == MenuNode::Kind::check) {
      // GTK has already flipped the mark when this runs, so the node is brought into line before
      // its handler hears of the click.
      node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
    }
    if (node->kind == MenuNode::Kind::predefined) {
      static const std::map<P, const char*> commands = {
          {P::copy, WEBKIT_EDITING_COMMAND_COPY},
          {P::cut, WEBKIT_EDITING_COMMAND_CUT},
          {P::paste, WEBKIT_EDITING_COMMAND_PASTE},
          {P::select_all, WEBKIT_EDITING_COMMAND_SELECT_ALL},
          {P::undo, WEBKIT_EDITING_COMMAND_UNDO},
          {P::redo, WEBKIT_EDITING_COMMAND_REDO}};
      // Editing items act on the webview directly; the page still gets its message below if the
      // item has a handler.
      if (auto it = commands.find(node->predefined); it != commands.end())
        webkit_web_view_execute_editing_command(ref->view, it->second);
    }
    if (node->handler) (void)node->handler->send_json(node->id);
  }

  // Calls build_item for each entry, which calls back here for an entry with items of its own, so
  // submenus nest to any depth.
  static GtkWidget* build_menu(const MenuNode& node, WebKitWebView* view) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : node.items) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(item, view));
    }
    return menu;
  }

  static GtkWidget* build_item(const std::shared_ptr<MenuNode>& node, WebKitWebView* view) {
    using K = MenuNode::Kind;
    using P = MenuNode::Predefined;
    std::string text = node->text, accelerator = node->accelerator;
    if (node->kind == K::predefined) {
      struct Default {
        const char *text, *accelerator;
      };
      static const std::map<P, Default> defaults = {
          {P::copy, {"Copy", "Ctrl+C"}},   {P::cut, {"Cut", "Ctrl+X"}},
          {P::paste, {"Paste", "Ctrl+V"}}, {P::select_all, {"Select All", "Ctrl+A"}},
          {P::undo, {"Undo", "Ctrl+Z"}},   {P::redo, {"Redo", "Ctrl+Shift+Z"}}};
      // Has to return before the lookup: the table has no entry for a separator and at() would
      // throw.
      if (node->predefined == P::separator) return gtk_separator_menu_item_new();
      const Default& d = defaults.at(node->predefined);
      // What the page set wins, and text and shortcut are filled in independently: a copy item
      // with only its own text still shows Ctrl+C.
      if (text.empty()) text = d.text;
      if (accelerator.empty()) accelerator = d.accelerator;
    }
    GtkWidget* item = node->kind == K::check
                          ? gtk_check_menu_item_new_with_mnemonic(mnemonic(text).c_str())
                          : gtk_menu_item_new_with_mnemonic(mnemonic(text).c_str());
    if (node->kind == K::check) {
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
    }
    gtk_widget_set_sensitive(item, node->enabled);
    guint key;
    GdkModifierType mods;
    // This only draws the shortcut beside the text; no key is bound to the item. A shortcut that
    // cannot be parsed is left out and the item still works.
    if (!accelerator.empty() && parse_accelerator(accelerator, key, mods)) {
      if (auto* label = GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item)))) {
        gtk_accel_label_set_accel(label, key, mods);
      }
    }
    // An item that opens a submenu gets no activate handler: choosing it only opens the menu.
    if (node->holds_items()) {
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(*node, view));
      return item;
    }
    // Connected after the check mark is set, which activates the item too.
    g_signal_connect_data(
        item, "activate", G_CALLBACK(&GtkBackend::on_menu_item), new ItemRef{node, view},
        [](gpointer data, GClosure*) { delete static_cast<ItemRef*>(data); }, GConnectFlags(0));
    return item;
  }

  // GDK gives logical units and the result is in device pixels: a screen at x 1920, 1920 wide,
  // with scale 2 is reported at 3840 and 3840 wide.
  static Monitor monitor_of(GdkMonitor* m) {
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    int scale = gdk_monitor_get_scale_factor(m);
    Monitor out;
    // The model may be unknown, in which case the name keeps its default.
    if (const char* model = gdk_monitor_get_model(m)) out.name = model;
    out.x = r.x * scale;
    out.y = r.y * scale;
    out.width = r.width * scale;
    out.height = r.height * scale;
    out.scale = scale;
    return out;
  }

  // Answers the dialog once and lets it go.
  void finish_dialog(PendingDialog* pending, Json answer) {
    // The order lets `done` do anything, even open another dialog: the entry is out of the list,
    // the chooser is destroyed and the record is freed before it is called, which is why `done` is
    // moved out first.
    std::erase(dialogs_, pending);
    auto done = std::move(pending->done);
    // Disconnected before the chooser is destroyed, so that no late response can come back for a
    // dialog whose record is being freed.
    g_signal_handlers_disconnect_by_data(pending->chooser, this);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(pending->chooser));
    g_object_unref(pending->chooser);
    delete pending;
    done(std::move(answer));
  }

  static void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    auto* pending =
        static_cast<PendingDialog*>(g_object_get_data(G_OBJECT(dialog), "zelto-dialog"));
    if (!pending) return;
    // Null stands for a cancelled dialog. An accepted one gives an array of paths when several
    // were allowed, even if only one was picked, and otherwise a single string.
    Json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
      Json paths = Json::array();
      GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* i = names; i; i = i->next) paths.push_back(static_cast<char*>(i->data));
      g_slist_free_full(names, g_free);
      if (pending->multiple) {
        answer = std::move(paths);
      } else if (!paths.empty()) {
        answer = paths[0];
      }
    }
    self->finish_dialog(pending, std::move(answer));
  }

  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    // A double click also brings events of other types after its presses; only real presses are
    // recorded.
    if (event->type == GDK_BUTTON_PRESS) {
      w->press.button = event->button;
      w->press.x_root = static_cast<int>(event->x_root);
      w->press.y_root = static_cast<int>(event->y_root);
      w->press.time = event->time;
    }
    // WebKit must still get the press, or the page could not be clicked.
    return FALSE;
  }

  // alert and confirm as message boxes of the window, answered when the user closes them.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    // Other kinds, such as prompt, are left to WebKit's default handling by returning FALSE.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    GtkWidget* box = gtk_message_dialog_new(
        GTK_WINDOW(w->window),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
        webkit_script_dialog_get_message(dialog));
    // Named as its window, as the box speaks for the window's page.
    const char* title = gtk_window_get_title(GTK_WINDOW(w->window));
    gtk_window_set_title(GTK_WINDOW(box), title ? title : "");
    // The dialog is answered once: by the user's response, or as cancelled when the box goes with
    // its window.
    g_object_set_data_full(G_OBJECT(box), "zelto-script-dialog", webkit_script_dialog_ref(dialog),
                           [](gpointer p) {
                             auto* d = static_cast<WebKitScriptDialog*>(p);
                             webkit_script_dialog_close(d);
                             webkit_script_dialog_unref(d);
                           });
    g_signal_connect(
        box, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer) {
          auto* d = static_cast<WebKitScriptDialog*>(
              g_object_get_data(G_OBJECT(box), "zelto-script-dialog"));
          if (d && webkit_script_dialog_get_dialog_type(d) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
            // Set before the box is destroyed, because destroying it drops the attached data, and
            // that closes the script dialog with whatever answer it holds by then.
            webkit_script_dialog_confirm_set_confirmed(d, response == GTK_RESPONSE_OK);
          }
          gtk_widget_destroy(GTK_WIDGET(box));
        }),
        nullptr);
    gtk_widget_show(box);
    // Tells WebKit that the dialog is dealt with here. The reference attached to the box keeps it
    // open after this returns, and the page's script waits until it is closed.
    return TRUE;
  }

  // Drags that carry file addresses go to the page as window events with the local paths, which
  // WebKit would hide from it; any other drag is WebKit's.
  static bool carries_files(GtkWidget* view, GdkDragContext* context) {
    // The source widget is null for a drag from another program, so only a drag that began in this
    // very view is turned away.
    if (gtk_drag_get_source_widget(context) == view) return false;  // the page's own drag
    GdkAtom uris = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
      if (GDK_POINTER_TO_ATOM(t->data) == uris) return true;
    }
    return false;
  }

  // In device pixels, like the other positions the page is given: 10,20 at scale 2 becomes 20,40.
  static Json drag_position(GtkWidget* view, gint x, gint y) {
    int scale = gtk_widget_get_scale_factor(view);
    return {{"x", x * scale}, {"y", y * scale}};
  }

  void send_drag(GtkWin* w, Json payload) {
    host_.send_to_page(w->label, "zelto://drag-drop", payload);
  }

  static void ask_for_files(GtkWidget* view, GdkDragContext* context, guint time, GtkWin* w) {
    w->files.asked = true;
    // Each request is counted, and on_drag_data counts its answer off. That is how it tells our
    // answers from those WebKit asked for, so the data must not be requested for a window in any
    // way that skips this.
    ++w->drag_requests;
    gtk_drag_get_data(view, context, gdk_atom_intern_static_string("text/uri-list"), time);
  }

  static gboolean on_drag_motion(GtkWidget* view, GdkDragContext* context, gint x, gint y,
                                 guint time, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    // The targets are examined only until the drag is taken; after that it stays ours until it is
    // reset.
    if (!w->files.active && !carries_files(view, context)) return FALSE;
    // The pointer is back over the view, so a leave still waiting for its confirmation no longer
    // holds.
    if (w->files.leave_source) {
      g_source_remove(w->files.leave_source);
      w->files.leave_source = 0;
    }
    w->files.active = true;
    GdkDragAction offered = gdk_drag_context_get_actions(context);
    // The source has to be told on every motion what a drop would do. Copy is preferred when it is
    // offered, as the page only reads the files.
    gdk_drag_status(context,
                    (offered & GDK_ACTION_COPY) ? GDK_ACTION_COPY
                                                : gdk_drag_context_get_suggested_action(context),
                    time);
    w->files.position = drag_position(view, x, y);
    // Until the paths arrive only the position is updated, so the "enter" event carries the latest
    // one and no "over" goes out before it.
    if (w->files.entered) {
      w->backend->send_drag(w, {{"type", "over"}, {"position", w->files.position}});
    } else if (!w->files.asked) {
      ask_for_files(view, context, time, w);  // "enter" goes out with the paths
    }
    return TRUE;
  }

  static void on_drag_leave(GtkWidget* view, GdkDragContext*, guint, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    if (!w->files.active) return;
    // WebKit was not shown this drag's motions, so it must not be told that the drag left either.
    g_signal_stop_emission_by_name(view, "drag-leave");
    // GTK reports a leave just before a drop too: the leave stands only if no drop follows.
    if (w->files.leave_source) g_source_remove(w->files.leave_source);
    w->files.leave_source = g_idle_add(
        [](gpointer p) -> gboolean {
          auto* w = static_cast<GtkWin*>(p);
          w->files.leave_source = 0;
          // A drop followed: the state is still needed by on_drag_data, which resets it itself.
          if (w->files.dropping) return G_SOURCE_REMOVE;
          // Read before the reset. The page hears "leave" only if it has heard "enter", so the two
          // events stay paired.
          bool entered = w->files.entered;
          w->files = {};
          if (entered) w->backend->send_drag(w, {{"type", "leave"}});
          return G_SOURCE_REMOVE;
        },
        w);
  }

  static gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                               gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    if (!w->files.active && !carries_files(view, context)) return FALSE;
    w->files.active = true;
    // Set before control returns to the main loop, where the leave source queued just before this
    // would otherwise take the drag for over.
    w->files.dropping = true;
    w->files.position = drag_position(view, x, y);
    // Asked again even if the paths were already received for "enter": they were sent to the page
    // and not kept here.
    ask_for_files(view, context, time, w);
    return TRUE;
  }

  static void on_drag_data(GtkWidget* view, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    if (w->drag_requests == 0) return;  // asked for by WebKit
    --w->drag_requests;
    g_signal_stop_emission_by_name(view, "drag-data-received");
    if (!w->files.active) return;  // the answer to "enter" of a drag already dropped
    Json paths = Json::array();
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
      for (gchar** u = uris; *u; ++u) {
        // Addresses that are no local file, such as a web link, give null here and are left out of
        // the list.
        if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
          paths.push_back(path);
          g_free(path);
        }
      }
      g_strfreev(uris);
    }
    // If the answer for "enter" is still outstanding at the drop, it comes first and serves as the
    // drop's paths. The second answer then finds the drag inactive and stops above, so the page
    // hears of one drop.
    if (w->files.dropping) {
      // Copied because the reset on the next line clears it.
      Json position = w->files.position;
      w->files = {};
      w->backend->send_drag(w, {{"type", "drop"}, {"paths", paths}, {"position", position}});
      // Reports success without asking the source to delete its data, so the files stay where they
      // are.
      gtk_drag_finish(context, TRUE, FALSE, time);
      return;
    }
    if (!w->files.entered) {
      w->files.entered = true;
      w->backend->send_drag(w,
                            {{"type", "enter"}, {"paths", paths}, {"position", w->files.position}});
    }
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const Asset* asset =
        is_our_page(uri) ? find_asset(self->config_.assets, uri.substr(kOrigin.size())) : nullptr;
    std::optional<std::string> body = asset ? decode_asset(*asset) : std::nullopt;
    // An address that is not ours, an unknown path and an asset that cannot be decoded all end as
    // the same "not found".
    if (!body) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    gsize size = body->size();
    // Copies the body, because the stream is read after this function has returned and its string
    // is gone.
    GBytes* bytes = g_bytes_new(body->data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    std::string type(media_type(asset->path));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    // Only documents carry the policy; the files they load are governed by the document's own.
    if (type.starts_with("text/html")) {
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  self->config_.content_security_policy.c_str());
    }
    // The response takes the headers over, so they are not released here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    constexpr std::string_view prefix = "asset://localhost/";
    std::optional<std::filesystem::path> path;
    if (uri.starts_with(prefix)) path = asset_file_of(uri.substr(prefix.size() - 1));
    std::error_code ec;
    // A file that may not be served and one that does not exist get the same answer, so the page
    // cannot tell them apart. Demanding a regular file keeps out folders, and pipes that could
    // block the read.
    if (!path || !route_may_serve(self->config_, *path) ||
        !std::filesystem::is_regular_file(*path, ec)) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    GFile* file = g_file_new_for_path(path->c_str());
    GError* error = nullptr;
    GFileInputStream* stream = g_file_read(file, nullptr, &error);
    g_object_unref(file);
    if (!stream) {
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // If the size cannot be read, -1 is passed below, which tells WebKit that the length is
    // unknown.
    auto size = static_cast<gint64>(std::filesystem::file_size(*path, ec));
    std::string type(route_media_type(path->string()));
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), ec ? -1 : size);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // Made into a string first because the C function needs a terminated one, which a string_view
    // does not promise.
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(kRouteContentSecurityPolicy).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    // What to do with a response is left to WebKit. The two remaining types both carry a
    // navigation action, so the cast below holds for them.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* w = static_cast<GtkWin*>(data);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Empty and inline frames have no address of our own but are part of the page, so they are let
    // through.
    bool ours = is_our_page(uri) || uri == "about:blank" || uri.starts_with("about:srcdoc");
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ours) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Nothing else ever loads in our windows. A link the user opens in a new window (target
    // "_blank"), or follows with Ctrl or Shift held, goes to the system's program for it when it is
    // a primary-button click without Alt or Meta.
    guint button = webkit_navigation_action_get_mouse_button(action);
    guint mods = webkit_navigation_action_get_modifiers(action);
    // Button 0 means that no mouse button was involved, as when a link is followed from the
    // keyboard.
    bool primary = (button == 1 || button == 0) && !(mods & (GDK_MOD1_MASK | GDK_META_MASK));
    bool elsewhere = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                     (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK));
    bool link =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    // A Ctrl-click on an https link meets every condition and opens in the system's browser while
    // the page stays. A plain click on the same link fails `elsewhere` and is refused with a log
    // line.
    if (!ours && link && primary && elsewhere && webkit_navigation_action_is_user_gesture(action) &&
        opener_scheme(uri)) {
      if (auto opened = w->backend->open_external(uri); !opened) {
        logger()->warn("a link could not be opened: {}", opened.error());
      }
    } else if (!ours) {
      logger()->warn("refused to leave the application's pages");
    }
    // Reached by everything not used above, including our own pages asked for in a new window.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_page_close(WebKitWebView*, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    // A page closing itself goes through the same question as the user's close button, by way of
    // on_delete.
    gtk_window_close(GTK_WINDOW(w->window));
  }

  // Each web process starts knowing whether our origin may show notifications, so the page's
  // Notification.permission already holds the answer (granted with a notification service on the
  // session bus, denied without).
  static void on_initialize_notification_permissions(WebKitWebContext* context, gpointer) {
    const bool granted = platform::notification_service_present();
    WebKitSecurityOrigin* ours = webkit_security_origin_new_for_uri("zelto://localhost/");
    // One list serves either as the allowed or as the denied origins, with null for the other. The
    // list and the origin remain ours to release.
    GList* origins = g_list_append(nullptr, ours);
    webkit_web_context_initialize_notification_permissions(context, granted ? origins : nullptr,
                                                           granted ? nullptr : origins);
    g_list_free(origins);
    webkit_security_origin_unref(ours);
  }

  // Our pages may show notifications when the desktop has a notification service; nothing else a
  // page asks for (location, camera, microphone, ...) is granted.
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                        gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    // A view without an address yet is refused too, since nothing shows that the request is from
    // our page.
    if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) || !uri || !is_our_page(uri)) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    // Answered later on the UI thread; dropped unanswered (and kept) if the application ends first.
    g_object_ref(request);
    w->backend->host_.notification_permission([request](bool granted) {
      if (granted) {
        webkit_permission_request_allow(request);
      } else {
        webkit_permission_request_deny(request);
      }
      g_object_unref(request);
    });
    // TRUE says the request is being handled, even though the answer comes later; the reference
    // taken above keeps it valid until then.
    return TRUE;
  }

  // A window created without a title takes its page's, as a browser's window does, so that window
  // lists and switchers name it; a title the caller gave stays.
  static void on_page_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    if (!w->titled_by_page) return;
    // An empty title, as a page has while it loads, does not wipe out the one the window shows.
    const gchar* title = webkit_web_view_get_title(view);
    if (title && *title) gtk_window_set_title(GTK_WINDOW(w->window), title);
  }

  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    if (w->early_keys.page_loaded) return FALSE;
    if (w->early_keys.waiting.size() < kEarlyKeyLimit) {
      // GTK owns the event only for the duration of the signal, so a copy is kept. Presses and
      // releases share the one queue and thus stay in order.
      w->early_keys.waiting.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    }
    // Keeps the key from WebKit for now. Past the limit the key is swallowed as well, only without
    // being kept.
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    // A reload brings a fresh document, so keys are held back again until it is ready.
    if (load == WEBKIT_LOAD_STARTED) w->early_keys.page_loaded = false;
    if (load != WEBKIT_LOAD_FINISHED) return;
    // From the main loop, not inside WebKit's signal; keys that come meanwhile still queue behind.
    struct Hand {
      GtkBackend* backend;
      std::string label;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* hand = static_cast<Hand*>(p);
          // Looked up by label because the window may have been closed before this ran; its record
          // would be freed by then.
          if (GtkWin* win = hand->backend->find(hand->label)) hand_over_early_keys(win);
          return G_SOURCE_REMOVE;
        },
        new Hand{w->backend, w->label}, [](gpointer p) { delete static_cast<Hand*>(p); });
  }

  static void hand_over_early_keys(GtkWin* w) {
    // Set before the replay: each event passes through on_key again, which would otherwise put it
    // straight back in the queue.
    w->early_keys.page_loaded = true;
    std::vector<GdkEvent*> waiting;
    // The loop works on its own vector, so whatever a replayed key sets off cannot change the list
    // under it.
    waiting.swap(w->early_keys.waiting);
    for (GdkEvent* e : waiting) {
      gtk_main_do_event(e);
      gdk_event_free(e);
    }
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    WindowEvent e(WindowEvent::Kind::close_requested);
    w->backend->event(w, e);
    // TRUE keeps the window open. FALSE lets GTK go on and destroy it, which leads to on_destroy.
    return e.prevented ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    GtkBackend* self = w->backend;
    // Copied so that the label stays usable whatever becomes of the record.
    std::string label = w->label;
    // The pending leave source points at this record and would run after it is freed.
    if (w->files.leave_source) {
      g_source_remove(w->files.leave_source);
      w->files.leave_source = 0;
    }
    // Its dialogs go with the window, answered as cancelled.
    for (auto* pending : std::vector<PendingDialog*>(self->dialogs_)) {
      // The loop goes over a copy because finish_dialog erases the entry from dialogs_.
      if (pending->label == label) self->finish_dialog(pending, nullptr);
    }
    // Out of the map before the host is told, so that a query from the host already gets "not
    // found" for this label.
    auto node = self->windows_.extract(label);
    self->host_.on_window_destroyed(label);
    // The record goes after GTK has finished with its signals.
    if (node) {
      auto* rec = node.mapped().release();
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer p) -> gboolean {
            delete static_cast<GtkWin*>(p);
            return G_SOURCE_REMOVE;
          },
          rec, nullptr);
    }
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    // Only a change is reported; a repeated focus-in tells the host nothing. on_focus_out mirrors
    // this.
    if (!w->focused) {
      w->focused = true;
      WindowEvent e(WindowEvent::Kind::focused);
      w->backend->event(w, e);
    }
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    if (w->focused) {
      w->focused = false;
      WindowEvent e(WindowEvent::Kind::unfocused);
      w->backend->event(w, e);
    }
    return FALSE;
  }

  // Only records the state for facts(); the host is sent no event for it.
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    w->minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    w->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    return FALSE;
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    // One configure event can mean a move, a resize, both or neither, so size and place are
    // compared separately and each change is sent as its own event. The new values are stored
    // before the host is called.
    if (event->width != w->width || event->height != w->height) {
      w->width = event->width;
      w->height = event->height;
      WindowEvent e(WindowEvent::Kind::resized);
      e.width = w->width;
      e.height = w->height;
      w->backend->event(w, e);
    }
    if (event->x != w->x || event->y != w->y) {
      w->x = event->x;
      w->y = event->y;
      WindowEvent e(WindowEvent::Kind::moved);
      e.x = w->x;
      e.y = w->y;
      w->backend->event(w, e);
    }
    return FALSE;
  }

  BackendHost& host_;
  // Not a copy: see the constructor for how long it has to live.
  const AppConfig& config_;
  GList* icons_ = nullptr;  // GdkPixbuf, one per size
  MainQueue queue_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<GtkWin>> windows_;
  // Dialogs still waiting for an answer; each is owned from here until finish_dialog frees it.
  std::vector<PendingDialog*> dialogs_;
  // True only while gtk_main is on the stack, which is when quit() may call gtk_main_quit.
  bool running_ = false;
  bool quit_asked_ = false;
};

}  // namespace

// Only constructs the object; whether a display is there shows when init() is called.
std::unique_ptr<Backend> make_gtk_backend(BackendHost& host, const AppConfig& config) {
  return std::make_unique<GtkBackend>(host, config);
}

}  // namespace zelto::window
