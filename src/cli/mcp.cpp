#include "src/cli/mcp.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "platform/broken_pipe.h"
#include "src/cli/app_asker.h"
#include "src/cli/modes.h"
#include "src/relayed/relay_client.h"

namespace zelto::cli {
namespace {

using Json = nlohmann::json;

// Nesting deeper than this is not taken: replies echo ids and tools pass arguments on, and neither
// may make the writer's recursion grow with the input.
constexpr std::size_t kMaxNesting = 128;

constexpr const char* kInstructions =
    "Works the Zelto terminal app on this machine: run its actions, see which workspaces, tabs and "
    "panes are open, read and change its settings. It acts in the window that shows your terminal "
    "or, when that is not known, in the one last used.";

// Whether the brackets of a JSON text nest deeper than the limit. Brackets inside strings do not
// count; text that is no JSON at all is left to the parser.
bool nests_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

Json initialize_result(const Json& params) {
  std::string version = "2025-06-18";
  if (params.is_object()) {
    const auto asked = params.find("protocolVersion");
    if (asked != params.end() && asked->is_string()) {
      const auto& text = asked->get_ref<const std::string&>();
      if (text == "2024-11-05" || text == "2025-03-26" || text == "2025-06-18") version = text;
    }
  }
  return {{"protocolVersion", version},
          {"capabilities", {{"tools", Json::object()}}},
          {"serverInfo", {{"name", "zelto"}, {"version", "0.5.1"}}},
          {"instructions", kInstructions}};
}

bool is_threaded_tool_call(const Json& message) {
  if (!message.is_object() || !message.contains("id")) return false;
  const auto method = message.find("method");
  return method != message.end() && method->is_string() && *method == "tools/call";
}

// What one line of input amounts to.
struct LineVerdict {
  std::optional<Json> message;  // a parsed message
  std::optional<Json> error;    // else the line's error reply, or neither for a blank line
};

LineVerdict judge_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!utf8::is_valid(line)) return {std::nullopt, mcp_error_reply(nullptr, -32700, "Not UTF-8")};
  if (utf8::trim_white_space(line).empty()) return {};
  // The parser would skip a byte order mark, which JSON does not allow.
  if (line.starts_with("\xEF\xBB\xBF") || nests_too_deep(line)) {
    return {std::nullopt, mcp_error_reply(nullptr, -32700, "Not JSON")};
  }
  Json message = Json::parse(line, nullptr, false);
  if (message.is_discarded()) return {std::nullopt, mcp_error_reply(nullptr, -32700, "Not JSON")};
  return {std::move(message), std::nullopt};
}

// The tool calls: a few threads take them from a queue in the order they came. Past the queue's
// room the reading of further lines waits, so that an agent cannot have more calls in flight than
// the threads and the queue hold (each thread costs its stack; a thread per call did not scale).
class ToolPool {
 public:
  ~ToolPool() { finish(); }

  void submit(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < kToolQueue; });
    queue_.push_back(std::move(work));
    if (idle_ == 0 && threads_.size() < kToolThreads) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        if (threads_.empty()) {  // no thread at all: this one does the work
          auto here = std::move(queue_.back());
          queue_.pop_back();
          lock.unlock();
          here();
          return;
        }
      }
    }
    ready_.notify_one();
  }

  // Every call taken is answered before this returns.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [&] { return !queue_.empty() || closing_; });
      --idle_;
      if (queue_.empty()) return;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      room_.notify_one();
      lock.unlock();
      work();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool closing_ = false;
};

// Gathers the bytes of one line at a time without ever holding more than the limit.
class LineReader {
 public:
  // A whole line (its line feed kept) or the notice that one was too long.
  struct Line {
    std::string_view bytes;
    bool too_long = false;
  };

  explicit LineReader(const McpReadSome& read_some) : read_some_(read_some) {}

  // The next line, or none at the end of input (a read error counts as the end).
  std::optional<Line> next() {
    for (;;) {
      if (pos_ == end_ && !fill()) return finish();
      const char* start = buffer_.data() + pos_;
      const std::size_t available = end_ - pos_;
      const void* lf = std::memchr(start, '\n', available);
      const std::size_t take = lf != nullptr ? static_cast<const char*>(lf) - start + 1 : available;
      pos_ += take;
      if (dropping_) {
        if (lf == nullptr) continue;
        dropping_ = false;
        return Line{{}, true};
      }
      if (line_.size() + take > kMcpLineLimit) {
        line_.clear();
        if (lf == nullptr) {
          dropping_ = true;
          continue;
        }
        return Line{{}, true};
      }
      if (lf == nullptr) {
        line_.append(start, take);
        continue;
      }
      if (line_.empty()) return Line{std::string_view(start, take), false};
      line_.append(start, take);
      held_ = std::move(line_);
      line_.clear();
      return Line{held_, false};
    }
  }

 private:
  bool fill() {
    if (ended_) return false;
    const std::ptrdiff_t n = read_some_(buffer_);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
    return true;
  }

  std::optional<Line> finish() {
    if (dropping_) {
      dropping_ = false;
      return Line{{}, true};
    }
    if (!line_.empty()) {
      held_ = std::move(line_);
      line_.clear();
      return Line{held_, false};
    }
    return std::nullopt;
  }

