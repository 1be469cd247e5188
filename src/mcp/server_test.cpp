#include "mcp/server.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace trov::mcp {
namespace {

namespace json = base::json;

// Echoes what it was given, or fails when asked to.
class EchoTools : public ToolBox {
 public:
  EchoTools() {
    tools_.push_back(Tool{
        .name = "echo",
        .title = "Echo",
        .description = "says it back",
        .params = {{.name = "text", .description = "what to say", .required = true, .minimum = 1},
                   {.name = "times",
                    .kind = Param::Kind::Integer,
                    .description = "how often",
                    .minimum = 1,
                    .maximum = 3},
                   {.name = "fail", .kind = Param::Kind::Boolean, .description = "fail instead"}},
        .outputSchema = R"({"type":"object","properties":{"said":{"type":"string"}}})"});
  }
  std::span<const Tool> Tools() const override { return tools_; }
  ToolResult Call(const Tool&, const Args& args) override {
    if (args.Bool("fail").value_or(false)) {
      return ToolResult{.text = "it failed", .structured = "", .isError = true};
    }
    std::string said;
    for (int64_t i = 0; i < args.Int("times").value_or(1); ++i) {
      said += *args.String("text");
    }
    std::string structured = R"({"said":)";
    json::AppendString(structured, said);
    structured += "}";
    return ToolResult{.text = said, .structured = structured, .isError = false};
  }

 private:
  std::vector<Tool> tools_;
};

std::string init(std::string_view version) {
  return fmt::format(
      R"({{"jsonrpc":"2.0","id":0,"method":"initialize","params":{{"protocolVersion":"{}",)"
      R"("capabilities":{{}},"clientInfo":{{"name":"t","version":"1"}}}}}})",
      version);
}

json::Value parse(const std::string& line) {
  auto v = json::Parse(line);
  EXPECT_TRUE(v) << line;
  return v ? *v : json::Value{};
}

int errorCode(const std::string& line) {
  json::Value v = parse(line);
  const json::Value* e = v.Find("error");
  if (e == nullptr) {
    return 0;
  }
  return static_cast<int>(*json::ToInt64(*e->Find("code")));
}

struct Fixture {
  EchoTools tools;
  Server server{ServerInfo{.name = "trov", .version = "1.2.3", .instructions = ""}, tools};
  std::string Init(std::string_view version = "2025-06-18") { return server.Handle(init(version)); }
};

TEST(ServerTest, NegotiatesTheClientsVersionOrItsNewest) {
  for (std::string_view v : kVersions) {
    Fixture f;
    json::Value r = parse(f.Init(v));
    EXPECT_EQ(r.Find("result")->Find("protocolVersion")->text, v);
  }
  Fixture f;
  json::Value r = parse(f.Init("1999-01-01"));
  const json::Value* result = r.Find("result");
  EXPECT_EQ(result->Find("protocolVersion")->text, "2025-11-25");
  EXPECT_EQ(result->Find("serverInfo")->Find("name")->text, "trov");
  EXPECT_EQ(result->Find("serverInfo")->Find("version")->text, "1.2.3");
  EXPECT_NE(result->Find("capabilities")->Find("tools"), nullptr);
}

TEST(ServerTest, LifecycleAndErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> before;  // sent first, answers not checked
    std::string line;
    int code;  // 0: a result; -1: no answer at all
  };
  const std::string ready = init("2025-06-18");
  const Case cases[] = {
      {"ping before initialize", {}, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", 0},
      {"tools before initialize", {}, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", -32600},
      {"second initialize", {ready}, init("2025-06-18"), -32600},
      {"initialize without version",
       {},
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})",
       -32602},
      {"initialized notification",
       {ready},
       R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
       -1},
      {"unknown notification", {}, R"({"jsonrpc":"2.0","method":"nope"})", -1},
      {"client response", {ready}, R"({"jsonrpc":"2.0","id":5,"result":{}})", -1},
      {"blank line", {}, "  ", -1},
      {"malformed json", {}, R"({"jsonrpc":"2.0",)", -32700},
      {"not an object", {ready}, "42", -32600},
      {"wrong jsonrpc", {ready}, R"({"jsonrpc":"1.0","id":1,"method":"ping"})", -32600},
      {"missing jsonrpc", {ready}, R"({"id":1,"method":"ping"})", -32600},
      {"null id", {ready}, R"({"jsonrpc":"2.0","id":null,"method":"ping"})", -32600},
      {"object id", {ready}, R"({"jsonrpc":"2.0","id":{},"method":"ping"})", -32600},
      {"method not a string", {ready}, R"({"jsonrpc":"2.0","id":1,"method":7})", -32600},
      {"scalar params", {ready}, R"({"jsonrpc":"2.0","id":1,"method":"ping","params":3})", -32600},
      {"array params", {ready}, R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[]})", -32602},
      {"unknown method", {ready}, R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})", -32601},
      {"unknown method before initialize", {}, R"({"jsonrpc":"2.0","id":1,"method":"x"})", -32601},
      {"call without name",
       {ready},
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{}})",
       -32602},
      {"unknown tool",
       {ready},
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"rm"}})",
       -32602},
      {"missing argument",
       {ready},
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{}}})",
       -32602},
      {"arguments not an object",
       {ready},
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":[1]}})",
       -32602},
      {"unknown argument",
       {ready},
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":"a","x":1}}})",
       -32602},
      {"wrong kind",
       {ready},
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":5}}})",
       -32602},
      {"empty string",
       {ready},
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":""}}})",
       -32602},
      {"integer out of range",
       {ready},
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":"a","times":4}}})",
       -32602},
      {"fraction for an integer",
       {ready},
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":"a","times":1.5}}})",
       -32602},
      {"batch before initialize", {}, R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", -32600},
      {"batch under 2025-06-18", {ready}, R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", -32600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (const std::string& b : c.before) {
      f.server.Handle(b);
    }
    std::string reply = f.server.Handle(c.line);
    if (c.code == -1) {
      EXPECT_EQ(reply, "");
      continue;
    }
    ASSERT_NE(reply, "");
    EXPECT_EQ(errorCode(reply), c.code) << reply;
    json::Value v = parse(reply);
    EXPECT_EQ(v.Find("jsonrpc")->text, "2.0");
    if (c.code != 0) {
      EXPECT_FALSE(v.Find("error")->Find("message")->text.empty());
    }
  }
}

