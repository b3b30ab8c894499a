#pragma once
// Native objects a page holds by id: an image read from the clipboard, a menu object, a file watch.
// Each entry belongs to the page connection that made it (a window's label and its connection
// number); only that page may name it, and it goes when that page goes (closed, crashed, reloaded,
// replaced) or its window is destroyed. Internal to the window layer.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/app.h"

namespace zelto::window {

using ResourceId = std::uint32_t;

class ResourceTable {
 public:
  // Keeps `object` for the calling page under a new id (from 1 up, never reused in a run). `kind`
  // names what it is ("image", "menu", "watch") for the lookups. When the object is made after the
  // call has waited for something (the clipboard, the file system), add it on the UI thread and
  // only while the page is still there (BridgeServer::is_current): a page gone by then has been
  // released already.
  ResourceId add(const CallingWindow& owner, std::string kind, std::shared_ptr<void> object);

  // The object when the calling page holds `rid` and, with a `kind`, it is of that kind; else null.
  template <class T>
  std::shared_ptr<T> find(const CallingWindow& owner, ResourceId rid, std::string_view kind) const {
    return std::static_pointer_cast<T>(find_any(owner, rid, kind));
  }
  std::shared_ptr<void> find_any(const CallingWindow& owner, ResourceId rid,
                                 std::string_view kind = {}) const;
  // The kind of an id the calling page holds.
  std::optional<std::string> kind_of(const CallingWindow& owner, ResourceId rid) const;

  // Takes the id out of the table; false when the calling page holds no such id. The object is let
  // go on the calling thread, after the table's lock is released, so its destructor may use the
  // table again. Call on the UI thread: a menu's widgets must be destroyed there.
  bool release(const CallingWindow& owner, ResourceId rid);
  // Everything of one page connection, or of every connection of a window.
  void release_page(std::string_view label, std::uint64_t connection);
  void release_window(std::string_view label);
  void release_all();

  // The refusal of an id that is not the calling page's.
  static std::string unknown(ResourceId rid);

 private:
  struct Entry {
    std::string label;
    std::uint64_t connection = 0;
    std::string kind;
    std::shared_ptr<void> object;
  };
  template <class Match>
  void release_if(Match match);

  mutable std::mutex mutex_;
  ResourceId next_ = 1;
  std::map<ResourceId, Entry> entries_;
};

}  // namespace zelto::window