  const McpReadSome& read_some_;
  std::array<char, 64 * 1024> buffer_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  bool dropping_ = false;
  std::string line_;
  std::string held_;  // the line last given out when it spanned reads
};

McpReadSome reader_of(std::istream& in) {
  if (&in == &std::cin) {
    // Straight from the descriptor: a read gives what has arrived, so a line is served as soon as
    // it is there.
    return [](std::span<char> buffer) -> std::ptrdiff_t {
      for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n >= 0 || errno != EINTR) return n;
      }
    };
  }
  return [buffer = in.rdbuf()](std::span<char> out) -> std::ptrdiff_t {
    if (buffer == nullptr || buffer->sgetc() == std::char_traits<char>::eof()) return 0;
    const std::streamsize ready = buffer->in_avail();
    const std::streamsize want =
        std::min<std::streamsize>(ready > 0 ? ready : 1, static_cast<std::streamsize>(out.size()));
    return buffer->sgetn(out.data(), want);
  };
}

}  // namespace

Json mcp_result_reply(const Json& id, Json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json mcp_error_reply(const Json& id, int code, std::string_view message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

std::optional<Json> dispatch_mcp_request(const Json& request,
                                         const std::optional<std::string>& own_terminal_id,
                                         const McpAsk& ask) {
  if (!request.is_object()) return mcp_error_reply(nullptr, -32600, "Not a request");
  const auto id = request.find("id");
  if (id == request.end()) return std::nullopt;
  const auto method_member = request.find("method");
  const std::string method = method_member != request.end() && method_member->is_string()
                                 ? method_member->get<std::string>()
                                 : std::string();
  const auto params_member = request.find("params");
  const Json params = params_member != request.end() ? *params_member : Json(nullptr);

  if (method == "initialize") return mcp_result_reply(*id, initialize_result(params));
  if (method == "ping") return mcp_result_reply(*id, Json::object());
  if (method == "tools/list") return mcp_result_reply(*id, {{"tools", mcp_tool_list()}});
  if (method == "tools/call") {
    auto result = call_mcp_tool(params, own_terminal_id, ask);
    if (!result) return mcp_error_reply(*id, -32602, result.error());
    return mcp_result_reply(*id, std::move(*result));
  }
  return mcp_error_reply(*id, -32601, fmt::format("Unknown method {}", method));
}

std::optional<Json> handle_mcp_message(const Json& message,
                                       const std::optional<std::string>& own_terminal_id,
                                       const McpAsk& ask) {
  if (!message.is_array()) return dispatch_mcp_request(message, own_terminal_id, ask);
  if (message.empty()) return mcp_error_reply(nullptr, -32600, "An empty batch");
  Json replies = Json::array();
  for (const auto& element : message) {
    if (auto reply = dispatch_mcp_request(element, own_terminal_id, ask)) {
      replies.push_back(std::move(*reply));
    }
  }
  if (replies.empty()) return std::nullopt;
  return replies;
}

bool write_mcp_line(McpWriter& writer, const Json& reply) {
  // Texts inside come from valid input or from the relay's reader; a stray byte is replaced rather
  // than lose the reply.
  std::string line = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
  line += '\n';
  std::lock_guard hold(writer.lock);
  writer.out.write(line.data(), static_cast<std::streamsize>(line.size()));
  writer.out.flush();
  return writer.out.good();
}

void serve_mcp(const McpReadSome& read_some, McpWriter& writer,
               const std::optional<std::string>& own_terminal_id, const McpAsk& ask) {
  ToolPool tools;
  LineReader reader(read_some);
  while (auto line = reader.next()) {
    if (line->too_long) {
      (void)write_mcp_line(writer, mcp_error_reply(nullptr, -32600, "The message is too long"));
      continue;
    }
    LineVerdict verdict = judge_line(line->bytes);
    if (verdict.error) {
      (void)write_mcp_line(writer, *verdict.error);
      continue;
    }
    if (!verdict.message) continue;
    if (is_threaded_tool_call(*verdict.message)) {
      tools.submit([&writer, &own_terminal_id, &ask, message = std::move(*verdict.message)] {
        if (auto reply = handle_mcp_message(message, own_terminal_id, ask)) {
          (void)write_mcp_line(writer, *reply);
        }
      });
      continue;
    }
    if (auto reply = handle_mcp_message(*verdict.message, own_terminal_id, ask)) {
      if (!write_mcp_line(writer, *reply)) break;
    }
  }
  tools.finish();
}

void run_mcp_server(std::istream& in, std::ostream& out) {
  // A closed standard output is to fail the write that meets it, not end the process.
  platform::ignore_broken_pipe_signal();
  const std::optional<std::string> own = own_terminal_id();
  McpWriter writer{out, {}};
  const McpAsk ask = [](const std::optional<std::string>& own_terminal_id,
                        const relayed::Question& question) {
    return relayed::ask_app_for_tool(own_terminal_id, question);
  };
  serve_mcp(reader_of(in), writer, own, ask);
}

}  // namespace zelto::cli
