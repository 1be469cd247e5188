// Drives `trov mcp` with the official SDK's client: connects, lists the
// tools, makes each call given and prints what came back as one JSON
// document. The SDK checks every structured result against its tool's
// output schema, so a result that breaks its schema fails the call.
//
//   node mcp_client.mjs TROV_BINARY '[["tool", {args}], ...]'
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [trov, callsJSON] = process.argv.slice(2);
const transport = new StdioClientTransport({
  command: trov,
  args: ["mcp"],
  cwd: process.cwd(),
  env: { ...process.env },
  stderr: "pipe",
});
let stderr = "";
transport.stderr?.on("data", (d) => (stderr += d));
const client = new Client({ name: "trov-e2e", version: "1.0.0" });
await client.connect(transport);
const out = {
  server: client.getServerVersion(),
  capabilities: client.getServerCapabilities(),
  tools: (await client.listTools()).tools,
  calls: [],
};
await client.ping();
for (const [name, args] of JSON.parse(callsJSON)) {
  try {
    const r = await client.callTool({ name, arguments: args });
    out.calls.push({
      name,
      isError: r.isError === true,
      text: r.content.map((c) => c.text).join(""),
      structured: r.structuredContent ?? null,
    });
  } catch (e) {
    out.calls.push({ name, thrown: { code: e.code ?? null, message: String(e.message) } });
  }
}
await client.close();
out.stderr = stderr;
process.stdout.write(JSON.stringify(out) + "\n");
