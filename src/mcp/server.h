#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

// A Model Context Protocol server over a line stream: JSON-RPC 2.0, one
// message a line. The server owns the lifecycle and the checking of every
// message and argument; what the tools do is up to the ToolBox it is given,
// so the handler can be tested and fuzzed without a repository.
namespace trov::mcp {

// A line longer than this is refused without being kept: requests to a
// read-only history are small, and an endless line must not grow memory.
inline constexpr size_t kMaxLineBytes = size_t{1} << 20;

// Protocol versions this server speaks, oldest first.
inline constexpr std::string_view kVersions[] = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                 "2025-11-25"};

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

// One argument of a tool. The server checks kinds, bounds and unknown names
// before a tool runs, and builds the input schema from the same list.
struct Param {
  enum class Kind { String, Integer, Boolean };
  std::string_view name;
  Kind kind = Kind::String;
  std::string_view description;
  bool required = false;
  int64_t minimum = 0;  // integers: inclusive bounds; strings: minimum length
  int64_t maximum = 0;
};

struct Tool {
  std::string name;
  std::string title;
  std::string description;
  std::vector<Param> params;
  std::string outputSchema;  // a JSON Schema object, as text
};

// The arguments of one call, already checked against the tool's parameters.
class Args {
 public:
  explicit Args(const base::json::Value* object) : obj_(object) {}
  std::optional<std::string> String(std::string_view name) const;
  std::optional<int64_t> Int(std::string_view name) const;
  std::optional<bool> Bool(std::string_view name) const;

 private:
  const base::json::Value* obj_;
};

// What a tool answers: text for the model, and the same as a JSON object
// (compact text) matching its output schema. A failure of the tool's own
// work (no such revision, git refusing) is a result with isError set, so the
// agent sees the reason.
struct ToolResult {
  std::string text;
  std::string structured;  // a JSON object; empty for errors
  bool isError = false;
};

class ToolBox {
 public:
  virtual ~ToolBox() = default;
  virtual std::span<const Tool> Tools() const = 0;
  virtual ToolResult Call(const Tool& tool, const Args& args) = 0;
};

struct ServerInfo {
  std::string name;
  std::string version;
  std::string instructions;  // may be empty
};

class Server {
 public:
  Server(ServerInfo info, ToolBox& tools) : info_(std::move(info)), tools_(tools) {}

  // Answers one line: the response line without its newline, or "" when the
  // line asks for no answer (a notification, a response, a blank line).
  std::string Handle(std::string_view line);
  // The answer to a line that was too long to read.
  std::string Oversized() const;

  // The version agreed at initialize, or "" before it.
  const std::string& Version() const { return version_; }

 private:
  std::string one(const base::json::Value& msg);
  std::string dispatch(const std::string& id, std::string_view method,
                       const base::json::Value* params);
  std::string initialize(const std::string& id, const base::json::Value* params);
  std::string listTools(const std::string& id) const;
  std::string callTool(const std::string& id, const base::json::Value* params);
  bool batching() const;
  bool structuredOutput() const;

  ServerInfo info_;
  ToolBox& tools_;
  std::string version_;
};

// The negotiated version: the client's when this server speaks it, else the
// newest this server speaks.
std::string_view Negotiate(std::string_view requested);

// Reads lines from in until it ends, answering each on out (flushed after
// every answer). Lines beyond kMaxLineBytes are answered with an error and
// skipped as they arrive. Returns false when out could not be written.
bool Serve(Server& server, std::istream& in, std::ostream& out);

// Compact JSON building for answers.
void AppendSchema(std::string& out, const Tool& tool);

}  // namespace trov::mcp