TEST(ServerTest, EchoesTheRequestIdExactly) {
  Fixture f;
  f.Init();
  EXPECT_EQ(f.server.Handle(R"({"jsonrpc":"2.0","id":"a\"b","method":"ping"})"),
            R"({"jsonrpc":"2.0","id":"a\"b","result":{}})");
  EXPECT_EQ(f.server.Handle(R"({"jsonrpc":"2.0","id":12345678901234,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":12345678901234,"result":{}})");
  // The reason names the argument, so an agent can correct its call.
  std::string bad = f.server.Handle(
      R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"echo","arguments":{"text":"a","times":0}}})");
  EXPECT_NE(bad.find(R"("id":9)"), std::string::npos);
  EXPECT_NE(bad.find("\\\"times\\\" must be an integer from 1 to 3"), std::string::npos) << bad;
}

TEST(ServerTest, ToolsCarryStructuredOutputFromTheVersionThatHasIt) {
  for (std::string_view v : {"2024-11-05", "2025-06-18"}) {
    SCOPED_TRACE(v);
    Fixture f;
    f.Init(v);
    bool structured = v >= std::string_view("2025-06-18");
    json::Value list = parse(f.server.Handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"));
    const json::Value& tool = list.Find("result")->Find("tools")->items.at(0);
    EXPECT_EQ(tool.Find("name")->text, "echo");
    const json::Value* schema = tool.Find("inputSchema");
    EXPECT_EQ(schema->Find("type")->text, "object");
    EXPECT_EQ(schema->Find("required")->items.at(0).text, "text");
    EXPECT_EQ(schema->Find("properties")->Find("times")->Find("maximum")->text, "3");
    EXPECT_EQ(tool.Find("outputSchema") != nullptr, structured);

    json::Value call = parse(f.server.Handle(
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"text":"ab","times":2}}})"));
    const json::Value* r = call.Find("result");
    EXPECT_EQ(r->Find("content")->items.at(0).Find("text")->text, "abab");
    EXPECT_FALSE(r->Find("isError")->boolean);
    EXPECT_EQ(r->Find("structuredContent") != nullptr, structured);
    if (structured) {
      EXPECT_EQ(r->Find("structuredContent")->Find("said")->text, "abab");
    }
  }
}

TEST(ServerTest, AToolsOwnFailureIsAResultWithIsError) {
  Fixture f;
  f.Init();
  json::Value call = parse(f.server.Handle(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"text":"a","fail":true}}})"));
  const json::Value* r = call.Find("result");
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->Find("isError")->boolean);
  EXPECT_EQ(r->Find("content")->items.at(0).Find("text")->text, "it failed");
  EXPECT_EQ(r->Find("structuredContent"), nullptr);
}

TEST(ServerTest, BatchesOnlyUnderTheVersionThatHasThem) {
  Fixture f;
  f.Init("2025-03-26");
  EXPECT_EQ(
      f.server.Handle(
          R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"n"},3])"),
      R"([{"jsonrpc":"2.0","id":1,"result":{}},)"
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a message must be a JSON object"}}])");
  EXPECT_EQ(f.server.Handle(R"([{"jsonrpc":"2.0","method":"n"}])"), "");
  EXPECT_EQ(errorCode(f.server.Handle("[]")), -32600);
}

TEST(ServerTest, ServeAnswersLineByLineAndRefusesAnOversizedLine) {
  Fixture f;
  std::string input = init("2025-06-18") + "\r\n";
  input += std::string(kMaxLineBytes + 10, 'x') + "\n";
  input += R"({"jsonrpc":"2.0","id":7,"method":"ping"})";  // the last line has no newline
  std::istringstream in(input);
  std::ostringstream out;
  EXPECT_TRUE(Serve(f.server, in, out));
  std::istringstream lines(out.str());
  std::vector<std::string> replies;
  for (std::string l; std::getline(lines, l);) {
    replies.push_back(l);
  }
  ASSERT_EQ(replies.size(), 3U) << out.str().substr(0, 500);
  EXPECT_EQ(errorCode(replies[0]), 0);
  EXPECT_EQ(errorCode(replies[1]), -32600);
  EXPECT_NE(replies[1].find("longer than"), std::string::npos);
  EXPECT_EQ(replies[2], R"({"jsonrpc":"2.0","id":7,"result":{}})");
}

}  // namespace
}  // namespace trov::mcp
