// Drives `ks mcp` with the official MCP TypeScript SDK client, whose schema
// checks every result must pass, then checks the wire format with raw bytes.
// Usage: node client.mjs <path-to-ks> <the build's docs tree>
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { McpError } from "@modelcontextprotocol/sdk/types.js";

const ks = process.argv[2];
// The committed snapshot of the tools/list answer, which the unit tests hold
// the server's bytes to.
const toolsSnapshot = JSON.parse(readFileSync(new URL("../../mcp/tools/tools_list.json", import.meta.url), "utf8"));
const docs = process.argv[3];
assert.ok(docs, "usage: node client.mjs <path-to-ks> <the build's docs tree>");
const home = mkdtempSync(join(tmpdir(), "ks-mcp-interop-"));
// ks runs in a folder of the test's own, and the docs it reads are named, so
// that its search never goes up the working folder's parents (/tmp, where
// any user may keep a docs tree, which ks rightly warns of on stderr).
const cwd = join(home, "work");
mkdirSync(cwd);
const env = {
  HOME: home,
  PATH: process.env.PATH ?? "/usr/bin:/bin",
  KS_CLI_DOCS_ROOT: docs,
  KS_WORKFLOW_SERVICE_OPENAPI: join(docs, "workflow_service_openapi.json"),
};

async function withSDK() {
  const transport = new StdioClientTransport({ command: ks, args: ["mcp"], env, cwd, stderr: "pipe" });
  let stderr = "";
  transport.stderr?.on("data", (d) => (stderr += d));
  const client = new Client({ name: "ks-interop", version: "1.0.0" });
  await client.connect(transport);

  assert.equal(client.getServerVersion()?.name, "kestrova");
  assert.ok(client.getInstructions()?.includes("kestrova.start_here"));

  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    toolsSnapshot.tools.map((t) => t.name),
  );
  const { resources } = await client.listResources();
  assert.equal(resources.length, 7);
  const { resourceTemplates } = await client.listResourceTemplates();
  assert.equal(resourceTemplates.length, 13);
  const { prompts } = await client.listPrompts();
  assert.equal(prompts[0].name, "kestrova.platform-orientation");
  const prompt = await client.getPrompt({ name: "kestrova.platform-orientation", arguments: { workflow_ref: "claims" } });
  assert.match(prompt.messages[0].content.text, /workflow_ref=claims, then call kestrova.workflow.orient/);

  const ops = await client.callTool({ name: "kestrova.workflow.next_operations", arguments: { step_number: 3 } });
  const answer = JSON.parse(ops.content[0].text);
  assert.ok(answer.operations.length > 0);
  assert.deepEqual(answer.cli_handoffs, ["ks run test", "ks deploy draft"]);

  const api = await client.callTool({ name: "kestrova.openapi.lookup", arguments: { operation_id: "no-such-operation" } });
  assert.equal(JSON.parse(api.content[0].text).status, "not_found");

  await assert.rejects(client.callTool({ name: "no.such.tool", arguments: {} }), (e) => {
    assert.ok(e instanceof McpError);
    assert.equal(e.code, -32602);
    assert.match(e.message, /unknown tool: no\.such\.tool/);
    return true;
  });
  await client.ping();
  await client.close();
  assert.equal(stderr, "");
}

// Runs ks mcp, feeds it `input` in pieces and returns what it wrote.
function raw(chunks, { keepOpen = false, expect = null } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(ks, ["mcp"], { env, cwd, stdio: ["pipe", "pipe", "pipe"] });
    let out = Buffer.alloc(0);
    let err = "";
    child.stdout.on("data", (d) => {
      out = Buffer.concat([out, d]);
      // An answer must arrive while the input is still open.
      if (keepOpen && expect && out.length >= expect.length) child.stdin.end();
    });
    child.stderr.on("data", (d) => (err += d));
    child.on("error", reject);
    child.on("close", (code) => resolve({ code, out, err }));
    for (const c of chunks) child.stdin.write(c);
    if (!keepOpen) child.stdin.end();
  });
}

async function wire() {
  // The id echoed as written; an id that is no string, number or null refused.
  const body = '{"jsonrpc":"2.0","id" : "k\\u0041","method":"ping"}';
  const answer = '{"jsonrpc":"2.0","id":"k\\u0041","result":{}}';
  const header = `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n`;
  const r = await raw([header.slice(0, 5), header.slice(5) + body.slice(0, 9), body.slice(9), '{"jsonrpc":"2.0","id":{"k":[1,2]},"method":"ping"}\n']);
  assert.equal(r.code, 0, r.err);
  const refused = '{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request: id must be a string, a number or null, got object"}}\n';
  assert.equal(r.out.toString(), `Content-Length: ${answer.length}\r\n\r\n${answer}` + refused);

  // Answered before the input ends: the test only closes stdin once the answer is in.
  const line = '{"jsonrpc":"2.0","id":1,"method":"ping"}\n';
  const wantLine = '{"jsonrpc":"2.0","id":1,"result":{}}\n';
  const open = await Promise.race([
    raw([line], { keepOpen: true, expect: wantLine }),
    new Promise((_, reject) => setTimeout(() => reject(new Error("no answer while stdin stayed open")), 10000)),
  ]);
  assert.equal(open.out.toString(), wantLine);
  assert.equal(open.code, 0);

  const bad = await raw(["\n"]);
  assert.equal(bad.code, 1);
  assert.equal(bad.err, "mcp server error: missing Content-Length header\n");

  // A reader that went away ends the server through its error path.
  const gone = await new Promise((resolve, reject) => {
    const child = spawn(ks, ["mcp"], { env, cwd, stdio: ["pipe", "pipe", "pipe"] });
    let err = "";
    child.stderr.on("data", (d) => (err += d));
    child.on("error", reject);
    child.on("close", (code, signal) => resolve({ code, signal, err }));
    child.stdout.destroy();
    setTimeout(() => child.stdin.end(line), 100);
  });
  assert.equal(gone.signal, null);
  assert.equal(gone.code, 1);
  assert.match(gone.err, /^mcp server error: write stdout: /);
}

try {
  await withSDK();
  await wire();
  console.log("ks mcp interop: ok");
} finally {
  rmSync(home, { recursive: true, force: true });
}
