// A minimal MCP server built with the official TypeScript SDK, answering
// tools/list and tools/call with the bytes ks mcp gives for the same
// requests (captured by bench/mcp.sh), so both servers do the same work.
// Usage: node mcp_minimal_server.mjs <sdk-dir> <answers.json>
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [sdkDir, answersFile] = process.argv.slice(2);
const esm = (p) => import(pathToFileURL(join(sdkDir, "node_modules/@modelcontextprotocol/sdk/dist/esm", p)).href);
const { Server } = await esm("server/index.js");
const { StdioServerTransport } = await esm("server/stdio.js");
const { ListToolsRequestSchema, CallToolRequestSchema } = await esm("types.js");

const answers = JSON.parse(readFileSync(answersFile, "utf8"));
const server = new Server({ name: "minimal", version: "1.0.0" }, { capabilities: { tools: {} } });
server.setRequestHandler(ListToolsRequestSchema, async () => answers.list);
server.setRequestHandler(CallToolRequestSchema, async (request) => answers.calls[request.params.name]);
await server.connect(new StdioServerTransport());
