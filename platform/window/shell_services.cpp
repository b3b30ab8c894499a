// The shell's own services that a window's page may call, as commands named
// "plugin:<service>|<operation>": window state, events, the operating system's facts, paths, the
// log, the opener, the clipboard and files. Only the application's own windows ("main" and "win-*")
// may call them.
#include <fmt/format.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "platform/log.h"
#include "platform/replace_file.h"
#include "platform/window/core.h"
#include "platform/window/open_rules.h"

namespace zelto::window {
namespace {

namespace fs = std::filesystem;

// "main" must match in full and "win-" only as a prefix, so "win-2" passes while "main-2" does
// not. handle_shell_service asks this before it picks a handler.
bool allowed_window(std::string_view label) {
  return label == "main" || label.starts_with("win-");
}

// One command being served. It borrows the core and the invoke by reference and lives on the stack
// of handle_shell_service, so work that answers later must take its own copies (the reply, the
// arguments, a shared or weak core) and not the Call. The handlers taking it return true once they
// have answered or arranged an answer, and false, with no reply sent, for an operation they do not
// know.
struct Call {
  AppCore& core;
  Invoke& invoke;
  std::string operation;

  // The argument or a rejection in the dispatcher's words.
  template <class T>
  std::optional<T> arg(const char* key) {
    // An empty result means the rejection has already been sent: the caller must return true
    // without replying again.
    const Json& args = invoke.args;
    // The order matters: contains() comes before the const operator[], which must not be given a
    // key that is not there. An explicit null counts as missing.
    if (!args.is_object() || !args.contains(key) || args[key].is_null()) {
      invoke.reply.reject(
          fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                      invoke.command, invoke.command, key));
      return std::nullopt;
    }
    // get() throws when the JSON type does not fit T, such as a number where a string is wanted;
    // the exception's text becomes part of the rejection.
    try {
      return args[key].get<T>();
    } catch (const std::exception& e) {
      invoke.reply.reject(
          fmt::format("invalid args `{}` for command `{}`: {}", key, invoke.command, e.what()));
      return std::nullopt;
    }
  }
  template <class T>
  std::optional<T> opt(const char* key) {
    // Unlike arg(), this sends no reply. A value of the wrong type reads as absent, so a log call
    // with the level "high" falls back to the caller's default.
    const Json& args = invoke.args;
    if (!args.is_object() || !args.contains(key) || args[key].is_null()) return std::nullopt;
    try {
      return args[key].get<T>();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
};

// The `rid` argument: a whole number that fits an id, or a rejection.
std::optional<ResourceId> rid_arg(Call& c) {
  const Json& args = c.invoke.args;
  // With the key missing or null, arg() is called for its rejection alone; it has no value to
  // return here.
  if (!args.contains("rid") || args["rid"].is_null()) return c.arg<ResourceId>("rid");
  const Json& rid = args["rid"];
  // The limit is tested on the 64-bit value, before the conversion to an id: 4294967295 passes and
  // 4294967296 is refused, as are -1, 1.5 and "7".
  if (!rid.is_number_unsigned() || rid.get<std::uint64_t>() > 0xFFFFFFFFull) {
    c.invoke.reply.reject(
        fmt::format("invalid args `rid` for command `{}`: {} is not a resource id",
                    c.invoke.command, rid.dump()));
    return std::nullopt;
  }
  return rid.get<ResourceId>();
}

// "/" stands in when HOME is not set; a HOME that is set but empty comes back as an empty string.
std::string home_dir() {
  const char* h = std::getenv("HOME");
  return h ? h : "/";
}

// The rule is page_may_touch with the application's configuration, the same one handle_fs_watch
// applies to watched paths. A change there changes both.
bool file_allowed(AppCore& core, const fs::path& path) {
  return page_may_touch(core.config, path);
}

// A monitor without a name gets a JSON null for it, so the key is present either way.
Json monitor_json(const Monitor& m) {
  return {{"name", m.name ? Json(*m.name) : Json()},
          {"size", {{"width", m.width}, {"height", m.height}}},
          {"position", {{"x", m.x}, {"y", m.y}}},
          {"scaleFactor", m.scale}};
}

bool handle_window(Call& c) {
  auto& op = c.operation;
  // Operations act on the window named by `label`, or on the calling window when that argument is
  // missing, null or not a string.
  auto label = c.opt<std::string>("label").value_or(c.invoke.window.label);
  // Read once up front for all operations; a failure is reported only by the branches that look at
  // `facts`.
  auto facts = c.core.backend->facts(label);
  // Takes a pointer to a member of WindowFacts, so one lambda serves each yes-or-no question. It
  // returns nothing: callers write `answer_fact(...), true` to reply first and then report the
  // call as handled.
  auto answer_fact = [&](auto field) {
    if (!facts) return c.invoke.reply.reject(std::string(message(facts.error())));
    c.invoke.reply.resolve((*facts).*field);
  };
  if (op == "is_visible") return answer_fact(&WindowFacts::visible), true;
  if (op == "is_focused") return answer_fact(&WindowFacts::focused), true;
  if (op == "is_minimized") return answer_fact(&WindowFacts::minimized), true;
  if (op == "is_maximized") return answer_fact(&WindowFacts::maximized), true;
  if (op == "is_decorated") return answer_fact(&WindowFacts::decorated), true;
  if (op == "inner_size" || op == "outer_size") {
    if (!facts) return c.invoke.reply.reject(std::string(message(facts.error()))), true;
    c.invoke.reply.resolve({{"width", facts->width}, {"height", facts->height}});
    return true;
  }
  if (op == "scale_factor") {
    auto scale = c.core.backend->scale_factor(label);
    if (!scale) return c.invoke.reply.reject(std::string(message(scale.error()))), true;
    return c.invoke.reply.resolve(*scale), true;
  }
  if (op == "inner_position" || op == "outer_position") {
    // The flag is true for the outer position and false for the inner one.
    auto place = c.core.backend->position(label, op == "outer_position");
    if (!place) return c.invoke.reply.reject(std::string(message(place.error()))), true;
    return c.invoke.reply.resolve({{"x", place->first}, {"y", place->second}}), true;
  }
  if (op == "available_monitors") {
    Json list = Json::array();
    for (const auto& m : c.core.backend->monitors()) list.push_back(monitor_json(m));
    return c.invoke.reply.resolve(list), true;
  }
  if (op == "current_monitor" || op == "primary_monitor") {
    if (!facts) return c.invoke.reply.reject(std::string(message(facts.error()))), true;
    // Two results are kept apart: unreadable facts have been rejected above, while a backend that
    // finds no monitor gives a resolved null.
    auto m = op == "current_monitor" ? c.core.backend->window_monitor(label)
                                     : c.core.backend->primary_monitor();
    return c.invoke.reply.resolve(m ? monitor_json(*m) : Json()), true;
  }
  if (op == "start_dragging") {
    if (auto started = c.core.backend->start_dragging(label); !started)
      return c.invoke.reply.reject(started.error()), true;
    return c.invoke.reply.resolve(nullptr), true;
  }
  if (op == "title") return c.invoke.reply.resolve(""), true;
  static const std::map<std::string, WindowOp, std::less<>> ops = {
      {"minimize", WindowOp::minimize},     {"maximize", WindowOp::maximize},
      {"unmaximize", WindowOp::unmaximize}, {"set_focus", WindowOp::focus},
      {"close", WindowOp::close},           {"destroy", WindowOp::destroy}};
  if (op == "internal_toggle_maximize") {
    if (!facts) return c.invoke.reply.reject(std::string(message(facts.error()))), true;
    // The direction comes from the facts read at the start of this call: a maximized window is
    // restored, any other is maximized.
    c.core.backend->op(label, facts->maximized ? WindowOp::unmaximize : WindowOp::maximize);
    c.invoke.reply.resolve(nullptr);
    return true;
  }
  if (auto it = ops.find(op); it != ops.end()) {
    // No result of op() is looked at below, so reading the facts is what lets a failure reach the
    // page as a rejection.
    if (!facts) return c.invoke.reply.reject(std::string(message(facts.error()))), true;
    c.core.backend->op(label, it->second);
    c.invoke.reply.resolve(nullptr);
    return true;
  }
  if (op == "get_all_windows") {
    Json labels = Json::array();
    for (auto& [l, w] : App(c.core.shared_from_this()).windows()) labels.push_back(l);
    c.invoke.reply.resolve(labels);
    return true;
  }
  return false;
}

bool handle_event(Call& c) {
  if (c.operation == "emit") {
    auto event = c.arg<std::string>("event");
    if (!event) return true;
    // arg() has already shown that the arguments are an object, which value() needs, as it throws
    // on other JSON types. A missing payload is sent as null. The empty first argument stands
    // where emit_to passes its target.
    c.core.send_event({}, *event, c.invoke.args.value("payload", Json()));
    c.invoke.reply.resolve(nullptr);
    return true;
  }
  if (c.operation == "emit_to") {
    auto target = c.arg<std::string>("target");
    if (!target) return true;
    auto event = c.arg<std::string>("event");
    if (!event) return true;
    c.core.send_event(*target, *event, c.invoke.args.value("payload", Json()));
    c.invoke.reply.resolve(nullptr);
    return true;
  }
  return false;
}

bool handle_os(Call& c) {
  // Zeroed first, so the fields are empty strings if uname fails; its result is not tested.
  struct utsname u {};
  ::uname(&u);
  auto& op = c.operation;
  if (op == "os_type" || op == "platform") return c.invoke.reply.resolve("linux"), true;
  if (op == "family") return c.invoke.reply.resolve("unix"), true;
  if (op == "arch")
    return c.invoke.reply.resolve(std::string(u.machine) == "x86_64" ? "x86_64" : u.machine), true;
  if (op == "version") return c.invoke.reply.resolve(u.release), true;
  if (op == "exe_extension") return c.invoke.reply.resolve(""), true;
  if (op == "hostname") {
    // The zeroed buffer and the length one short keep a final zero byte even when a long name is
    // cut, since gethostname need not end a cut name itself.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return c.invoke.reply.resolve(nullptr), true;
    return c.invoke.reply.resolve(name), true;
  }
  if (op == "locale") {
    const char* l = std::getenv("LANG");
    std::string v = l ? l : "";
    // "en_US.UTF-8" becomes "en_US" here and "en-US" on the next line. Without a dot, find gives
    // npos and the whole string stays.
    v = v.substr(0, v.find('.'));
    std::replace(v.begin(), v.end(), '_', '-');
    // Tested after the cut, so "C.UTF-8" is also answered with null, like an unset LANG.
    if (v.empty() || v == "C" || v == "POSIX") return c.invoke.reply.resolve(nullptr), true;
    return c.invoke.reply.resolve(v), true;
  }
  return false;
}

bool handle_app(Call& c) {
  auto& op = c.operation;
  auto& cfg = c.core.config;
  if (op == "name") return c.invoke.reply.resolve(cfg.name), true;
  if (op == "version") return c.invoke.reply.resolve(cfg.version), true;
  if (op == "identifier") return c.invoke.reply.resolve(cfg.identifier), true;
  if (op == "supports_multiple_windows") return c.invoke.reply.resolve(true), true;
  return false;
}

// Apart from home_dir, these work on the text of the path alone and do not touch the disk, so
// links are not followed and the path need not exist.
bool handle_path(Call& c) {
  auto& op = c.operation;
  if (op == "home_dir") return c.invoke.reply.resolve(home_dir()), true;
  if (op == "join") {
    auto parts = c.arg<std::vector<std::string>>("paths");
    if (!parts) return true;
    fs::path p;
    // An absolute part replaces what was joined before it: "/a", "b", "/c" gives "/c". The
    // normalizing below then removes dots by text, so "/a", "b", "../c" gives "/a/c".
    for (auto& part : *parts) p /= part;
    return c.invoke.reply.resolve(p.lexically_normal().string()), true;
  }
  if (op == "dirname" || op == "basename" || op == "extname" || op == "is_absolute" ||
      op == "normalize") {
    auto path = c.arg<std::string>("path");
    if (!path) return true;
    fs::path p(*path);
    if (op == "dirname") return c.invoke.reply.resolve(p.parent_path().string()), true;
    // A path ending in a slash has an empty last name: for "/a/b/" the basename is "" and the
    // dirname is "/a/b".
    if (op == "basename") return c.invoke.reply.resolve(p.filename().string()), true;
    if (op == "extname") {
      auto e = p.extension().string();
      // Drops the leading dot: "x.tar.gz" gives "gz", and ".profile" has no extension and gives
      // "". The test for empty is needed because substr(1) on an empty string throws.
      return c.invoke.reply.resolve(e.empty() ? e : e.substr(1)), true;
    }
    if (op == "is_absolute") return c.invoke.reply.resolve(p.is_absolute()), true;
    return c.invoke.reply.resolve(p.lexically_normal().string()), true;
  }
  return false;
}

bool handle_log(Call& c) {
  if (c.operation != "log") return false;
  auto text = c.arg<std::string>("message");
  if (!text) return true;
  // The page's numbers run from 1 (trace) to 5 (error). 3, a missing level and any number outside
  // the range are logged as info.
  int level = c.opt<int>("level").value_or(3);
  auto log = zelto::log::target("webview");
  auto where = c.opt<std::string>("location").value_or(c.invoke.window.label);
  switch (level) {
    case 1:
      // The page's text is passed as an argument and not as the format, so braces in it are
      // printed as they are.
      log->trace("{}: {}", where, *text);
      break;
    case 2:
      log->debug("{}: {}", where, *text);
      break;
    case 4:
      log->warn("{}: {}", where, *text);
      break;
    case 5:
      log->error("{}: {}", where, *text);
      break;
    default:
      log->info("{}: {}", where, *text);
      break;
  }
  c.invoke.reply.resolve(nullptr);
  return true;
}

bool handle_opener(Call& c) {
  if (c.operation == "open_url") {
    auto url = c.arg<std::string>("url");
    if (!url) return true;
    auto colon = url->find(':');
    std::string scheme = colon == std::string::npos ? "" : url->substr(0, colon);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char holds for bytes above 127.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") {
      return c.invoke.reply.reject(fmt::format("Not allowed to open url {}", *url)), true;
    }
    // The page's own string is passed on; the lower-cased copy served the test alone.
    if (auto done = c.core.backend->open_external(*url); !done)
      return c.invoke.reply.reject(done.error()), true;
    return c.invoke.reply.resolve(nullptr), true;
  }
  if (c.operation == "open_path") {
    auto path = c.arg<std::string>("path");
    if (!path) return true;
    if (!fs::path(*path).is_absolute())
      return c.invoke.reply.reject(fmt::format("Not allowed to open path {}", *path)), true;
    // refusal_to_open gives the text of the rejection, or nothing when the path may be opened. It
    // must run before the path is handed to the desktop.
    if (auto refusal = refusal_to_open(*path)) return c.invoke.reply.reject(*refusal), true;
    std::string uri = "file://" + *path;
    if (auto done = c.core.backend->open_external(uri); !done)
      return c.invoke.reply.reject(done.error()), true;
    return c.invoke.reply.resolve(nullptr), true;
  }
  return false;
}

bool handle_clipboard(Call& c) {
  // Holds its own copy of the reply, so the backend may call it after this handler has returned.
  // Both text reads share it.
  const auto answer = [reply = c.invoke.reply](std::expected<std::string, std::string> text) {
    if (!text) return reply.reject(text.error());
    reply.resolve(*text);
  };
  if (c.operation == "read_text") {
    c.core.backend->read_clipboard_text(answer);
    return true;
  }
  if (c.operation == "read_primary_text") {
    c.core.backend->read_primary_text(answer);
    return true;
  }
  if (c.operation == "read_image") {
    // The core and the owner are captured by value, as the image may arrive after the Call is
    // gone. There are three outcomes: an error, success without an image, and an image.
    c.core.backend->read_clipboard_image(
        [reply = c.invoke.reply, core = c.core.shared_from_this(),
         owner = c.invoke.window](std::expected<std::optional<RgbaImage>, std::string> image) {
          if (!image) return reply.reject(image.error());
          if (!*image) return reply.reject("The clipboard holds no image");
          // The page may have gone or reloaded while the clipboard was being read. Adding the
          // image then would file it under a connection that is no longer current.
          if (!core->bridge->is_current(owner.label, owner.connection)) return;  // nobody to tell
          // The page gets an id and not the pixels. It fetches those through handle_image and
          // gives the image up with the "close" operation of handle_resources.
          reply.resolve(
              core->resources.add(owner, "image", std::make_shared<RgbaImage>(std::move(**image))));
        });
    return true;
  }
  if (c.operation == "write_text") {
    auto text = c.arg<std::string>("text");
    if (!text) return true;
    if (auto done = c.core.backend->set_clipboard_text(*text); !done)
      return c.invoke.reply.reject(done.error()), true;
    return c.invoke.reply.resolve(nullptr), true;
  }
  return false;
}

bool handle_dialog(Call& c) {
  if (c.operation != "open") return false;
  // value() returns a copy, which this reference keeps alive to the end of the function for the
  // two lambdas below. Missing options become an empty object, but an explicit null is refused by
  // the next test.
  const Json& given = c.invoke.args.value("options", Json::object());
  if (!given.is_object()) {
    return c.invoke.reply.reject(fmt::format(
               "invalid args `options` for command `{}`: not an object", c.invoke.command)),
           true;
  }
  // Here and in `flag`, a value of the wrong type reads as if it were not given: an empty string
  // or false.
  auto text = [&](const char* key) {
    auto it = given.find(key);
    return it != given.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto flag = [&](const char* key) {
    auto it = given.find(key);
    return it != given.end() && it->is_boolean() && it->get<bool>();
  };
  OpenDialogOptions options{.directory = flag("directory"),
                            .multiple = flag("multiple"),
                            .default_path = text("defaultPath"),
                            .title = text("title")};
  // The dialog is opened for the calling window; the page cannot name another. The answer comes
  // through the callback, so the reply is copied into it and true is returned before the user has
  // chosen.
  c.core.backend->open_dialog(c.invoke.window.label, options,
                              [reply = c.invoke.reply](std::expected<Json, std::string> answer) {
                                if (answer) {
                                  reply.resolve(std::move(*answer));
                                } else {
                                  reply.reject(answer.error());
                                }
                              });
  return true;
}

bool handle_image(Call& c) {
  if (c.operation != "size" && c.operation != "rgba") return false;
  auto rid = rid_arg(c);
  if (!rid) return true;
  // Looked up by owner, id and the kind "image", the same three that read_image stored it under.
  auto image = c.core.resources.find<RgbaImage>(c.invoke.window, *rid, "image");
  if (!image) return c.invoke.reply.reject(ResourceTable::unknown(*rid)), true;
  if (c.operation == "size")
    return c.invoke.reply.resolve({{"width", image->width}, {"height", image->height}}), true;
  // The pixels go out as raw bytes and not as JSON. They carry no dimensions, so the page needs
  // "size" as well to make sense of them.
  return c.invoke.reply.resolve_bytes(image->rgba), true;
}

bool handle_notification(Call& c) {
  if (c.operation != "is_permission_granted") return false;
  // The answer comes through a callback, which therefore holds its own copy of the reply.
  c.core.notification_permission(
      [reply = c.invoke.reply](bool granted) { reply.resolve(granted); });
  return true;
}

bool handle_resources(Call& c) {
  if (c.operation != "close") return false;
  auto rid = rid_arg(c);
  if (!rid) return true;
  // No kind is given, so this one operation serves images, menus and watches alike; "unwatch" in
  // handle_fs checks the kind first.
  if (!c.core.resources.release(c.invoke.window, *rid))
    return c.invoke.reply.reject(ResourceTable::unknown(*rid)), true;
  return c.invoke.reply.resolve(nullptr), true;
}

// Menu objects live in the resource table as "menu"; their widgets are made by the backend each
// time a menu pops up.
bool handle_menu(Call& c) {
  auto& op = c.operation;
  auto& table = c.core.resources;
  const CallingWindow& owner = c.invoke.window;
  Reply& reply = c.invoke.reply;
  // Sends the rejection and returns nothing; callers add `, true` or `, false` to give their own
  // result after it.
  auto invalid = [&](std::string_view key, std::string_view why) {
    reply.reject(fmt::format("invalid args `{}` for command `{}`: {}", key, c.invoke.command, why));
  };
  // `[rid, kind]` pairs of menu objects the page holds, none of which holds `into` (a menu
  // inside itself would never end).
  auto collect = [&](const Json& list, const MenuNode* into,
                     std::vector<std::shared_ptr<MenuNode>>& out) {
    // Returns false once it has rejected. `into` is the menu about to receive the items, or null
    // for a new one, which nothing can hold yet.
    if (!list.is_array()) return invalid("items", "expected a list of [rid, kind] pairs"), false;
    // Walks the whole tree under a node and compares addresses. If A holds B, then appending A to
    // B finds B below A and is refused, as is appending A to itself. The walk ends because this
    // test keeps cycles from being made. It is a std::function so that it can call itself.
    std::function<bool(const MenuNode&)> holds = [&](const MenuNode& n) {
      if (&n == into) return true;
      for (const auto& i : n.items)
        if (holds(*i)) return true;
      return false;
    };
    for (const auto& pair : list) {
      // [7, "Menu"] and a bare 7 both give the id 7. The second element is not read, as the node
      // knows its own kind.
      const Json& id = pair.is_array() && !pair.empty() ? pair[0] : pair;
      if (!id.is_number_unsigned())
        return invalid("items", "expected a list of [rid, kind] pairs"), false;
      auto rid = id.get<ResourceId>();
      auto node = table.find<MenuNode>(owner, rid, "menu");
      if (!node) return reply.reject(ResourceTable::unknown(rid)), false;
      if (into && holds(*node)) return reply.reject("A menu cannot hold itself."), false;
      out.push_back(std::move(node));
    }
    return true;
  };
  // A null result means the rejection is already sent, by arg() for a bad argument or here for an
  // id not found.
  auto held = [&](const char* key) -> std::shared_ptr<MenuNode> {
    auto rid = c.arg<ResourceId>(key);
    if (!rid) return nullptr;
    auto node = table.find<MenuNode>(owner, *rid, "menu");
    if (!node) reply.reject(ResourceTable::unknown(*rid));
    return node;
  };

  if (op == "new") {
    auto name = c.arg<std::string>("kind");
    if (!name) return true;
    auto kind = menu_kind(*name);
    if (!kind) return reply.reject(fmt::format("Unknown menu kind {}", *name)), true;
    // A missing or null `options` counts as an empty object, so a plain item can be made from its
    // kind alone.
    Json options = c.invoke.args.value("options", Json::object());
    if (options.is_null()) options = Json::object();
    if (!options.is_object()) return invalid("options", "expected an object"), true;
    auto text = [&](const char* key) {
      auto it = options.find(key);
      return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto flag = [&](const char* key, bool fallback) {
      auto it = options.find(key);
      return it != options.end() && it->is_boolean() ? it->get<bool>() : fallback;
    };
    // The node is filled and checked in full before it enters the table at the end, so a rejection
    // on the way leaves nothing behind.
    auto node = std::make_shared<MenuNode>();
    node->kind = *kind;
    node->text = text("text");
    node->enabled = flag("enabled", true);
    node->checked = flag("checked", false);
    node->accelerator = text("accelerator");
    if (*kind == MenuNode::Kind::predefined) {
      const Json& item = options.value("item", Json());
      // A name, or an object named by its one key ({"About": {...}}).
      std::string which = item.is_string()                       ? item.get<std::string>()
                          : item.is_object() && item.size() == 1 ? item.begin().key()
                                                                 : std::string();
      // "About" is not among the names predefined_item knows, so {"About": {...}} is rejected by
      // that name. An item of another shape leaves `which` empty, and the message then quotes its
      // JSON.
      auto predefined = predefined_item(which);
      if (!predefined)
        return reply.reject(fmt::format("The predefined menu item {} is not supported",
                                        which.empty() ? item.dump() : which)),
               true;
      node->predefined = *predefined;
    }
    // Items given for a kind that holds none are ignored, not rejected.
    if (node->holds_items() && options.contains("items") && !options["items"].is_null()) {
      if (!collect(options["items"], nullptr, node->items)) return true;
    }
    // The handler is optional: when missing or null, the node keeps its default one. Anything else
    // must parse as a channel of the calling window.
    const Json& handler = c.invoke.args.value("handler", Json());
    if (!handler.is_null()) {
      auto channel = App(c.core.shared_from_this()).parse_channel_arg(owner, handler);
      if (!channel) return invalid("handler", message(channel.error())), true;
      node->handler = *channel;
    }
    // One counter for the whole process, atomic, and raised only when the page gave no id: the
    // first such menu object is "menu-1", the next "menu-2".
    static std::atomic<std::uint64_t> made{0};
    node->id = text("id");
    if (node->id.empty()) node->id = fmt::format("menu-{}", ++made);
    // Copied before the node is moved into the table, since `node` is null after that and the id
    // is still needed for the answer.
    std::string id = node->id;
    ResourceId rid = table.add(owner, "menu", std::move(node));
    return reply.resolve(Json::array({rid, id})), true;
  }
  if (op == "append") {
    auto node = held("rid");
    if (!node) return true;
    if (!node->holds_items()) return reply.reject("Only menus and submenus hold items."), true;
    // Gathered apart from the node: collect may fail after taking some items, and then the menu
    // stays as it was.
    std::vector<std::shared_ptr<MenuNode>> items;
    if (!collect(c.invoke.args.value("items", Json::array()), node.get(), items)) return true;
    // The nodes are shared, not copied, so items appended later to a submenu also appear in the
    // menus that hold it.
    node->items.insert(node->items.end(), items.begin(), items.end());
    return reply.resolve(nullptr), true;
  }
  if (op == "popup") {
    auto node = held("rid");
    if (!node) return true;
    if (!node->holds_items()) return reply.reject("Only menus and submenus pop up."), true;
    std::optional<MenuPlace> place;
    const Json& at = c.invoke.args.value("at", Json());
    // The object test must come first, since value() throws on other types. A missing or null `at`
    // leaves the place empty for the backend, while {"x": 1} or a string is rejected.
    if (at.is_object() && at.value("x", Json()).is_number() && at.value("y", Json()).is_number()) {
      place = MenuPlace{at["x"].get<double>(), at["y"].get<double>()};
    } else if (!at.is_null()) {
      return invalid("at", "expected {x, y} or null"), true;
    }
    // Over the calling window: the label comes from the page's connection, not the arguments.
    if (auto shown = c.core.backend->popup_menu(owner.label, node, place); !shown)
      return reply.reject(shown.error()), true;
    return reply.resolve(nullptr), true;
  }
  if (op == "set_as_app_menu") {
    // Written out instead of using held(), because the id itself is recorded below along with the
    // node's own.
    auto rid = c.arg<ResourceId>("rid");
    if (!rid) return true;
    auto node = table.find<MenuNode>(owner, *rid, "menu");
    if (!node) return reply.reject(ResourceTable::unknown(*rid)), true;
    if (node->kind != MenuNode::Kind::menu)
      return reply.reject("Only a menu can be the application menu."), true;
    // The one before, while the page still holds it (it may close it then).
    Json before = nullptr;
    if (auto& prev = c.core.app_menu; prev && table.find<MenuNode>(owner, prev->rid, "menu"))
      before = Json::array({prev->rid, prev->id});
    // Must follow the lookup above, where `prev` refers to this same field. It records the owner
    // and the ids, not the node, so it does not keep the menu alive.
    c.core.app_menu = AppCore::AppMenu{owner, *rid, node->id};
    return reply.resolve(before), true;
  }
  return false;
}

// File work is blocking: it runs on the blocking pool and answers from there.
bool handle_fs(Call& c) {
  // A name added here needs its own branch in the posted work below: whatever no branch there
  // takes is carried out as write_text_file.
  static const std::set<std::string, std::less<>> ops = {
      "exists", "mkdir", "read_dir", "read_text_file", "write_text_file", "remove"};
  if (c.operation == "unwatch") {
    auto rid = rid_arg(c);
    if (!rid) return true;
    // The kind is checked before the release, so that the id of an image or a menu passed by
    // mistake is refused and not dropped. Once the last reference goes, the destructor of
    // ShellWatch stops the watches.
    if (c.core.resources.kind_of(c.invoke.window, *rid) != "watch" ||
        !c.core.resources.release(c.invoke.window, *rid)) {
      return c.invoke.reply.reject(ResourceTable::unknown(*rid)), true;
    }
    return c.invoke.reply.resolve(nullptr), true;
  }
  // Must come before `path` is read, as "watch" takes `paths` instead. handle_fs_watch returns
  // false for any operation but "watch".
  if (!ops.contains(c.operation)) return handle_fs_watch(c.core, c.invoke, c.operation);
  auto path = c.arg<std::string>("path");
  if (!path) return true;
  // Decided before anything is posted, so a refused path does not reach the pool.
  if (!file_allowed(c.core, *path)) {
    return c.invoke.reply.reject(fmt::format("forbidden path: {}", *path)), true;
  }
  // The posted work outlives this call, so it gets copies of the operation, path, arguments and
  // reply. It must not capture `c`, which refers to the caller's stack.
  auto op = c.operation;
  Json args = c.invoke.args;
  Reply reply = c.invoke.reply;
  c.core.runtime->post_blocking([op, p = fs::path(*path), args, reply] {
    // The filesystem calls below take this code and report failures through it instead of throwing
    // on the pool's thread.
    std::error_code ec;
    // The reason comes from `ec`. A failed stream does not set it, so the word "error" is used if
    // no earlier call left a code.
    auto fail = [&](std::string_view what) {
      reply.reject(
          fmt::format("failed to {} {}: {}", what, p.string(), ec ? ec.message() : "error"));
    };
    // An error while looking, such as a folder that may not be searched, also answers false.
    if (op == "exists") return reply.resolve(fs::exists(p, ec));
    if (op == "mkdir") {
      bool recursive = args.value("recursive", false);
      // create_directories returns false when the folder is already there, so that branch is
      // judged by `ec` alone. create_directory returns false then too, and here that counts as a
      // failure: a plain mkdir of an existing folder is rejected, a recursive one resolves.
      bool ok = recursive ? (fs::create_directories(p, ec), !ec) : fs::create_directory(p, ec);
      if (!ok || ec) return fail("create folder");
      return reply.resolve(nullptr);
    }
    if (op == "remove") {
      bool recursive = args.value("recursive", false);
      if (recursive)
        fs::remove_all(p, ec);
      else
        fs::remove(p, ec);
      // Removing something that does not exist sets no error and resolves. Without `recursive`, a
      // folder that still has entries fails here.
      if (ec) return fail("remove");
      return reply.resolve(nullptr);
    }
    if (op == "read_dir") {
      Json entries = Json::array();
      // A failure to open or to advance sets `ec` and ends the loop. It is tested after the loop,
      // so a listing cut short is rejected and not returned in part.
      for (auto it = fs::directory_iterator(p, ec); !ec && it != fs::directory_iterator();
           it.increment(ec)) {
        // A separate code for each entry: one that vanishes during the listing reads as false and
        // does not end the loop. The first two tests follow links and the last does not, so a link
        // to a folder is both isDirectory and isSymlink.
        std::error_code e2;
        entries.push_back({{"name", it->path().filename().string()},
                           {"isDirectory", it->is_directory(e2)},
                           {"isFile", it->is_regular_file(e2)},
                           {"isSymlink", it->is_symlink(e2)}});
      }
      if (ec) return fail("read folder");
      return reply.resolve(entries);
    }
    if (op == "read_text_file") {
      // Needed before the open, because on Linux a folder can be opened for reading and only the
      // read fails, which the stream test would miss.
      if (fs::is_directory(p, ec)) {
        return reply.reject(
            fmt::format("failed to read {}: it is a folder, not a file", p.string()));
      }
      std::ifstream in(p, std::ios::binary);
      if (!in) return fail("read");
      std::ostringstream s;
      // An empty file sets the fail bit on `s`, since no characters were inserted. That state is
      // not tested, so the file is read as an empty text.
      s << in.rdbuf();
      std::string text = std::move(s).str();
      // The answer is JSON text, which holds UTF-8 only: a file of other bytes is refused by name.
      try {
        (void)Json(text).dump();
      } catch (const Json::type_error&) {
        return reply.reject(fmt::format("failed to read {}: it is not UTF-8 text", p.string()));
      }
      return reply.resolve(std::move(text));
    }
    // write_text_file: a new file renamed over the old one, so a failure leaves it whole
    std::string data = args.value("data", std::string());
    if (auto done = platform::replace_file_contents(p, data); !done) {
      // Handed to `ec` so that fail() can name the reason.
      ec = done.error();
      return fail("write");
    }
    reply.resolve(nullptr);
  });
  return true;
}

}  // namespace

// Names are matched exactly, case included. "Icon" and "MenuItem" give the same kind. The empty
// result lets the "new" operation of handle_menu word the rejection itself.
std::optional<MenuNode::Kind> menu_kind(std::string_view name) {
  using K = MenuNode::Kind;
  static const std::map<std::string, K, std::less<>> kinds = {
      {"Menu", K::menu}, {"Submenu", K::submenu}, {"MenuItem", K::item},
      {"Icon", K::item}, {"Check", K::check},     {"Predefined", K::predefined}};
  auto it = kinds.find(name);
  if (it == kinds.end()) return std::nullopt;
  return it->second;
}

std::optional<MenuNode::Predefined> predefined_item(std::string_view name) {
  using P = MenuNode::Predefined;
  // std::less<> lets the map be searched with a string_view without building a string.
  static const std::map<std::string, P, std::less<>> items = {
      {"Separator", P::separator},  {"Copy", P::copy}, {"Cut", P::cut},  {"Paste", P::paste},
      {"SelectAll", P::select_all}, {"Undo", P::undo}, {"Redo", P::redo}};
  auto it = items.find(name);
  if (it == items.end()) return std::nullopt;
  return it->second;
}

// Splits the command and picks the handler: "plugin:fs|mkdir" gives the service "fs" and the
// operation "mkdir". True means the call has been or will be answered; false means no reply was
// sent, for a command without a bar, an unknown service or an unknown operation.
bool handle_shell_service(AppCore& core, Invoke& invoke) {
  std::string_view name = invoke.command;
  // Cut without a test, so the caller must pass only commands that begin with "plugin:"; removing
  // more characters than the view holds is undefined.
  name.remove_prefix(std::string_view("plugin:").size());
  auto bar = name.find('|');
  if (bar == std::string_view::npos) return false;
  std::string service(name.substr(0, bar));
  Call c{core, invoke, std::string(name.substr(bar + 1))};
  // Comes before the choice of service, so a window that is not allowed gets this rejection even
  // for a service that does not exist.
  if (!allowed_window(invoke.window.label)) {
    invoke.reply.reject(fmt::format("{}.{} not allowed on window \"{}\"", service, c.operation,
                                    invoke.window.label));
    return true;
  }
  if (service == "window") return handle_window(c);
  if (service == "event") return handle_event(c);
  if (service == "os") return handle_os(c);
  if (service == "app") return handle_app(c);
  if (service == "path") return handle_path(c);
  if (service == "log") return handle_log(c);
  if (service == "opener") return handle_opener(c);
  if (service == "clipboard-manager") return handle_clipboard(c);
  if (service == "fs") return handle_fs(c);
  if (service == "dialog") return handle_dialog(c);
  if (service == "menu") return handle_menu(c);
  if (service == "resources") return handle_resources(c);
  if (service == "image") return handle_image(c);
  if (service == "notification") return handle_notification(c);
  return false;
}

}  // namespace zelto::window
