// The shell's own services that a window's page may call, as commands named
// "plugin:<service>|<operation>": window state, events, the operating system's facts, paths, the
// log, the opener, the clipboard and files. Only the application's own windows ("main" and "win-*")
// may call them.
#include <fmt/format.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/log.h"
#include "platform/replace_file.h"
#include "platform/window/core.h"

namespace zelto::window {
namespace {

namespace fs = std::filesystem;

bool allowed_window(std::string_view label) {
  return label == "main" || label.starts_with("win-");
}

struct Call {
  AppCore& core;
  Invoke& invoke;
  std::string operation;

  // The argument or a rejection in the dispatcher's words.
  template <class T>
  std::optional<T> arg(const char* key) {
    const Json& args = invoke.args;
    if (!args.is_object() || !args.contains(key) || args[key].is_null()) {
      invoke.reply.reject(
          fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                      invoke.command, invoke.command, key));
      return std::nullopt;
    }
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
    const Json& args = invoke.args;
    if (!args.is_object() || !args.contains(key) || args[key].is_null()) return std::nullopt;
    try {
      return args[key].get<T>();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
};

std::string home_dir() {
  const char* h = std::getenv("HOME");
  return h ? h : "/";
}

bool file_allowed(AppCore& core, const fs::path& path) {
  return page_may_touch(core.config, path);
}

Json monitor_json(const Monitor& m) {
  return {{"name", m.name ? Json(*m.name) : Json()},
          {"size", {{"width", m.width}, {"height", m.height}}},
          {"position", {{"x", m.x}, {"y", m.y}}},
          {"scaleFactor", m.scale}};
}

bool handle_window(Call& c) {
  auto& op = c.operation;
  auto label = c.opt<std::string>("label").value_or(c.invoke.window.label);
  auto facts = c.core.backend->facts(label);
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
    c.core.backend->op(label, facts->maximized ? WindowOp::unmaximize : WindowOp::maximize);
    c.invoke.reply.resolve(nullptr);
    return true;
  }
  if (auto it = ops.find(op); it != ops.end()) {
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
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return c.invoke.reply.resolve(nullptr), true;
    return c.invoke.reply.resolve(name), true;
  }
  if (op == "locale") {
    const char* l = std::getenv("LANG");
    std::string v = l ? l : "";
    v = v.substr(0, v.find('.'));
    std::replace(v.begin(), v.end(), '_', '-');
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

bool handle_path(Call& c) {
  auto& op = c.operation;
  if (op == "home_dir") return c.invoke.reply.resolve(home_dir()), true;
  if (op == "join") {
    auto parts = c.arg<std::vector<std::string>>("paths");
    if (!parts) return true;
    fs::path p;
    for (auto& part : *parts) p /= part;
    return c.invoke.reply.resolve(p.lexically_normal().string()), true;
  }
  if (op == "dirname" || op == "basename" || op == "extname" || op == "is_absolute" ||
      op == "normalize") {
    auto path = c.arg<std::string>("path");
    if (!path) return true;
    fs::path p(*path);
    if (op == "dirname") return c.invoke.reply.resolve(p.parent_path().string()), true;
    if (op == "basename") return c.invoke.reply.resolve(p.filename().string()), true;
    if (op == "extname") {
      auto e = p.extension().string();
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
  int level = c.opt<int>("level").value_or(3);
  auto log = zelto::log::target("webview");
  auto where = c.opt<std::string>("location").value_or(c.invoke.window.label);
  switch (level) {
    case 1:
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
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") {
      return c.invoke.reply.reject(fmt::format("Not allowed to open url {}", *url)), true;
    }
    if (auto done = c.core.backend->open_external(*url); !done)
      return c.invoke.reply.reject(done.error()), true;
    return c.invoke.reply.resolve(nullptr), true;
  }
  if (c.operation == "open_path") {
    auto path = c.arg<std::string>("path");
    if (!path) return true;
    if (!fs::path(*path).is_absolute())
      return c.invoke.reply.reject(fmt::format("Not allowed to open path {}", *path)), true;
    std::string uri = "file://" + *path;
    if (auto done = c.core.backend->open_external(uri); !done)
      return c.invoke.reply.reject(done.error()), true;
    return c.invoke.reply.resolve(nullptr), true;
  }
  return false;
}

bool handle_clipboard(Call& c) {
  if (c.operation == "read_text") {
    c.core.backend->read_clipboard_text(
        [reply = c.invoke.reply](std::expected<std::string, std::string> text) {
          if (!text) return reply.reject(text.error());
          reply.resolve(*text);
        });
    return true;
  }
  if (c.operation == "read_image") {
    c.core.backend->read_clipboard_image(
        [reply = c.invoke.reply, core = c.core.shared_from_this(),
         owner = c.invoke.window](std::expected<std::optional<RgbaImage>, std::string> image) {
          if (!image) return reply.reject(image.error());
          if (!*image) return reply.reject("The clipboard holds no image");
          if (!core->bridge->is_current(owner.label, owner.connection)) return;  // nobody to tell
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
  const Json& given = c.invoke.args.value("options", Json::object());
  if (!given.is_object()) {
    return c.invoke.reply.reject(fmt::format(
               "invalid args `options` for command `{}`: not an object", c.invoke.command)),
           true;
  }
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

// The `rid` argument: a whole number that fits an id, or a rejection.
std::optional<ResourceId> rid_arg(Call& c) {
  const Json& args = c.invoke.args;
  if (!args.contains("rid") || args["rid"].is_null()) return c.arg<ResourceId>("rid");
  const Json& rid = args["rid"];
  if (!rid.is_number_unsigned() || rid.get<std::uint64_t>() > 0xFFFFFFFFull) {
    c.invoke.reply.reject(fmt::format("invalid args `rid` for command `{}`: {} is not a resource id",
                                      c.invoke.command, rid.dump()));
    return std::nullopt;
  }
  return rid.get<ResourceId>();
}

bool handle_image(Call& c) {
  if (c.operation != "size" && c.operation != "rgba") return false;
  auto rid = rid_arg(c);
  if (!rid) return true;
  auto image = c.core.resources.find<RgbaImage>(c.invoke.window, *rid, "image");
  if (!image) return c.invoke.reply.reject(ResourceTable::unknown(*rid)), true;
  if (c.operation == "size")
    return c.invoke.reply.resolve({{"width", image->width}, {"height", image->height}}), true;
  return c.invoke.reply.resolve_bytes(image->rgba), true;
}

bool handle_notification(Call& c) {
  if (c.operation != "is_permission_granted") return false;
  c.core.notification_permission(
      [reply = c.invoke.reply](bool granted) { reply.resolve(granted); });
  return true;
}

bool handle_resources(Call& c) {
  if (c.operation != "close") return false;
  auto rid = rid_arg(c);
  if (!rid) return true;
  if (!c.core.resources.release(c.invoke.window, *rid))
    return c.invoke.reply.reject(ResourceTable::unknown(*rid)), true;
  return c.invoke.reply.resolve(nullptr), true;
}

// File work is blocking: it runs on the blocking pool and answers from there.
bool handle_fs(Call& c) {
  static const std::set<std::string, std::less<>> ops = {
      "exists", "mkdir", "read_dir", "read_text_file", "write_text_file", "remove"};
  if (c.operation == "unwatch") {
    auto rid = rid_arg(c);
    if (!rid) return true;
    if (c.core.resources.kind_of(c.invoke.window, *rid) != "watch" ||
        !c.core.resources.release(c.invoke.window, *rid)) {
      return c.invoke.reply.reject(ResourceTable::unknown(*rid)), true;
    }
    return c.invoke.reply.resolve(nullptr), true;
  }
  if (!ops.contains(c.operation)) return handle_fs_watch(c.core, c.invoke, c.operation);
  auto path = c.arg<std::string>("path");
  if (!path) return true;
  if (!file_allowed(c.core, *path)) {
    return c.invoke.reply.reject(fmt::format("forbidden path: {}", *path)), true;
  }
  auto op = c.operation;
  Json args = c.invoke.args;
  Reply reply = c.invoke.reply;
  c.core.runtime->post_blocking([op, p = fs::path(*path), args, reply] {
    std::error_code ec;
    auto fail = [&](std::string_view what) {
      reply.reject(
          fmt::format("failed to {} {}: {}", what, p.string(), ec ? ec.message() : "error"));
    };
    if (op == "exists") return reply.resolve(fs::exists(p, ec));
    if (op == "mkdir") {
      bool recursive = args.value("recursive", false);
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
      if (ec) return fail("remove");
      return reply.resolve(nullptr);
    }
    if (op == "read_dir") {
      Json entries = Json::array();
      for (auto it = fs::directory_iterator(p, ec); !ec && it != fs::directory_iterator();
           it.increment(ec)) {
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
      std::ifstream in(p, std::ios::binary);
      if (!in) return fail("read");
      std::ostringstream s;
      s << in.rdbuf();
      return reply.resolve(s.str());
    }
    // write_text_file: a new file renamed over the old one, so a failure leaves it whole
    std::string data = args.value("data", std::string());
    if (auto done = platform::replace_file_contents(p, data); !done) {
      ec = done.error();
      return fail("write");
    }
    reply.resolve(nullptr);
  });
  return true;
}

}  // namespace

bool handle_shell_service(AppCore& core, Invoke& invoke) {
  std::string_view name = invoke.command;
  name.remove_prefix(std::string_view("plugin:").size());
  auto bar = name.find('|');
  if (bar == std::string_view::npos) return false;
  std::string service(name.substr(0, bar));
  Call c{core, invoke, std::string(name.substr(bar + 1))};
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
  if (service == "resources") return handle_resources(c);
  if (service == "image") return handle_image(c);
  if (service == "notification") return handle_notification(c);
  return false;
}

}  // namespace zelto::window
