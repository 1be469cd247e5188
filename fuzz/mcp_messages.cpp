// Messages come from whatever agent started the server.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "base/json.h"
#include "fuzz/check.h"
#include "mcp/server.h"

using namespace trov;

namespace {

class StubTools : public mcp::ToolBox {
 public:
  std::span<const mcp::Tool> Tools() const override { return tools_; }
  mcp::ToolResult Call(const mcp::Tool&, const mcp::Args& args) override {
    std::string q = args.String("query").value_or("");
    std::string s = R"({"query":)";
    base::json::AppendString(s, q);
    s += "}";
    return {.text = q, .structured = s, .isError = args.Bool("fail").value_or(false)};
  }

 private:
  std::vector<mcp::Tool> tools_{{
      .name = "search_sessions",
      .title = "",
      .description = "",
      .params = {{.name = "query", .description = "", .required = true, .minimum = 1},
                 {.name = "limit",
                  .kind = mcp::Param::Kind::Integer,
                  .description = "",
                  .minimum = 1,
                  .maximum = 50},
                 {.name = "fail", .kind = mcp::Param::Kind::Boolean, .description = ""}},
      .outputSchema = R"({"type":"object"})",
  }};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StubTools tools;
  mcp::Server server({.name = "trov", .version = "0", .instructions = ""}, tools);
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream out;
  FUZZ_CHECK(mcp::Serve(server, in, out));
  // Every answer is one JSON object or batch on its own line.
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    auto v = base::json::Parse(line);
    FUZZ_CHECK(v.has_value());
    FUZZ_CHECK(v->IsObject() || (v->IsArray() && !v->items.empty()));
  }
  return 0;
}
