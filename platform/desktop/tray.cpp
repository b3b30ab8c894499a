/*
 * Builds a tray item with a GTK menu and undoes it all when the Tray is destroyed. Creation first
 * asks the session bus for a tray host, then writes the icon, makes the indicator and fills the
 * menu. A click travels from the GTK signal through a per-entry slot to the one shared callback,
 * which receives the entry's id.
 */
#include "platform/desktop/tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/owner_only_file.h"

namespace zelto::desktop {

namespace {

constexpr const char* kNoTray = "no tray on this desktop (no StatusNotifierWatcher)";

// The data pointer of one menu entry's signal. It points at the callback inside Impl, so it must
// not outlive that Impl.
struct ItemSlot {
  std::string id;
  std::function<void(const std::string&)>* on_item;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* slot = static_cast<ItemSlot*>(data);
  if (*slot->on_item) (*slot->on_item)(slot->id);
}

// The icon is handed to the tray host by name and folder: a file of our own in a private folder.
std::optional<std::filesystem::path> write_icon(const std::string& png, const std::string& id) {
  const char* runtime = g_get_user_runtime_dir();
  // With process id 4211 and id "main" the file is zelto-tray-4211/zelto-main.png under the
  // runtime folder; the process id keeps two running instances apart.
  auto dir = std::filesystem::path(runtime ? runtime : g_get_tmp_dir()) /
             ("zelto-tray-" + std::to_string(::getpid()));
  auto file = dir / ("zelto-" + id + ".png");
  if (!write_owner_only_file(file, png)) return std::nullopt;
  std::error_code ec;
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  return file;
}

}  // namespace

// Owns everything behind one tray item. It stays at one heap address for life, because the slots
// point at its on_item.
struct Tray::Impl {
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::function<void(const std::string&)> on_item;
  std::vector<std::unique_ptr<ItemSlot>> slots;
  std::optional<std::filesystem::path> icon_file;

  // Copes with a half-built Impl, since create_tray may give up early. The slots are members and
  // go after this body, so the menu entries that point at them are destroyed first.
  ~Impl() {
    if (indicator) {
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
    }
    if (menu) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
    if (icon_file) {
      std::error_code ec;
      std::filesystem::remove(*icon_file, ec);
      std::filesystem::remove(icon_file->parent_path(), ec);  // only when empty
    }
  }
};

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;
const std::string& Tray::id() const {
  return impl_->id;
}

std::expected<void, std::string> tray_host_available() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return std::unexpected(std::string(kNoTray) + ": " + text);
  }
  // No error is collected: a missing watcher, a refused call or no answer within 5000 ms all give
  // a null reply and the same text.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // Drops only this function's reference; g_bus_get_sync hands out a connection shared across the
  // process.
  g_object_unref(bus);
  if (!reply) return std::unexpected(std::string(kNoTray));
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // A property arrives wrapped in a variant that could hold any type, so the type is tested before
  // the boolean is read.
  bool registered =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  if (!registered) return std::unexpected(std::string(kNoTray));
  return {};
}

std::expected<std::unique_ptr<Tray>, std::string> create_tray(TrayOptions options) {
  if (auto host = tray_host_available(); !host) return std::unexpected(host.error());
  auto impl = std::make_unique<Tray::Impl>();
  impl->id = options.id;
  impl->on_item = std::move(options.on_item);
  std::string icon_name = "zelto";
  std::string icon_dir;
  if (options.icon_png) {
    // A failed icon write does not fail the tray: icon_dir stays empty and the indicator gets the
    // plain icon name "zelto" without a folder.
    impl->icon_file = write_icon(*options.icon_png, options.id);
    if (impl->icon_file) {
      // The indicator wants a name without extension plus a search folder, so zelto-main.png
      // becomes "zelto-main".
      icon_name = impl->icon_file->stem().string();
      icon_dir = impl->icon_file->parent_path().string();
    }
  }
  impl->indicator = icon_dir.empty()
                        ? app_indicator_new(options.id.c_str(), icon_name.c_str(),
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                        : app_indicator_new_with_path(options.id.c_str(), icon_name.c_str(),
                                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                      icon_dir.c_str());
  // Returning here destroys impl, which also removes an icon file already written.
  if (!impl->indicator) return std::unexpected(std::string("the tray item could not be made"));
  app_indicator_set_title(impl->indicator, options.title.c_str());
  impl->menu = gtk_menu_new();
  // A new GTK widget has a floating reference. Sinking it gives Impl a reference of its own, which
  // the destructor drops after destroying the menu.
  g_object_ref_sink(impl->menu);
  for (const auto& item : options.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(entry, TRUE);
    // Each slot is allocated separately, so its address stays valid for the signal when the vector
    // grows.
    auto slot = std::make_unique<ItemSlot>(ItemSlot{item.id, &impl->on_item});
    g_signal_connect(entry, "activate", G_CALLBACK(on_activate), slot.get());
    impl->slots.push_back(std::move(slot));
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), entry);
  }
  gtk_widget_show_all(impl->menu);
  app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
  app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::make_unique<Tray>(std::move(impl));
}

}  // namespace zelto::desktop
