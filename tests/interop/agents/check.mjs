// Runs each form of a table through the coding agent's own reader and through
// `ks mcp status --agent <agent>`, and fails on every row where the two
// verdicts differ: the agent starts (or, for Codex, lists) our server or not,
// or refuses its configuration, against ks's registered, not_registered or
// error.
//
// Every row gets a throwaway home and working folder, a stand-in program at
// the path ks registers that logs each start and exits, proxies pointing at a
// closed loopback port and, where this machine lets us, a network namespace of
// its own. Machine files (/etc/codex, /etc/claude-code, /etc/opencode) are
// written only into a copy of /etc that is bound over /etc inside `unshare -m`;
// where that is not permitted those rows are skipped.
//
// usage: node check.mjs <ks> <folder of the agents' programs> [pattern]
// (a pattern runs only the rows whose name it matches)
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const [ksArg, agentBin, only] = process.argv.slice(2);
if (!ksArg || !agentBin) {
  console.error("usage: check.mjs <ks> <folder holding codex, claude and opencode>");
  process.exit(2);
}

const ks = path.resolve(ksArg);
const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "ks-agents-")));
const closed = "http://127.0.0.1:9";
const searchPath = [path.resolve(agentBin), path.dirname(process.execPath), "/usr/bin", "/bin"].join(":");

const permitted = (args) => spawnSync("unshare", args, { stdio: "ignore" }).status === 0;
const ownNetwork = permitted(["-n", "true"]);
const probeDir = fs.mkdtempSync(path.join(root, "probe-"));
const machineFiles = permitted(["-m", "sh", "-c", 'mount -t tmpfs tmpfs "$0"', probeDir]);

// ---- the files of a row ----

function write(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}
const json = (value) => JSON.stringify(value, null, 2) + "\n";
function editJson(file, change) {
  const value = JSON.parse(fs.readFileSync(file, "utf8"));
  change(value);
  fs.writeFileSync(file, json(value));
}

// Sets one key of the table ks writes in ~/.codex/config.toml: the line of
// that key is replaced, or the key added at the end of the table.
function codexBlockSet(c, key, line) {
  const file = path.join(c.home, ".codex/config.toml");
  const lines = fs.readFileSync(file, "utf8").split("\n");
  const start = lines.indexOf("[mcp_servers.kestrova]");
  const end = lines.findIndex((l, i) => i > start && l.startsWith("# END Kestrova"));
  if (start < 0 || end < 0) throw new Error(`no ks block in ${file}`);
  const at = lines.findIndex((l, i) => i > start && i < end && l.startsWith(`${key} = `));
  if (at >= 0) lines[at] = line;
  else lines.splice(end, 0, line);
  fs.writeFileSync(file, lines.join("\n"));
}
function codexTrust(c) {
  fs.appendFileSync(path.join(c.home, ".codex/config.toml"), `\n[projects."${c.work}"]\ntrust_level = "trusted"\n`);
}
const codexTable = (name, body) => `[mcp_servers.${name}]\n${body}\n`;
const codexOther = codexTable("kestrova", 'command = "/bin/true"\nargs = ["other"]');

function claudeTrust(file, work) {
  editJson(file, (j) => {
    j.projects ??= {};
    j.projects[work] = { ...j.projects[work], hasTrustDialogAccepted: true };
  });
}
const claudeEntry = (c, member, value) =>
  editJson(path.join(c.home, ".claude.json"), (j) => {
    j.mcpServers.kestrova[member] = value;
  });
const managedOnly = { allowManagedMcpServersOnly: true, allowedMcpServers: [{ serverName: "other" }] };
const allowOurs = json({ allowedMcpServers: [{ serverName: "kestrova" }] });

const opencodeFile = (c) => path.join(c.home, ".config/opencode/opencode.json");
const opencodeEntry = (c, member, value) =>
  editJson(opencodeFile(c), (j) => {
    j.mcp.kestrova[member] = value;
  });
const opencodeServer = (c, name, value) =>
  editJson(opencodeFile(c), (j) => {
    j.mcp[name] = value;
  });

// ---- the table ----
// name: agent.where.form; machine: writes under /etc; register: false leaves
// the agent's files unmade; env: variables of both runs; setup(c) writes the
// form over what `ks mcp register` wrote; again: `ks mcp register` runs once
// more over the form, and its report is a third verdict that must agree;
// cwd(c): the folder the agent and ks run in, where it is not c.work;
// reader(c): the agent's command line, where it is not the plain list
// (`codex --profile work mcp list --json`); session: Claude Code's verdict
// is a session's (`claude -p`, which starts its servers before it finds it
// has no login), read from the stand-in's log once the session gave its
// result; uninstall: the row's ks verdict
// is `ks mcp uninstall --agent all`, which must keep the installed program
// ("kept") exactly where the agent starts it, and delete it ("deleted")
// where it does not.

const rows = [];
const row = (r) =>
  (!only || new RegExp(only).test(r.name)) && rows.push({ register: true, machine: false, again: false, env: () => ({}), ...r });

row({ name: "codex.registered", agent: "codex", setup() {} });
row({ name: "codex.not_registered", agent: "codex", register: false, setup() {} });
const codexForms = [
  ["url", 'url = "http://127.0.0.1:9/mcp"'],
  ["bearer_token_env_var", 'bearer_token_env_var = "KS_TOKEN"'],
  ["tool_timeout_sec", 'tool_timeout_sec = "x"'],
  ["env", "env = { A = 1 }"],
  ["env_vars", 'env_vars = "x"'],
  ["enabled_tools", 'enabled_tools = "x"'],
  ["disabled_tools", "disabled_tools = 5"],
  ["startup_timeout_sec", "startup_timeout_sec = -1"],
  ["startup_timeout_ms", 'startup_timeout_ms = "x"'],
  ["required", 'required = "x"'],
  ["enabled", 'enabled = "no"'],
  ["args", 'args = "mcp"'],
  ["command", "command = 5"],
  ["cwd", "cwd = 7"],
];
const codexForm = (key) => codexForms.find(([k]) => k === key)[1];
for (const [key, line] of codexForms)
  row({ name: `codex.block.${key}`, agent: "codex", setup: (c) => codexBlockSet(c, key, line) });
for (const key of ["env", "command", "startup_timeout_sec"])
  row({
    name: `codex.trusted_overlay.${key}`,
    agent: "codex",
    setup(c) {
      codexTrust(c);
      write(path.join(c.work, ".codex/config.toml"), codexTable("kestrova", codexForm(key)));
    },
  });
// The machine's config.toml counts only for keys the user file leaves unset,
// so its startup_timeout_sec = -1 is an anchor Codex accepts.
for (const [file, keys] of [
  ["config.toml", ["env", "startup_timeout_sec"]],
  ["managed_config.toml", ["env", "command", "startup_timeout_sec"]],
])
  for (const key of keys)
    row({
      name: `codex.etc_${file.replace(".toml", "")}.${key}`,
      agent: "codex",
      machine: true,
      setup: (c) => write(path.join(c.etc, "codex", file), codexTable("kestrova", codexForm(key))),
    });
row({
  name: "codex.trust.user_file",
  agent: "codex",
  setup(c) {
    codexTrust(c);
    write(path.join(c.work, ".codex/config.toml"), codexOther);
  },
});
row({ name: "codex.trust.untrusted", agent: "codex", setup: (c) => write(path.join(c.work, ".codex/config.toml"), codexOther) });
for (const file of ["config.toml", "managed_config.toml"])
  row({
    name: `codex.trust.etc_${file.replace(".toml", "")}`,
    agent: "codex",
    machine: true,
    setup(c) {
      write(path.join(c.etc, "codex", file), `[projects."${c.work}"]\ntrust_level = "trusted"\n`);
      write(path.join(c.work, ".codex/config.toml"), codexOther);
    },
  });
for (const [form, body] of [
  ["command_and_url", 'command = "/bin/true"\nurl = "http://127.0.0.1:9/mcp"'],
  ["no_transport", "bogus = 1"],
])
  row({
    name: `codex.other_entry.${form}`,
    agent: "codex",
    setup: (c) => fs.appendFileSync(path.join(c.home, ".codex/config.toml"), "\n" + codexTable("other", body)),
  });
row({
  name: "codex.env.CODEX_HOME_without_ours",
  agent: "codex",
  env: (c) => ({ CODEX_HOME: path.join(c.home, "codex-elsewhere") }),
  setup: (c) => write(path.join(c.home, "codex-elsewhere/config.toml"), 'model = "m"\n'),
});

row({ name: "claude.registered", agent: "claude", setup() {} });
row({ name: "claude.not_registered", agent: "claude", register: false, setup() {} });
row({
  name: "claude.managed.not_an_object",
  agent: "claude",
  machine: true,
  setup: (c) => write(path.join(c.etc, "claude-code/managed-settings.json"), "[1]\n"),
});
for (const [scope, file] of [
  ["user", (c) => path.join(c.home, ".claude/settings.json")],
  ["project", (c) => path.join(c.work, ".claude/settings.json")],
  ["local", (c) => path.join(c.work, ".claude/settings.local.json")],
])
  row({
    name: `claude.managed_only.${scope}_allows_ours`,
    agent: "claude",
    machine: true,
    setup(c) {
      write(path.join(c.etc, "claude-code/managed-settings.json"), json(managedOnly));
      write(file(c), allowOurs);
    },
  });
row({
  name: "claude.managed_only.flag_in_drop_in",
  agent: "claude",
  machine: true,
  setup(c) {
    write(path.join(c.etc, "claude-code/managed-settings.json"), json({ allowedMcpServers: managedOnly.allowedMcpServers }));
    write(path.join(c.etc, "claude-code/managed-settings.d/a.json"), json({ allowManagedMcpServersOnly: true }));
    write(path.join(c.home, ".claude/settings.json"), allowOurs);
  },
});
// A drop-in whose name starts with a dot is passed over, so the lists of
// every file count together again.
row({
  name: "claude.managed_only.flag_in_dot_drop_in",
  agent: "claude",
  machine: true,
  setup(c) {
    write(path.join(c.etc, "claude-code/managed-settings.json"), json({ allowedMcpServers: managedOnly.allowedMcpServers }));
    write(path.join(c.etc, "claude-code/managed-settings.d/.a.json"), json({ allowManagedMcpServersOnly: true }));
    write(path.join(c.home, ".claude/settings.json"), allowOurs);
  },
});
row({
  name: "claude.managed_only.managed_allows_ours",
  agent: "claude",
  machine: true,
  setup: (c) =>
    write(
      path.join(c.etc, "claude-code/managed-settings.json"),
      json({ allowManagedMcpServersOnly: true, allowedMcpServers: [{ serverName: "kestrova" }] }),
    ),
});
row({
  name: "claude.managed_only.no_managed_list",
  agent: "claude",
  machine: true,
  setup(c) {
    write(path.join(c.etc, "claude-code/managed-settings.json"), json({ allowManagedMcpServersOnly: true }));
    write(path.join(c.home, ".claude/settings.json"), allowOurs);
  },
});
for (const [form, member, value] of [
  ["env_number", "env", { A: 1 }],
  ["env_text", "env", "x"],
  ["timeout_text", "timeout", "x"],
  ["timeout_number", "timeout", 5000],
])
  row({ name: `claude.entry.${form}`, agent: "claude", setup: (c) => claudeEntry(c, member, value) });
for (const [form, member, value] of [
  ["env_number", "env", { A: 1 }],
  ["timeout_text", "timeout", "x"],
])
  row({ name: `claude.registered_again_over.${form}`, agent: "claude", again: true, setup: (c) => claudeEntry(c, member, value) });
row({
  name: "claude.env.CLAUDE_CONFIG_DIR_without_ours",
  agent: "claude",
  env: (c) => ({ CLAUDE_CONFIG_DIR: path.join(c.home, "claude-elsewhere") }),
  setup(c) {
    const file = path.join(c.home, "claude-elsewhere/.claude.json");
    write(file, "{}\n");
    claudeTrust(file, c.work);
  },
});

row({ name: "opencode.registered", agent: "opencode", setup() {} });
row({ name: "opencode.not_registered", agent: "opencode", register: false, setup() {} });
for (const [form, member, value] of [
  ["environment_number", "environment", { A: 1 }],
  ["timeout_zero", "timeout", 0],
  ["timeout_negative", "timeout", -1],
  ["timeout_fraction", "timeout", 1.5],
  ["cwd_number", "cwd", 5],
  ["type_bogus", "type", "bogus"],
  ["command_env_home", "command", ["{env:HOME}/.kestrova/mcp/ks", "mcp"]],
])
  row({ name: `opencode.entry.${form}`, agent: "opencode", setup: (c) => opencodeEntry(c, member, value) });
for (const [form, member, value] of [
  ["environment_number", "environment", { A: 1 }],
  ["cwd_number", "cwd", 5],
])
  row({ name: `opencode.registered_again_over.${form}`, agent: "opencode", again: true, setup: (c) => opencodeEntry(c, member, value) });
for (const [form, value] of [
  ["timeout_zero", { timeout: 0 }],
  ["environment_alone", { environment: { A: "1" } }],
])
  row({
    name: `opencode.project_overlay.${form}`,
    agent: "opencode",
    setup: (c) => write(path.join(c.work, "opencode.json"), json({ mcp: { kestrova: value } })),
  });
for (const [form, value] of [
  ["local_without_command", { type: "local" }],
  ["remote_without_url", { type: "remote" }],
])
  row({ name: `opencode.other_entry.${form}`, agent: "opencode", setup: (c) => opencodeServer(c, "other", value) });
for (const [form, body] of [
  ["another_kestrova", { mcp: { kestrova: { type: "local", command: ["/bin/true", "other"] } } }],
  ["without_ours", { mcp: {} }],
])
  row({
    name: `opencode.env.OPENCODE_CONFIG_${form}`,
    agent: "opencode",
    env: (c) => ({ OPENCODE_CONFIG: path.join(c.home, "opencode-elsewhere.json") }),
    setup: (c) => write(path.join(c.home, "opencode-elsewhere.json"), json(body)),
  });
row({
  name: "opencode.etc.another_kestrova",
  agent: "opencode",
  machine: true,
  setup: (c) =>
    write(path.join(c.etc, "opencode/opencode.json"), json({ mcp: { kestrova: { type: "local", command: ["/bin/true", "other"] } } })),
});

// ---- near variants: other layers, other spellings ----

const codexManaged = (c, text) => write(path.join(c.etc, "codex/managed_config.toml"), text);
for (const [form, text] of [
  ["dotted_keys", 'mcp_servers.kestrova.command = "/bin/true"\n'],
  ["inline_table", '[mcp_servers]\nkestrova = { command = "/bin/true", args = ["other"] }\n'],
  ["env_number_split", "[mcp_servers.kestrova.env]\nB = 1\n"],
  ["env_text_split", '[mcp_servers.kestrova.env]\nB = "2"\n'],
])
  row({ name: `codex.etc_managed_config.${form}`, agent: "codex", machine: true, again: true, setup: (c) => codexManaged(c, text) });
for (const [form, text] of [
  ["env_number_split", "[mcp_servers.kestrova.env]\nB = 1\n"],
  ["args_dotted", 'mcp_servers.kestrova.args = ["other"]\n'],
])
  row({
    name: `codex.trusted_overlay.${form}`,
    agent: "codex",
    setup(c) {
      codexTrust(c);
      write(path.join(c.work, ".codex/config.toml"), text);
    },
  });
// Codex takes a folder's key as written: one with a final "/", or the path
// of a link to the folder, trusts nothing.
for (const [form, trust] of [
  ["inline_table", (c) => `projects = { "${c.work}" = { trust_level = "trusted" } }\n`],
  ["dotted_keys", (c) => `projects."${c.work}".trust_level = "trusted"\n`],
  ["trailing_slash", (c) => `[projects."${c.work}/"]\ntrust_level = "trusted"\n`],
  ["through_link", (c) => `[projects."${c.work}-link"]\ntrust_level = "trusted"\n`],
])
  row({
    name: `codex.trust.etc_config.${form}`,
    agent: "codex",
    machine: true,
    setup(c) {
      fs.symlinkSync(c.work, `${c.work}-link`);
      write(path.join(c.etc, "codex/config.toml"), trust(c));
      write(path.join(c.work, ".codex/config.toml"), codexOther);
    },
  });
for (const [key, form, line] of [
  ["startup_timeout_ms", "negative", "startup_timeout_ms = -1"],
  ["tool_timeout_sec", "zero", "tool_timeout_sec = 0"],
  // A folder that is there: `codex mcp list` starts no server, so one that
  // is not (which status says Codex cannot start) shows nothing here.
  ["cwd", "relative", 'cwd = "relative"'],
])
  row({
    name: `codex.block.${key}_${form}`,
    agent: "codex",
    setup(c) {
      fs.mkdirSync(path.join(c.work, "relative"));
      codexBlockSet(c, key, line);
    },
  });
row({
  name: "codex.etc_config.inline_env_number",
  agent: "codex",
  machine: true,
  setup: (c) => write(path.join(c.etc, "codex/config.toml"), "[mcp_servers]\nkestrova = { env = { B = 1 } }\n"),
});
row({
  name: "codex.env.CODEX_HOME_tilde",
  agent: "codex",
  env: () => ({ CODEX_HOME: "~/codex-elsewhere" }),
  setup(c) {
    write(path.join(c.home, "codex-elsewhere/config.toml"), 'model = "m"\n');
    write(path.join(c.work, "~/codex-elsewhere/config.toml"), 'model = "m"\n');
  },
});
row({
  name: "codex.env.CODEX_HOME_relative",
  agent: "codex",
  env: () => ({ CODEX_HOME: "codex-elsewhere" }),
  setup: (c) => write(path.join(c.work, "codex-elsewhere/config.toml"), codexOther),
});
row({
  name: "codex.trust.etc_managed_config_untrusts",
  agent: "codex",
  machine: true,
  setup(c) {
    codexTrust(c);
    write(path.join(c.etc, "codex/managed_config.toml"), `[projects."${c.work}"]\ntrust_level = "untrusted"\n`);
    write(path.join(c.work, ".codex/config.toml"), codexOther);
  },
});
row({
  name: "codex.etc_managed_config.disabled_dotted",
  agent: "codex",
  machine: true,
  setup: (c) => codexManaged(c, "mcp_servers.kestrova.enabled = false\n"),
});
// Run through a link to the folder: Codex trusts the folder it leads to,
// and the link's own path trusts nothing.
for (const [form, trusted] of [
  ["user_file_cwd_through_link", (c) => c.work],
  ["user_file_names_link_cwd_through_link", (c) => `${c.work}-link`],
])
  row({
    name: `codex.trust.${form}`,
    agent: "codex",
    cwd: (c) => `${c.work}-link`,
    setup(c) {
      fs.symlinkSync(c.work, `${c.work}-link`);
      fs.appendFileSync(path.join(c.home, ".codex/config.toml"), `\n[projects."${trusted(c)}"]\ntrust_level = "trusted"\n`);
      write(path.join(c.work, ".codex/config.toml"), codexOther);
    },
  });

const claudeManaged = (c, name, value) => write(path.join(c.etc, "claude-code", name), json(value));
row({
  name: "claude.managed_only.managed_allows_our_command",
  agent: "claude",
  machine: true,
  setup: (c) =>
    claudeManaged(c, "managed-settings.json", { allowManagedMcpServersOnly: true, allowedMcpServers: [{ serverCommand: [c.ours, "mcp"] }] }),
});
row({
  name: "claude.managed_only.managed_allows_other_command",
  agent: "claude",
  machine: true,
  setup: (c) =>
    claudeManaged(c, "managed-settings.json", { allowManagedMcpServersOnly: true, allowedMcpServers: [{ serverCommand: ["/bin/true"] }] }),
});
row({
  name: "claude.allow.user_allows_our_command",
  agent: "claude",
  setup: (c) => write(path.join(c.home, ".claude/settings.json"), json({ allowedMcpServers: [{ serverCommand: [c.ours, "mcp"] }] })),
});
row({
  name: "claude.deny.in_drop_in",
  agent: "claude",
  machine: true,
  setup: (c) => claudeManaged(c, "managed-settings.d/a.json", { deniedMcpServers: [{ serverName: "kestrova" }] }),
});
row({
  name: "claude.deny.our_command_in_drop_in",
  agent: "claude",
  machine: true,
  setup: (c) => claudeManaged(c, "managed-settings.d/a.json", { deniedMcpServers: [{ serverCommand: [c.ours, "mcp"] }] }),
});
for (const [form, env] of [["env_number", { A: 1 }]])
  row({
    name: `claude.project_mcp_json.${form}`,
    agent: "claude",
    setup(c) {
      write(path.join(c.work, ".mcp.json"), json({ mcpServers: { kestrova: { command: "/bin/true", args: ["other"], env } } }));
      editJson(path.join(c.home, ".claude.json"), (j) => {
        j.projects[c.work].enabledMcpjsonServers = ["kestrova"];
      });
    },
  });
// Our entry is in the file of one reading of the variable and none in the
// other's: the agent starts ours only where it reads the first.
for (const [form, dir] of [
  ["relative", "claude-elsewhere"],
  ["tilde", "~/claude-elsewhere"],
])
  for (const [where, ours, other] of [
    ["ours_as_written", (c) => path.resolve(c.work, dir), (c) => path.join(c.home, dir.replace(/^~\//, ""))],
    ["ours_below_home", (c) => path.join(c.home, dir.replace(/^~\//, "")), (c) => path.resolve(c.work, dir)],
  ])
    row({
      name: `claude.env.CLAUDE_CONFIG_DIR_${form}.${where}`,
      agent: "claude",
      env: () => ({ CLAUDE_CONFIG_DIR: dir }),
      setup(c) {
        const registered = fs.readFileSync(path.join(c.home, ".claude.json"), "utf8");
        write(path.join(ours(c), ".claude.json"), registered);
        const file = path.join(other(c), ".claude.json");
        write(file, "{}\n");
        claudeTrust(file, c.work);
      },
    });
// Drop-ins are read in the order of their names' code points, the last
// flag winning.
const listOther = { allowedMcpServers: managedOnly.allowedMcpServers };
const dropIns = (names, flags) =>
  Object.fromEntries([["managed-settings.json", listOther], ...names.map((n, i) => [`managed-settings.d/${n}.json`, { allowManagedMcpServersOnly: flags[i] }])]);
for (const [form, files] of [
  ["drop_in_order_10_before_2", dropIns(["10-a", "2-b"], [false, true])],
  ["drop_in_order_2_before_10", dropIns(["10-a", "2-b"], [true, false])],
  ["drop_in_order_by_code_point", dropIns(["B", "a"], [true, false])],
  ["flag_as_text", { "managed-settings.json": { ...managedOnly, allowManagedMcpServersOnly: "true" } }],
  ["flag_as_number_zero", { "managed-settings.json": { ...managedOnly, allowManagedMcpServersOnly: 0 } }],
  ["flag_as_text_false", { "managed-settings.json": { ...managedOnly, allowManagedMcpServersOnly: "false" } }],
  [
    "flag_in_txt_drop_in",
    { "managed-settings.json": listOther, "managed-settings.d/a.txt": { allowManagedMcpServersOnly: true } },
  ],
  [
    "flag_in_broken_drop_in",
    { "managed-settings.json": listOther, "managed-settings.d/a.json": "{ allowManagedMcpServersOnly: true" },
  ],
  [
    "list_in_drop_in",
    { "managed-settings.json": { allowManagedMcpServersOnly: true }, "managed-settings.d/a.json": { allowedMcpServers: [{ serverName: "kestrova" }] } },
  ],
])
  row({
    name: `claude.managed_only.${form}`,
    agent: "claude",
    machine: true,
    setup(c) {
      for (const [name, value] of Object.entries(files))
        write(path.join(c.etc, "claude-code", name), typeof value === "string" ? value : json(value));
      write(path.join(c.home, ".claude/settings.json"), allowOurs);
    },
  });
// One not yet approved is left out: `claude mcp list` starts none of it,
// where `claude -p` starts it, as status says.
for (const [form, settings, servers] of [
  ["enable_all", { enableAllProjectMcpServers: true }, {}],
])
  row({
    name: `claude.project_mcp_json.another_kestrova_${form}`,
    agent: "claude",
    setup(c) {
      write(path.join(c.work, ".mcp.json"), json({ mcpServers: { kestrova: { command: "/bin/true", args: ["other"] } } }));
      write(path.join(c.home, ".claude/settings.json"), json(settings));
      editJson(path.join(c.home, ".claude.json"), (j) => Object.assign(j.projects[c.work], servers));
    },
  });
row({ name: "claude.entry.type_upper", agent: "claude", setup: (c) => claudeEntry(c, "type", "STDIO") });
row({
  name: "claude.managed_only.flag_in_user_settings",
  agent: "claude",
  machine: true,
  setup(c) {
    claudeManaged(c, "managed-settings.json", { allowedMcpServers: managedOnly.allowedMcpServers });
    write(path.join(c.home, ".claude/settings.json"), json({ allowManagedMcpServersOnly: true, allowedMcpServers: [{ serverName: "kestrova" }] }));
  },
});
row({
  name: "claude.allow.user_allows_our_command_without_args",
  agent: "claude",
  setup: (c) => write(path.join(c.home, ".claude/settings.json"), json({ allowedMcpServers: [{ serverCommand: [c.ours] }] })),
});

const opencodeOther = { type: "local", command: ["/bin/true", "other"] };
row({
  name: "opencode.user_jsonc.comments_another_kestrova",
  agent: "opencode",
  setup: (c) =>
    write(
      path.join(c.home, ".config/opencode/opencode.jsonc"),
      `// the user's own\n{\n  /* ours elsewhere */\n  "mcp": { "kestrova": ${JSON.stringify(opencodeOther)}, },\n}\n`,
    ),
});
// OpenCode replaces no {env:} without a name.
row({
  name: "opencode.entry.command_env_without_name",
  agent: "opencode",
  setup: (c) => opencodeEntry(c, "command", [`{env:}${c.ours}`, "mcp"]),
});
row({
  name: "opencode.entry.command_file",
  agent: "opencode",
  setup(c) {
    write(path.join(c.home, "ours.txt"), c.ours);
    opencodeEntry(c, "command", ["{file:~/ours.txt}", "mcp"]);
  },
});
row({
  name: "opencode.entry.environment_file_missing",
  agent: "opencode",
  setup: (c) => opencodeEntry(c, "environment", { A: "{file:~/missing.txt}" }),
});
row({
  name: "opencode.env.OPENCODE_CONFIG_CONTENT_another_kestrova",
  agent: "opencode",
  env: () => ({ OPENCODE_CONFIG_CONTENT: JSON.stringify({ mcp: { kestrova: opencodeOther } }) }),
  setup() {},
});
row({
  name: "opencode.env.OPENCODE_CONFIG_CONTENT_ours_by_file",
  agent: "opencode",
  env: (c) => ({ OPENCODE_CONFIG_CONTENT: JSON.stringify({ mcp: { kestrova: { type: "local", command: ["{file:ours.txt}", "mcp"] } } }) }),
  setup: (c) => write(path.join(c.work, "ours.txt"), c.ours),
});
// Written as JSON text: 1e3 is a whole number to OpenCode.
row({
  name: "opencode.entry.timeout_1e3",
  agent: "opencode",
  setup(c) {
    opencodeEntry(c, "timeout", 12345);
    const file = opencodeFile(c);
    fs.writeFileSync(file, fs.readFileSync(file, "utf8").replace("12345", "1e3"));
  },
});
row({ name: "opencode.entry.type_Local", agent: "opencode", setup: (c) => opencodeEntry(c, "type", "Local") });
// Without a type, OpenCode drops the entry to its `enabled` alone.
for (const again of [false, true])
  row({
    name: `opencode.${again ? "registered_again_over" : "entry"}.type_missing`,
    agent: "opencode",
    again,
    setup: (c) => opencodeEntry(c, "type", undefined),
  });

for (const again of [false, true])
  row({
    name: `codex.env.CODEX_HOME_${again ? "registered_again_over_" : ""}missing_folder`,
    agent: "codex",
    again,
    env: (c) => ({ CODEX_HOME: path.join(c.home, "nowhere") }),
    setup() {},
  });
// An agent's variable empty, or naming nothing there.
for (const [agent, variable, form, value] of [
  ["claude", "CLAUDE_CONFIG_DIR", "empty", () => ""],
  ["claude", "CLAUDE_CONFIG_DIR", "missing_folder", (c) => path.join(c.home, "nowhere")],
])
  row({ name: `${agent}.env.${variable}_${form}`, agent, env: (c) => ({ [variable]: value(c) }), setup() {} });

// ---- rows: OpenCode's global folder and files with comments

// OpenCode reads its global folder from XDG_CONFIG_HOME where that is not
// empty, taken as written (relative to the folder it runs in, no `~`
// replaced), and then nothing of ~/.config/opencode.
const opencodeXdg = (c, ...parts) => path.join(c.home, "xdg", ...parts);
const opencodeOurs = (c) => fs.readFileSync(opencodeFile(c), "utf8");
const opencodeWithComments = (text) => `// mine\n${text.replace('"local"\n', '"local", /* ours */\n')}`;
for (const [form, value, setup, again] of [
  ["empty_folder", (c) => opencodeXdg(c), (c) => fs.mkdirSync(opencodeXdg(c), { recursive: true }), true],
  ["ours_opencode_json", (c) => opencodeXdg(c), (c) => write(opencodeXdg(c, "opencode/opencode.json"), opencodeOurs(c)), true],
  ["ours_opencode_jsonc", (c) => opencodeXdg(c), (c) => write(opencodeXdg(c, "opencode/opencode.jsonc"), opencodeOurs(c))],
  ["ours_config_json", (c) => opencodeXdg(c), (c) => write(opencodeXdg(c, "opencode/config.json"), opencodeOurs(c))],
  ["ours_with_comments", (c) => opencodeXdg(c), (c) => write(opencodeXdg(c, "opencode/opencode.json"), opencodeWithComments(opencodeOurs(c)))],
  [
    "ours_switched_off_by_its_jsonc",
    (c) => opencodeXdg(c),
    (c) => {
      write(opencodeXdg(c, "opencode/opencode.json"), opencodeOurs(c));
      write(opencodeXdg(c, "opencode/opencode.jsonc"), '// mine\n{ "mcp": { "kestrova": { "enabled": false, }, }, }\n');
    },
  ],
  ["another_kestrova", (c) => opencodeXdg(c), (c) => write(opencodeXdg(c, "opencode/opencode.json"), json({ mcp: { kestrova: opencodeOther } })), true],
  [
    "ours_there_another_in_home",
    (c) => opencodeXdg(c),
    (c) => {
      write(opencodeXdg(c, "opencode/opencode.json"), opencodeOurs(c));
      opencodeEntry(c, "command", ["/bin/true", "other"]);
    },
    true,
  ],
  ["home_config", (c) => path.join(c.home, ".config"), () => {}, true],
  ["home_config_trailing_slash", (c) => path.join(c.home, ".config") + "/", () => {}],
  ["home_config_through_link", (c) => path.join(c.home, "config-link"), (c) => fs.symlinkSync(path.join(c.home, ".config"), path.join(c.home, "config-link"))],
  ["home_config_relative", (c) => path.relative(c.work, path.join(c.home, ".config")), () => {}],
  ["empty", () => "", () => {}],
  ["blank", () => " ", () => {}, true],
  ["blank_holding_ours", () => " ", (c) => write(path.join(c.work, " /opencode/opencode.json"), opencodeOurs(c))],
  ["tilde", () => "~/.config", () => {}],
  ["relative_holding_ours", () => "cfg", (c) => write(path.join(c.work, "cfg/opencode/opencode.json"), opencodeOurs(c))],
])
  row({ name: `opencode.env.XDG_CONFIG_HOME_${form}`, agent: "opencode", again: !!again, env: (c) => ({ XDG_CONFIG_HOME: value(c) }), setup });
// Uninstall keeps the program exactly where the folder OpenCode reads
// starts it (the install folder's manifest lets it delete one it does not).
const opencodeManifest = (c) => write(path.join(path.dirname(c.ours), "manifest.json"), json({ server_name: "kestrova" }));
for (const [form, setup] of [
  ["entry_there", (c) => write(opencodeXdg(c, "opencode/opencode.jsonc"), `// mine\n{ "mcp": { "mine": { "type": "local", "command": ["${c.ours}", "mcp",], }, }, }\n`)],
  ["nothing_there", (c) => fs.mkdirSync(opencodeXdg(c), { recursive: true })],
])
  row({
    name: `opencode.env.XDG_CONFIG_HOME_uninstall.${form}`,
    agent: "opencode",
    uninstall: true,
    env: (c) => ({ XDG_CONFIG_HOME: opencodeXdg(c) }),
    setup(c) {
      opencodeManifest(c);
      setup(c);
    },
  });

// OpenCode reads its files with comments and trailing commas; ks reads the
// file it wrote so too, and refuses only to rewrite it.
const opencodeForm = (c, change) => fs.writeFileSync(opencodeFile(c), change(opencodeOurs(c)));
for (const [form, change] of [
  ["line_comment_on_top", (t) => `// mine\n${t}`],
  ["block_comment_on_top", (t) => `/* mine,\n   all of it */ ${t}`],
  ["trailing_comma_in_object", (t) => t.replace('"local"\n', '"local",\n')],
  ["trailing_comma_in_list", (t) => t.replace('"mcp"\n', '"mcp",\n')],
  ["comment_after_last_member", (t) => t.replace('"local"\n', '"local" // ours\n')],
])
  row({ name: `opencode.comments.${form}`, agent: "opencode", setup: (c) => opencodeForm(c, change) });
row({
  name: "opencode.comments.own_jsonc_beside_ours",
  agent: "opencode",
  setup: (c) => write(path.join(c.home, ".config/opencode/opencode.jsonc"), '// mine\n{ "mcp": { "other": { "type": "remote", "url": "http://127.0.0.1:9/mcp", "enabled": false, }, }, }\n'),
});
// OpenCode merges the three files of its global folder: ours in another of
// them starts ours, though ks's file holds none.
const opencodeOwn = (c) => `// mine\n{ "mcp": { "kestrova": { "type": "local", "command": ["${c.ours}", "mcp",], }, }, }\n`;
for (const [form, file, also] of [
  ["ours_in_own_jsonc_only", "opencode.jsonc"],
  ["ours_in_config_json_only", "config.json"],
  ["ours_in_own_jsonc_switched_off_by_project", "opencode.jsonc", (c) => write(path.join(c.work, "opencode.json"), json({ mcp: { kestrova: { enabled: false } } }))],
])
  row({
    name: `opencode.comments.${form}`,
    agent: "opencode",
    register: false,
    setup(c) {
      write(path.join(c.home, ".config/opencode", file), opencodeOwn(c));
      if (also) also(c);
    },
  });
// Without ours, uninstall has nothing to take out of it.
row({
  name: "opencode.comments.uninstall_without_ours",
  agent: "opencode",
  uninstall: true,
  setup(c) {
    opencodeManifest(c);
    fs.writeFileSync(opencodeFile(c), '// mine\n{ "theme": "dark", }\n');
  },
});

// ---- end of OpenCode's global folder rows

// ---- rows: Codex's profile files and per-tool tables

// A table of ours as the user adds it to the file ks wrote: after the block,
// or inside it, below our table.
function codexAfterBlock(c, text) {
  fs.appendFileSync(path.join(c.home, ".codex/config.toml"), "\n" + text);
}
function codexInsideBlock(c, text) {
  const file = path.join(c.home, ".codex/config.toml");
  const body = fs.readFileSync(file, "utf8");
  const end = body.indexOf("# END Kestrova");
  if (end < 0) throw new Error(`no ks block in ${file}`);
  fs.writeFileSync(file, body.slice(0, end) + "\n" + text + body.slice(end));
}
const codexTools = (name, body) => `[mcp_servers.${name}.tools]\n${body}\n`;
const codexTool = (name, body) => `[mcp_servers.${name}.tools.x]\n${body}\n`;
for (const [form, text] of [
  ["approval_mode_never", codexTool("kestrova", 'approval_mode = "never"')],
  ["approval_mode_number", codexTool("kestrova", "approval_mode = 5")],
  ["approval_mode_upper", codexTool("kestrova", 'approval_mode = "Auto"')],
  ["approval_mode_auto", codexTool("kestrova", 'approval_mode = "auto"')],
  ["approval_mode_approve", codexTool("kestrova", 'approval_mode = "approve"')],
  ["approval_mode_word_table", codexTool("kestrova", "approval_mode = { prompt = {} }")],
  ["approval_mode_empty_table", codexTool("kestrova", "approval_mode = {}")],
  ["output_token_limit_zero", codexTool("kestrova", "output_token_limit = 0")],
  ["output_token_limit_fraction", codexTool("kestrova", "output_token_limit = 1.5")],
  ["output_token_limit_five", codexTool("kestrova", "output_token_limit = 5")],
  ["unknown_member", codexTool("kestrova", 'enabled = "x"')],
  ["tool_number", codexTools("kestrova", "x = 5")],
  ["tool_list", codexTools("kestrova", 'x = ["auto", 5]')],
  ["tool_list_never", codexTools("kestrova", 'x = ["never"]')],
  ["tool_list_too_long", codexTools("kestrova", 'x = ["auto", 5, 1]')],
  ["tool_array_of_tables", "[[mcp_servers.kestrova.tools.x]]\n"],
  ["tool_inline", codexTools("kestrova", 'x = { approval_mode = "never" }')],
  ["tool_dotted", codexTools("kestrova", 'x.approval_mode = "never"')],
  ["tool_quoted_name", '[mcp_servers.kestrova.tools."a.b"]\napproval_mode = "x"\n'],
])
  for (const [where, lay] of [
    ["after_block", codexAfterBlock],
    ["inside_block", codexInsideBlock],
  ])
    row({ name: `codex.tools.${where}.${form}`, agent: "codex", setup: (c) => lay(c, text) });
// A register over them drops what Codex refuses, and reports what status says.
for (const [form, text] of [
  ["approval_mode_never", codexTool("kestrova", 'approval_mode = "never"\noutput_token_limit = 5')],
  ["approval_mode_number", codexTool("kestrova", "approval_mode = 5")],
  ["tool_inline", codexTools("kestrova", 'x = { approval_mode = "never" }\ny = { approval_mode = "auto" }')],
  ["approval_mode_auto", codexTool("kestrova", 'approval_mode = "auto"')],
  // Tables under headers of their own have no line to drop: they stay.
  ["approval_mode_word_header_not_empty", "[mcp_servers.kestrova.tools.x.approval_mode.auto]\na = 1\n"],
])
  for (const [where, lay] of [
    ["after_block", codexAfterBlock],
    ["inside_block", codexInsideBlock],
  ])
    row({ name: `codex.tools.registered_again_over.${where}.${form}`, agent: "codex", again: true, setup: (c) => lay(c, text) });
// Dotted keys in our table itself, which a register writes afresh.
for (const again of [false, true])
  row({
    name: `codex.tools.${again ? "registered_again_over." : ""}our_table.dotted_approval_mode_never`,
    agent: "codex",
    again,
    setup: (c) => codexBlockSet(c, "tools.x.approval_mode", 'tools.x.approval_mode = "never"'),
  });
const codexOtherTools = 'command = "/bin/true"\n[mcp_servers.other.tools.x]\napproval_mode = "never"';
row({
  name: "codex.tools.other_entry.approval_mode_never",
  agent: "codex",
  again: true,
  setup: (c) => fs.appendFileSync(path.join(c.home, ".codex/config.toml"), "\n" + codexTable("other", codexOtherTools)),
});
for (const [form, text] of [
  ["approval_mode_never", codexTool("kestrova", 'approval_mode = "never"')],
  ["approval_mode_auto", codexTool("kestrova", 'approval_mode = "auto"')],
])
  row({
    name: `codex.tools.trusted_overlay.${form}`,
    agent: "codex",
    setup(c) {
      codexTrust(c);
      write(path.join(c.work, ".codex/config.toml"), text);
    },
  });
// A later layer's value replaces one Codex refuses; a tool's members merge
// one by one.
for (const [form, text] of [
  ["replaces_never", codexTool("kestrova", 'approval_mode = "auto"')],
  ["beside_never", codexTool("kestrova", "output_token_limit = 5")],
])
  row({
    name: `codex.tools.trusted_overlay_over_block.${form}`,
    agent: "codex",
    setup(c) {
      codexAfterBlock(c, codexTool("kestrova", 'approval_mode = "never"'));
      codexTrust(c);
      write(path.join(c.work, ".codex/config.toml"), text);
    },
  });
row({
  name: "codex.tools.etc_managed_config.approval_mode_never",
  agent: "codex",
  machine: true,
  setup: (c) => write(path.join(c.etc, "codex/managed_config.toml"), codexTool("kestrova", 'approval_mode = "never"')),
});
row({
  name: "codex.tools.etc_config.other_entry_approval_mode_number",
  agent: "codex",
  machine: true,
  setup: (c) =>
    write(path.join(c.etc, "codex/config.toml"), codexTable("other", 'command = "/bin/true"\n[mcp_servers.other.tools.x]\napproval_mode = 5')),
});
for (const [form, line] of [
  ["word_table", "default_tools_approval_mode = { prompt = {} }"],
  ["word_table_not_empty", "default_tools_approval_mode = { prompt = { a = 1 } }"],
])
  row({ name: `codex.block.default_tools_approval_mode_${form}`, agent: "codex", setup: (c) => codexBlockSet(c, "default_tools_approval_mode", line) });

// The legacy profile selector: Codex refuses to run over it, but in a
// project's file.
const codexPrepend = (file, text) => write(file, text + (fs.existsSync(file) ? fs.readFileSync(file, "utf8") : ""));
for (const [where, file, machine] of [
  ["user_file", (c) => path.join(c.home, ".codex/config.toml"), false],
  ["etc_config", (c) => path.join(c.etc, "codex/config.toml"), true],
  ["etc_managed_config", (c) => path.join(c.etc, "codex/managed_config.toml"), true],
])
  for (const [form, line] of [
    ["name", 'profile = "work"\n'],
    ["number", "profile = 5\n"],
  ])
    row({ name: `codex.legacy_profile.${where}.${form}`, agent: "codex", machine, setup: (c) => codexPrepend(file(c), line) });
row({
  name: "codex.legacy_profile.trusted_overlay.name",
  agent: "codex",
  setup(c) {
    codexTrust(c);
    write(path.join(c.work, ".codex/config.toml"), 'profile = "work"\n');
  },
});

// Profile files: Codex run without a profile reads none of them, as status
// judges it.
row({
  name: "codex.profile.status_without_profile",
  agent: "codex",
  setup: (c) => write(path.join(c.home, ".codex/work.config.toml"), codexTable("kestrova", "enabled = false")),
});
// `codex --profile <name>` starts what its file holds: an uninstall keeps
// the program where it does. No register: the agent's verdict is whether it
// lists an entry of any name whose command is ours, and ks's file has none.
const codexProfileRow = (name, profile, { file = null, body, env = () => ({}), runListed = false }) =>
  row({
    name: `codex.profile.uninstall.${name}`,
    agent: "codex",
    register: false,
    uninstall: true,
    runListed,
    env,
    reader: () => ["codex", "--profile", profile, "mcp", "list", "--json"],
    setup(c) {
      write(path.join(path.dirname(c.ours), "manifest.json"), json({ server_name: "kestrova" }));
      write(path.join(c.home, file ?? `.codex/${profile}.config.toml`), body(c));
    },
  });
const ourDev = (c) => codexTable("kestrova_dev", `command = ${JSON.stringify(c.ours)}\nargs = ["mcp"]`);
codexProfileRow("entry_of_another_name", "work", { body: ourDev });
codexProfileRow("name_with_dashes", "dev-1", { body: ourDev });
codexProfileRow("name_with_underscore_and_capitals", "My_Work", { body: ourDev });
codexProfileRow("name_with_a_dot", "a.b", { body: ourDev });
codexProfileRow("switched_off", "work", { body: (c) => ourDev(c) + "enabled = false\n" });
codexProfileRow("another_program", "work", { body: () => codexTable("kestrova_dev", 'command = "/bin/true"') });
codexProfileRow("CODEX_HOME", "work", {
  file: "codex-elsewhere/work.config.toml",
  body: ourDev,
  env: (c) => ({ CODEX_HOME: path.join(c.home, "codex-elsewhere") }),
});
codexProfileRow("file_of_another_name", "work", { file: ".codex/work.toml", body: ourDev });
// A script Codex starts by its #! line, the entry setting no args: Codex
// starts it with none. In a profile file and in the user file.
const hashBangScript = (c) => {
  const script = path.join(c.home, "run-ks");
  fs.writeFileSync(script, "#!/bin/sh\ncd ~/.kestrova/mcp && exec ./ks mcp\n", { mode: 0o755 });
  return codexTable("mine", `command = ${JSON.stringify(script)}`);
};
codexProfileRow("hash_bang_without_args", "work", { body: hashBangScript, runListed: true });
row({
  name: "codex.uninstall.user_file.hash_bang_without_args",
  agent: "codex",
  register: false,
  uninstall: true,
  runListed: true,
  setup(c) {
    write(path.join(path.dirname(c.ours), "manifest.json"), json({ server_name: "kestrova" }));
    write(codexUserFile(c), hashBangScript(c));
  },
});

// ---- end of Codex's profile rows

// ---- rows: shell scripts and relative or bare commands

// Uninstall over an entry of the user's own (not registered by ks) that runs
// a shell script: Claude Code's user scope `mine`, and a trusted Codex
// project's, whose listed command line is run as Codex starts it. The
// program must stay exactly where the agent starts it.
function installedOurs(c) {
  write(path.join(c.home, ".kestrova/mcp/manifest.json"), json({ server_name: "kestrova" }));
}
const mineInClaude = (c, entry) => {
  installedOurs(c);
  write(path.join(c.home, ".claude.json"), json({ mcpServers: { mine: entry }, projects: { [c.work]: { hasTrustDialogAccepted: true } } }));
};
const tomlText = (v) => JSON.stringify(v);
const mineInCodex = (c, entry) => {
  installedOurs(c);
  write(path.join(c.home, ".codex/config.toml"), `[projects."${c.work}"]\ntrust_level = "trusted"\n`);
  const env = entry.env ? `env = { ${Object.entries(entry.env).map(([k, v]) => `${k} = ${tomlText(v)}`).join(", ")} }\n` : "";
  write(path.join(c.work, ".codex/config.toml"), `[mcp_servers.mine]\ncommand = ${tomlText(entry.command)}\nargs = [${entry.args.map(tomlText).join(", ")}]\n${env}`);
};
const mineInOpenCode = (c, entry) => {
  installedOurs(c);
  const mine = { type: "local", command: [entry.command, ...entry.args], ...(entry.env ? { environment: entry.env } : {}) };
  write(opencodeFile(c), json({ mcp: { mine } }));
};
// One uninstall row per agent, the user's own entry `mine` written by
// `lay(c, mineIn)`, where mineIn(c, entry) writes the entry in that agent's
// file.
const uninstallRows = (name, lay) => {
  for (const [agent, mineIn] of [
    ["claude", mineInClaude],
    ["codex", mineInCodex],
    ["opencode", mineInOpenCode],
  ])
    row({
      name: `${agent}.uninstall.${name}`,
      agent,
      register: false,
      uninstall: true,
      runListed: true,
      setup: (c) => lay(c, mineIn),
    });
};
for (const [form, command, args, env] of [
  ["cd_install_folder", "sh", ["-c", "cd ~/.kestrova/mcp && exec ./ks mcp"]],
  ["cd_quoted_HOME", "sh", ["-c", 'cd "$HOME/.kestrova/mcp"; exec ./ks mcp']],
  ["cd_folder_above", "sh", ["-c", "cd ~/.kestrova && exec mcp/ks mcp"]],
  ["variable", "sh", ["-c", "d=$HOME/.kestrova/mcp; exec $d/ks mcp"]],
  ["glob", "sh", ["-c", "exec $HOME/.kestrova/mc?/ks mcp"]],
  ["PATH_set_by_the_script", "sh", ["-c", "PATH=~/.kestrova/mcp:$PATH exec ks mcp"]],
  ["HOME_default", "sh", ["-c", 'exec "${HOME:-/x}/.kestrova/mcp/ks" mcp']],
  ["another_program", "sh", ["-c", "exec /bin/true"]],
  // Near variants: other shells, env, exec -a, comments, the entry's HOME.
  ["bash_login", "bash", ["-lc", "cd ~/.kestrova && exec mcp/ks mcp"]],
  ["dash_by_path", "/bin/dash", ["-ec", "cd ~/.kestrova/mcp; exec ./ks mcp"]],
  ["env_bash", "/usr/bin/env", ["bash", "-c", "d=~/.kestrova/mcp; exec $d/ks mcp"]],
  ["env_S", "/usr/bin/env", ["-S", "bash -c 'cd $HOME/.kestrova/mcp && exec ./ks mcp'"]],
  ["exec_a", "bash", ["-c", "exec -a other ~/.kestrova/mcp/ks mcp"]],
  ["script_with_comments", "sh", ["-c", "# starts ours\ncd ~/.kestrova/mcp # the install folder\nexec ./ks mcp"]],
  ["way_only_in_a_comment", "sh", ["-c", "exec /bin/true # cd ~/.kestrova/mcp && exec ./ks mcp"]],
  ["another_folder_of_the_home", "bash", ["-c", "exec $HOME/bin/server mcp"]],
  ["HOME_of_the_entry", "sh", ["-c", "exec $HOME/.kestrova/mcp/server mcp"], { HOME: "/nowhere" }],
  ["HOME_of_the_entry_cd", "sh", ["-c", "cd $HOME/.kestrova/mcp 2>/dev/null; exec /bin/true"], { HOME: "/nowhere" }],
])
  uninstallRows(`shell_${form}`, (c, mineIn) => mineIn(c, { command, args, ...(env ? { env } : {}) }));

// A relative command read from the folder the agent starts the server in,
// and a bare name on the PATH the entry's own variables set.
const installPath = (c) => `${path.dirname(c.ours)}:/usr/bin:/bin`;
row({
  name: "opencode.relative.cwd_the_home",
  agent: "opencode",
  setup(c) {
    opencodeEntry(c, "command", ["./.kestrova/mcp/ks", "mcp"]);
    opencodeEntry(c, "cwd", c.home);
  },
});
row({
  name: "opencode.relative.from_the_working_folder",
  agent: "opencode",
  setup: (c) => opencodeEntry(c, "command", ["../home/.kestrova/mcp/ks", "mcp"]),
});
row({
  name: "opencode.bare.environment_PATH",
  agent: "opencode",
  setup(c) {
    opencodeEntry(c, "command", ["ks", "mcp"]);
    opencodeEntry(c, "environment", { PATH: installPath(c) });
  },
});
row({
  name: "opencode.bare.not_on_the_environment_PATH",
  agent: "opencode",
  env: (c) => ({ PATH: `${path.dirname(c.ours)}:${searchPath}` }),
  setup(c) {
    opencodeEntry(c, "command", ["ks", "mcp"]);
    opencodeEntry(c, "environment", { PATH: "/usr/bin:/bin" });
  },
});
row({
  name: "opencode.bare.on_the_run_PATH",
  agent: "opencode",
  env: (c) => ({ PATH: `${path.dirname(c.ours)}:${searchPath}` }),
  setup: (c) => opencodeEntry(c, "command", ["ks", "mcp"]),
});
for (const [form, lines, onRunPath] of [
  ["relative.cwd_the_home", (c) => [["command", 'command = "./.kestrova/mcp/ks"'], ["cwd", `cwd = ${tomlText(c.home)}`]]],
  ["relative.from_the_working_folder", () => [["command", 'command = "../home/.kestrova/mcp/ks"']]],
  ["bare.env_PATH", (c) => [["command", 'command = "ks"'], ["env", `env = { PATH = ${tomlText(installPath(c))} }`]]],
  ["bare.not_on_any_PATH", () => [["command", 'command = "ks"']]],
  // Seen with `codex exec`: without an env PATH Codex looks on its own; with
  // one, on that alone.
  ["bare.on_the_run_PATH", () => [["command", 'command = "ks"']], true],
  ["bare.on_the_run_PATH_only", () => [["command", 'command = "ks"'], ["env", 'env = { PATH = "/usr/bin:/bin" }']], true],
])
  row({
    name: `codex.${form}`,
    agent: "codex",
    runListed: true,
    env: (c) => (onRunPath ? { PATH: `${path.dirname(c.ours)}:${searchPath}` } : {}),
    setup: (c) => lines(c).forEach(([key, line]) => codexBlockSet(c, key, line)),
  });
row({
  name: "codex.bare.env_table_after_the_block",
  agent: "codex",
  runListed: true,
  setup(c) {
    codexBlockSet(c, "command", 'command = "ks"');
    fs.appendFileSync(path.join(c.home, ".codex/config.toml"), `\n[mcp_servers.kestrova.env]\nPATH = ${tomlText(installPath(c))}\n`);
  },
});
row({
  name: "claude.relative.from_the_working_folder",
  agent: "claude",
  setup: (c) => claudeEntry(c, "command", "../home/.kestrova/mcp/ks"),
});
row({
  name: "claude.relative.run_in_the_home",
  agent: "claude",
  cwd: (c) => c.home,
  setup: (c) => claudeEntry(c, "command", "./.kestrova/mcp/ks"),
});
row({
  name: "claude.relative.cwd_not_taken",
  agent: "claude",
  setup(c) {
    claudeEntry(c, "command", "./ks");
    claudeEntry(c, "cwd", path.dirname(c.ours));
  },
});
row({
  name: "claude.bare.env_PATH",
  agent: "claude",
  setup(c) {
    claudeEntry(c, "command", "ks");
    claudeEntry(c, "env", { PATH: installPath(c) });
  },
});

// Near variants: a cwd OpenCode replaces {env:} in, a relative cwd, a path
// without ./, a PATH whose ~ nobody replaces.
row({
  name: "opencode.relative.cwd_env_HOME",
  agent: "opencode",
  setup(c) {
    opencodeEntry(c, "command", ["./.kestrova/mcp/ks", "mcp"]);
    opencodeEntry(c, "cwd", "{env:HOME}");
  },
});
row({
  name: "codex.relative.relative_cwd",
  agent: "codex",
  runListed: true,
  setup(c) {
    codexBlockSet(c, "command", 'command = ".kestrova/mcp/ks"');
    codexBlockSet(c, "cwd", 'cwd = "../home"');
  },
});
row({
  name: "claude.relative.without_dot_run_in_the_home",
  agent: "claude",
  cwd: (c) => c.home,
  setup: (c) => claudeEntry(c, "command", ".kestrova/mcp/ks"),
});
for (const agent of ["claude", "opencode"])
  row({
    name: `${agent}.bare.PATH_with_a_tilde`,
    agent,
    setup(c) {
      const pathVar = { PATH: "~/.kestrova/mcp:/usr/bin:/bin" };
      if (agent === "claude") {
        claudeEntry(c, "command", "ks");
        claudeEntry(c, "env", pathVar);
      } else {
        opencodeEntry(c, "command", ["ks", "mcp"]);
        opencodeEntry(c, "environment", pathVar);
      }
    },
  });

// A shell given a script file (its operand, or the #! line of the file the
// entry starts): the file's words count as a script's do.
const startScript = (c) => path.join(c.home, "start.sh");
for (const [form, command, args, text] of [
  ["sh", "sh", ["{f}"], "cd ~/.kestrova/mcp && exec ./ks mcp\n"],
  ["bash_options", "bash", ["--login", "-e", "-o", "pipefail", "{f}"], 'exec "$HOME/.kestrova/mcp/ks" mcp\n'],
  ["dash_operands", "dash", ["{f}", "x", "y"], 'exec "$HOME/.kestrova/mcp/ks" mcp\n'],
  ["env_sh", "/usr/bin/env", ["sh", "{f}"], "cd ~/.kestrova/mcp && exec ./ks mcp\n"],
  ["env_S", "/usr/bin/env", ["-S", "bash -e", "{f}"], "cd ~/.kestrova && exec mcp/ks mcp\n"],
  ["hash_bang_sh", "{f}", [], "#!/bin/sh\ncd ~/.kestrova/mcp && exec ./ks mcp\n"],
  ["hash_bang_env_bash", "{f}", ["mcp"], '#!/usr/bin/env bash\ncd $HOME/.kestrova/mcp; exec ./ks "$@"\n'],
])
  uninstallRows(`script_file_${form}`, (c, mineIn) => {
    write(startScript(c), text);
    fs.chmodSync(startScript(c), 0o755);
    const placed = (w) => w.replace("{f}", startScript(c));
    mineIn(c, { command: placed(command), args: args.map(placed) });
  });
// A script the script runs in turn (sourced, given to a shell, or started
// by its path), one level down.
for (const [form, script, text] of [
  ["sources", "source ~/start.sh", "cd ~/.kestrova/mcp && exec ./ks mcp\n"],
  ["gives_sh", 'exec sh "$HOME/start.sh"', 'exec "$HOME/.kestrova/mcp/ks" mcp\n'],
  ["starts_by_its_path", "exec ~/start.sh mcp", '#!/bin/sh\ncd ~/.kestrova/mcp && exec ./ks "$@"\n'],
])
  uninstallRows(`script_run_by_the_script_${form}`, (c, mineIn) => {
    write(startScript(c), text);
    fs.chmodSync(startScript(c), 0o755);
    mineIn(c, { command: "bash", args: ["-c", script] });
  });
// A relative script file, read from the folder the server starts in.
row({
  name: "opencode.uninstall.script_file_relative_to_cwd",
  agent: "opencode",
  register: false,
  uninstall: true,
  setup(c) {
    installedOurs(c);
    write(startScript(c), "cd ~/.kestrova/mcp && exec ./ks mcp\n");
    write(opencodeFile(c), json({ mcp: { mine: { type: "local", command: ["sh", "start.sh"], cwd: c.home } } }));
  },
});
row({
  name: "claude.uninstall.script_file_relative_to_the_working_folder",
  agent: "claude",
  register: false,
  uninstall: true,
  setup(c) {
    write(startScript(c), "cd ~/.kestrova/mcp && exec ./ks mcp\n");
    mineInClaude(c, { command: "sh", args: ["../home/start.sh"] });
  },
});

// ---- end of shell script rows

// ---- rows: the files the agents read, as the inventory lists them
// One row at least for every file, variable and key of docs/mcp.md's
// inventory that status judges, each in the place and order the agent
// reads it.

const gitInit = (dir) => {
  if (spawnSync("git", ["init", "-q", dir]).status !== 0) throw new Error(`git init ${dir} failed`);
};
const sub = (c) => path.join(c.work, "sub");
const withSub = (setup) => (c) => {
  fs.mkdirSync(sub(c), { recursive: true });
  setup(c);
};

// Codex: the user file's own switch, a trusted project's file at the top
// of the work tree read from a subfolder, and the administrator's list of
// the servers Codex may start.
row({ name: "codex.inventory.user_file_enabled_false", agent: "codex", setup: (c) => codexBlockSet(c, "enabled", "enabled = false") });
row({
  name: "codex.inventory.trusted_work_tree_top_from_subfolder",
  agent: "codex",
  cwd: sub,
  setup: withSub((c) => {
    gitInit(c.work);
    codexTrust(c);
    write(path.join(c.work, ".codex/config.toml"), codexOther);
  }),
});
for (const [form, text] of [
  ["lists_another", (c) => '[mcp_servers.other]\nidentity = { command = "/bin/true" }\n'],
  ["lists_ours", (c) => `[mcp_servers.kestrova]\nidentity = { command = ${JSON.stringify(c.ours)} }\n`],
  ["lists_ours_with_another_command", (c) => '[mcp_servers.kestrova]\nidentity = { command = "/bin/true" }\n'],
])
  row({
    name: `codex.inventory.etc_requirements.${form}`,
    agent: "codex",
    machine: true,
    setup: (c) => write(path.join(c.etc, "codex/requirements.toml"), text(c)),
  });

// Claude Code: the folder's local scope over the user scope, the project
// switching ours off, the nearest .mcp.json above the working folder and
// one the settings skip, the older file name, the administrator's servers,
// and a deny list in the project's and the configuration folder's
// settings.
const claudeProject = (c, change) => editJson(path.join(c.home, ".claude.json"), (j) => change(j.projects[c.work]));
const otherServer = { command: "/bin/true", args: ["other"] };
row({
  name: "claude.inventory.local_scope_another_kestrova",
  agent: "claude",
  setup: (c) => claudeProject(c, (p) => (p.mcpServers = { kestrova: otherServer })),
});
row({
  name: "claude.inventory.project_switches_ours_off",
  agent: "claude",
  setup: (c) => claudeProject(c, (p) => (p.disabledMcpServers = ["kestrova"])),
});
row({
  name: "claude.inventory.mcp_json_above_working_folder",
  agent: "claude",
  cwd: sub,
  setup: withSub((c) => {
    gitInit(c.work);
    write(path.join(c.work, ".mcp.json"), json({ mcpServers: { kestrova: otherServer } }));
    write(path.join(c.home, ".claude/settings.json"), json({ enableAllProjectMcpServers: true }));
  }),
});
for (const [form, file] of [
  ["user_settings", (c) => path.join(c.home, ".claude/settings.json")],
  ["local_settings", (c) => path.join(c.work, ".claude/settings.local.json")],
])
  row({
    name: `claude.inventory.mcp_json_skipped_by_${form}`,
    agent: "claude",
    setup(c) {
      write(path.join(c.work, ".mcp.json"), json({ mcpServers: { kestrova: otherServer } }));
      write(file(c), json({ enableAllProjectMcpServers: true, disabledMcpjsonServers: ["kestrova"] }));
    },
  });
row({
  name: "claude.inventory.older_config_json_without_ours",
  agent: "claude",
  setup(c) {
    const file = path.join(c.home, ".claude/.config.json");
    write(file, "{}\n");
    claudeTrust(file, c.work);
  },
});
for (const [form, servers] of [
  ["names_another", () => ({ other: otherServer })],
  ["names_ours", (c) => ({ kestrova: { command: c.ours, args: ["mcp"] } })],
])
  row({
    name: `claude.inventory.etc_managed_mcp_json.${form}`,
    agent: "claude",
    machine: true,
    setup: (c) => write(path.join(c.etc, "claude-code/managed-mcp.json"), json({ mcpServers: servers(c) })),
  });
for (const [form, file, env] of [
  ["project_settings", (c) => path.join(c.work, ".claude/settings.json"), () => ({})],
  ["local_settings", (c) => path.join(c.work, ".claude/settings.local.json"), () => ({})],
  [
    "CLAUDE_CONFIG_DIR_settings",
    (c) => path.join(c.home, "claude-elsewhere/settings.json"),
    (c) => ({ CLAUDE_CONFIG_DIR: path.join(c.home, "claude-elsewhere") }),
  ],
])
  row({
    name: `claude.inventory.deny_in_${form}`,
    agent: "claude",
    env,
    setup(c) {
      if (form.startsWith("CLAUDE_CONFIG_DIR")) {
        const registered = path.join(c.home, "claude-elsewhere/.claude.json");
        write(registered, fs.readFileSync(path.join(c.home, ".claude.json"), "utf8"));
      }
      write(file(c), json({ deniedMcpServers: [{ serverName: "kestrova" }] }));
    },
  });

// OpenCode: every file and folder of its order, from the global folder's
// config.json (below ours) to the managed folder (over every other).
const opencodeOtherFile = json({ mcp: { kestrova: opencodeOther } });
for (const [form, file, env, cwd] of [
  ["global_config_json_below_ours", (c) => path.join(c.home, ".config/opencode/config.json")],
  ["project_dot_opencode", (c) => path.join(c.work, ".opencode/opencode.json")],
  ["project_dot_opencode_jsonc", (c) => path.join(c.work, ".opencode/opencode.jsonc")],
  ["home_dot_opencode", (c) => path.join(c.home, ".opencode/opencode.json")],
  [
    "OPENCODE_CONFIG_DIR",
    (c) => path.join(c.home, "opencode-dir/opencode.json"),
    (c) => ({ OPENCODE_CONFIG_DIR: path.join(c.home, "opencode-dir") }),
  ],
  ["work_tree_top_from_subfolder", (c) => (gitInit(c.work), path.join(c.work, "opencode.json")), undefined, sub],
  ["folder_above_outside_a_work_tree", (c) => path.join(c.work, "opencode.jsonc"), undefined, sub],
])
  row({
    name: `opencode.inventory.${form}`,
    agent: "opencode",
    ...(env ? { env } : {}),
    ...(cwd ? { cwd } : {}),
    setup: withSub((c) => write(file(c), opencodeOtherFile)),
  });
for (const value of ["1", "TRUE", "yes"])
  row({
    name: `opencode.inventory.OPENCODE_DISABLE_PROJECT_CONFIG_${value}`,
    agent: "opencode",
    env: () => ({ OPENCODE_DISABLE_PROJECT_CONFIG: value }),
    setup(c) {
      write(path.join(c.work, "opencode.json"), opencodeOtherFile);
      write(path.join(c.work, ".opencode/opencode.json"), opencodeOtherFile);
    },
  });
// A server's switch, in the file ks writes and in a project's file over it.
row({ name: "opencode.inventory.enabled_false", agent: "opencode", setup: (c) => opencodeEntry(c, "enabled", false) });
row({
  name: "opencode.inventory.project_switches_ours_off",
  agent: "opencode",
  setup: (c) => write(path.join(c.work, "opencode.json"), json({ mcp: { kestrova: { enabled: false } } })),
});
// The managed folder a variable names in place of /etc/opencode.
row({
  name: "opencode.inventory.OPENCODE_TEST_MANAGED_CONFIG_DIR",
  agent: "opencode",
  env: (c) => ({ OPENCODE_TEST_MANAGED_CONFIG_DIR: path.join(c.home, "managed") }),
  setup: (c) => write(path.join(c.home, "managed/opencode.json"), opencodeOtherFile),
});
row({
  name: "opencode.inventory.etc_opencode_jsonc",
  agent: "opencode",
  machine: true,
  setup: (c) => write(path.join(c.etc, "opencode/opencode.jsonc"), `// the administrator's\n${opencodeOtherFile}`),
});

// Claude Code's switches: safe mode starts no server, in its list as in a
// session; the bare mode none in a session (its list still starts ours), so
// those rows judge by a session (`session`). Each is read from the run's
// variable, and over it from the env of the user's settings and then the
// managed settings; a project's settings do not count.
const claudeSwitch = (variable, value) => json({ env: { [variable]: value } });
row({ name: "claude.inventory.session_starts_ours", agent: "claude", session: true, setup() {} });
for (const [form, value, session] of [
  ["1", "1"],
  ["true", "true"],
  ["YES", "YES"],
  ["On", "On"],
  ["spaces_around_1", " 1\t"],
  ["0", "0"],
  ["false", "false"],
  ["no", "no"],
  ["1_session", "1", true],
])
  row({
    name: `claude.inventory.CLAUDE_CODE_SAFE_MODE_${form}`,
    agent: "claude",
    ...(session ? { session } : {}),
    env: () => ({ CLAUDE_CODE_SAFE_MODE: value }),
    setup() {},
  });
for (const [form, value] of [
  ["1", "1"],
  ["TRUE", "TRUE"],
  ["yes", "yes"],
  ["on", "on"],
  ["0", "0"],
  ["false", "false"],
])
  row({
    name: `claude.inventory.CLAUDE_CODE_SIMPLE_${form}`,
    agent: "claude",
    session: true,
    env: () => ({ CLAUDE_CODE_SIMPLE: value }),
    setup() {},
  });
for (const [form, variable, files, value, session] of [
  ["safe_mode_in_user_settings", "CLAUDE_CODE_SAFE_MODE", { user: "1" }],
  ["safe_mode_true_in_user_settings", "CLAUDE_CODE_SAFE_MODE", { user: true }],
  ["user_settings_over_the_variable", "CLAUDE_CODE_SAFE_MODE", { user: "0" }, "1"],
  ["null_in_user_settings_over_the_variable", "CLAUDE_CODE_SAFE_MODE", { user: null }, "1"],
  ["not_in_project_settings", "CLAUDE_CODE_SAFE_MODE", { project: "1" }],
  ["bare_mode_in_user_settings", "CLAUDE_CODE_SIMPLE", { user: "1" }, undefined, true],
  ["bare_mode_not_in_local_settings", "CLAUDE_CODE_SIMPLE", { local: "1" }, undefined, true],
  ["managed_settings_over_user_settings", "CLAUDE_CODE_SIMPLE", { user: "0", managed: "1" }, undefined, true],
])
  row({
    name: `claude.inventory.switch.${form}`,
    agent: "claude",
    machine: "managed" in files,
    ...(session ? { session } : {}),
    env: () => (value === undefined ? {} : { [variable]: value }),
    setup(c) {
      const at = {
        user: path.join(c.home, ".claude/settings.json"),
        project: path.join(c.work, ".claude/settings.json"),
        local: path.join(c.work, ".claude/settings.local.json"),
        managed: c.etc && path.join(c.etc, "claude-code/managed-settings.json"),
      };
      for (const [where, v] of Object.entries(files)) write(at[where], claudeSwitch(variable, v));
    },
  });

// OpenCode takes the home OPENCODE_TEST_HOME names (set, even empty; a
// relative one from the working folder) for its ~/.opencode folder, in
// place of the real home's: only that folder, not its global one.
for (const [form, value, file, more] of [
  ["dot_opencode", (c) => path.join(c.home, "th"), (c) => path.join(c.home, "th/.opencode/opencode.json")],
  ["jsonc", (c) => path.join(c.home, "th"), (c) => path.join(c.home, "th/.opencode/opencode.jsonc")],
  ["leaves_out_the_home_dot_opencode", (c) => path.join(c.home, "th"), (c) => path.join(c.home, ".opencode/opencode.json")],
  ["relative", () => "rel", (c) => path.join(c.work, "rel/.opencode/opencode.json")],
  ["empty_reads_the_working_folder", () => "", (c) => path.join(c.work, ".opencode/opencode.json"), { OPENCODE_DISABLE_PROJECT_CONFIG: "1" }],
  ["not_its_global_folder", (c) => path.join(c.home, "th"), (c) => path.join(c.home, "th/.config/opencode/opencode.json")],
])
  row({
    name: `opencode.inventory.OPENCODE_TEST_HOME_${form}`,
    agent: "opencode",
    env: (c) => ({ OPENCODE_TEST_HOME: value(c), ...more }),
    setup(c) {
      fs.mkdirSync(path.join(c.home, "th"), { recursive: true });
      write(file(c), opencodeOtherFile);
    },
  });

// Codex: the top of a project, from which it reads each folder's
// .codex/config.toml down to the working folder, is the nearest folder
// holding a name project_root_markers lists (".git" where no layer sets
// it); a list that is not one of texts makes it refuse to run.
const codexTopLines = (file, text) => write(file, text + (fs.existsSync(file) ? fs.readFileSync(file, "utf8") : ""));
const codexUserFile = (c) => path.join(c.home, ".codex/config.toml");
const gitInit0 = (c) => gitInit(c.work);
const hgFolder = (c) => fs.mkdirSync(path.join(c.work, ".hg"));
const etcCodex = (name) => (c) => path.join(c.etc, "codex", name);
for (const [form, markers, lay, file = codexUserFile, machine = false] of [
  ["empty_in_a_work_tree", "[]", gitInit0],
  ["empty_the_working_folders_own_file", "[]", (c) => (gitInit(c.work), write(path.join(sub(c), ".codex/config.toml"), codexOther))],
  ["a_folder_without_git", '[".hg"]', hgFolder],
  ["a_file_without_git", '[".hg"]', (c) => write(path.join(c.work, ".hg"), "x\n")],
  ["another_name_in_a_work_tree", '[".hg"]', gitInit0],
  ["the_nearest_of_two", '[".hg", ".git"]', (c) => (hgFolder(c), gitInit(sub(c)))],
  ["etc_config", '[".hg"]', hgFolder, etcCodex("config.toml"), true],
  [
    "etc_managed_config_over_the_user_file",
    '[".hg"]',
    (c) => (hgFolder(c), codexTopLines(codexUserFile(c), "project_root_markers = []\n")),
    etcCodex("managed_config.toml"),
    true,
  ],
])
  row({
    name: `codex.inventory.project_root_markers.${form}`,
    agent: "codex",
    machine,
    cwd: sub,
    setup: withSub((c) => {
      lay(c);
      codexTrust(c);
      write(path.join(c.work, ".codex/config.toml"), codexOther);
      codexTopLines(file(c), `project_root_markers = ${markers}\n`);
    }),
  });
for (const [form, value, file] of [
  ["a_text", '".hg"', codexUserFile],
  ["a_number_in_the_list", '[".hg", 1]', codexUserFile],
  ["a_trusted_projects", '".hg"', (c) => path.join(c.work, ".codex/config.toml")],
])
  row({
    name: `codex.inventory.project_root_markers.refused.${form}`,
    agent: "codex",
    again: true,
    setup(c) {
      codexTrust(c);
      codexTopLines(file(c), `project_root_markers = ${value}\n`);
    },
  });

// Codex's legacy profile selector, which it refuses to run with, in the
// file CODEX_HOME names too (and not in the ~/.codex file it then leaves
// unread); a register over it reports what status says.
const codexElsewhere = (c) => ({ CODEX_HOME: path.join(c.home, "codex-elsewhere") });
const codexElsewhereFile = (c) => path.join(c.home, "codex-elsewhere/config.toml");
for (const [form, file, env, again] of [
  ["registered_again_over_the_user_file", codexUserFile, () => ({}), true],
  ["CODEX_HOME", codexElsewhereFile, codexElsewhere],
  ["home_file_CODEX_HOME_leaves_unread", codexUserFile, codexElsewhere],
])
  row({
    name: `codex.inventory.legacy_profile.${form}`,
    agent: "codex",
    again: !!again,
    env,
    setup(c) {
      // The file CODEX_HOME names holds ours as ks's file does.
      write(codexElsewhereFile(c), fs.readFileSync(codexUserFile(c), "utf8"));
      codexTopLines(file(c), 'profile = "work"\n');
    },
  });

// Codex's plugins: each server in the .mcp.json of a plugin in its cache
// (or in its manifest, or in the file the manifest names) is started by its
// own name; an uninstall must keep the program one starts. No register: the
// agent's verdict is whether it lists an entry of any name whose command is
// ours.
const codexPluginRow = (
  form,
  servers,
  { manifest = {}, file = ".mcp.json", folder = ".codex", env = () => ({}), manifestFolder = ".codex-plugin" } = {},
) =>
  row({
    name: `codex.inventory.plugin.${form}`,
    agent: "codex",
    register: false,
    uninstall: true,
    env,
    setup(c) {
      write(path.join(path.dirname(c.ours), "manifest.json"), json({ server_name: "kestrova" }));
      const codexFolder = path.join(c.home, folder);
      write(path.join(codexFolder, "config.toml"), '[plugins."plug@local"]\nenabled = true\n');
      const version = path.join(codexFolder, "plugins/cache/local/plug/1.0.0");
      write(path.join(version, manifestFolder, "plugin.json"), json({ name: "plug", version: "1.0.0", ...manifest }));
      if (servers) write(path.join(version, file), json(servers(c)));
    },
  });
const plugServer = (c) => ({ plugsrv: { command: c.ours, args: ["mcp"] } });
codexPluginRow("mcp_json", (c) => ({ mcpServers: plugServer(c) }));
codexPluginRow("bare_table", plugServer);
codexPluginRow("another_program", () => ({ mcpServers: { plugsrv: { command: "/bin/true", args: ["mcp"] } } }));
codexPluginRow("file_the_manifest_names", (c) => ({ mcpServers: plugServer(c) }), {
  manifest: { mcpServers: "./servers.json" },
  file: "servers.json",
});
row({
  name: "codex.inventory.plugin.manifest_servers",
  agent: "codex",
  register: false,
  uninstall: true,
  setup(c) {
    write(path.join(path.dirname(c.ours), "manifest.json"), json({ server_name: "kestrova" }));
    write(path.join(c.home, ".codex/config.toml"), '[plugins."plug@local"]\nenabled = true\n');
    write(
      path.join(c.home, ".codex/plugins/cache/local/plug/1.0.0/.codex-plugin/plugin.json"),
      json({ name: "plug", version: "1.0.0", mcpServers: plugServer(c) }),
    );
  },
});
codexPluginRow("CODEX_HOME", (c) => ({ mcpServers: plugServer(c) }), {
  folder: "codex-elsewhere",
  env: (c) => ({ CODEX_HOME: path.join(c.home, "codex-elsewhere") }),
});
codexPluginRow("claude_plugin_manifest", (c) => ({ mcpServers: plugServer(c) }), { manifestFolder: ".claude-plugin" });
// A plugin's server of our name counts only where no layer sets
// mcp_servers.kestrova: below the table ks registers, status is untouched.
row({
  name: "codex.inventory.plugin.kestrova_below_ours",
  agent: "codex",
  setup(c) {
    fs.appendFileSync(codexUserFile(c), '\n[plugins."plug@local"]\nenabled = true\n');
    const version = path.join(c.home, ".codex/plugins/cache/local/plug/1.0.0");
    write(path.join(version, ".codex-plugin/plugin.json"), json({ name: "plug", version: "1.0.0" }));
    write(path.join(version, ".mcp.json"), json({ mcpServers: { kestrova: { command: "/bin/true", args: ["other"] } } }));
  },
});

// ---- end of inventory rows

// ---- running ----

function run(argv, { cwd, env, etc }) {
  let wrapped = argv;
  if (etc) wrapped = ["unshare", ...(ownNetwork ? ["-n"] : []), "-m", "sh", "-c", 'mount --bind "$0" /etc && exec "$@"', etc, ...argv];
  else if (ownNetwork) wrapped = ["unshare", "-n", ...argv];
  return new Promise((resolve) => {
    // The limit only keeps a hung agent from holding the suite; no verdict
    // depends on time.
    const child = spawn(wrapped[0], wrapped.slice(1), { cwd, env, stdio: ["ignore", "pipe", "pipe"], timeout: 120000 });
    // Only the head of what a program prints is read: its verdict is there.
    const cap = 1 << 20;
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => out.length < cap && (out += d));
    child.stderr.on("data", (d) => err.length < cap && (err += d));
    child.on("error", (e) => resolve({ code: -1, out, err: err + e.message }));
    child.on("close", (code, signal) => resolve({ code: code ?? `signal ${signal}`, out, err }));
  });
}

const readers = {
  codex: ["codex", "mcp", "list", "--json"],
  claude: ["claude", "mcp", "list"],
  opencode: ["opencode", "mcp", "list"],
};

const plain = (text) => text.replace(/\x1b\[[0-9;]*[A-Za-z]/g, "").replace(/\[[0-9;]+m/g, "");
const firstLines = (text, n = 2) =>
  plain(text)
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l && !l.startsWith("WARNING: proceeding"))
    .slice(0, n)
    .join(" / ");

function starts(c) {
  let log = "";
  try {
    log = fs.readFileSync(c.log, "utf8");
  } catch {}
  return log.split("\n").filter((l) => l === "mcp").length;
}

// What the agent does with our entry, from what it prints and what it started.
function agentVerdict(agent, r, c, uninstall = false) {
  const text = plain(r.out + "\n" + r.err);
  if (agent === "codex") {
    if (r.code !== 0) {
      // A profile name Codex refuses: it starts nothing of that profile.
      if (uninstall && /invalid value '[^']*' for '--profile/.test(text))
        return { v: "not_registered", why: `refuses the profile name: ${firstLines(text, 1)}` };
      if (/failed to load (bootstrap )?configuration|Error loading config\.toml|failed to resolve CODEX_HOME/i.test(text)) {
        const cause = text.match(/Caused by:\s*\n\s*(.*)(?:\n\s*(in `[^`]*`))?/);
        return { v: "error", why: `refuses its configuration${cause ? ": " + [cause[1], cause[2]].filter(Boolean).join(" ") : ""}` };
      }
      return { v: "failed", why: `exit ${r.code}: ${firstLines(text)}` };
    }
    let servers;
    try {
      servers = JSON.parse(r.out);
    } catch {
      return { v: "failed", why: `no JSON list: ${firstLines(text)}` };
    }
    // For an uninstall row an entry of any name counts that starts our
    // program, switched on or not.
    if (uninstall) {
      const any = servers.find((s) => (s.transport ?? {}).command === c.ours);
      return any
        ? { v: "registered", why: `lists ${any.name} starting ours${any.enabled ? "" : " (switched off)"}` }
        : { v: "not_registered", why: `lists nothing starting ours (${servers.map((s) => s.name).join(", ") || "none"})` };
    }
    const ours = servers.find((s) => s.name === "kestrova");
    if (!ours) return { v: "not_registered", why: "lists no kestrova" };
    const t = ours.transport ?? {};
    const what = `${t.type} ${t.command ?? t.url} ${JSON.stringify(t.args ?? [])}`;
    if (!ours.enabled) return { v: "not_registered", why: `lists kestrova switched off (${what})` };
    if (t.type !== "stdio" || t.command !== c.ours || JSON.stringify(t.args) !== '["mcp"]')
      return { v: "not_registered", why: `lists kestrova as ${what}` };
    return { v: "registered", why: "lists kestrova starting ours" };
  }
  if (agent === "opencode" && /Configuration is invalid/.test(text))
    return { v: "error", why: `refuses its configuration: ${firstLines(text, 3)}` };
  if (r.code !== 0) return { v: agent === "claude" ? "error" : "failed", why: `exit ${r.code}: ${firstLines(text)}` };
  const n = starts(c);
  if (n > 0) return { v: "registered", why: `started ours ${n} time(s)` };
  if (/Not checked \(folder not trusted/.test(text)) return { v: "failed", why: "did not check the folder's servers (not trusted)" };
  const skipped = text.match(/invalid MCP server config for "kestrova": ([^\n]*)/);
  if (skipped) return { v: "not_registered", why: `skips kestrova: ${skipped[1].trim()}` };
  const listed = text.match(/^.*\bkestrova\b.*$/m);
  return { v: "not_registered", why: listed ? `started none of ours; lists "${listed[0].trim()}"` : "lists no kestrova" };
}

// Codex only lists its servers: where a row asks, each listed command line
// of ours (for an uninstall row, of any name) is run as Codex starts it: in
// its cwd (a relative one read from the folder Codex runs in, as Codex was
// seen to), with its env over the run's (a bare name looked up on that
// PATH, a relative one read from that folder); the stand-in's log tells
// whether it started ours.
async function codexStarts(listed, c, opts, anyName) {
  let servers;
  try {
    servers = JSON.parse(listed.out);
  } catch {
    return null;
  }
  const run1 = servers.filter((s) => (anyName || s.name === "kestrova") && s.enabled && s.transport?.type === "stdio");
  for (const s of run1) {
    const t = s.transport;
    await run([t.command, ...(t.args ?? [])], { cwd: path.resolve(opts.cwd, t.cwd ?? "."), env: { ...opts.env, ...(t.env ?? {}) } });
  }
  const n = starts(c);
  if (n > 0) return { v: "registered", why: `its listed command line started ours ${n} time(s)` };
  return { v: "not_registered", why: `its listed command lines started none of ours (${run1.map((s) => s.name).join(", ") || "none listed"})` };
}

// What a Claude Code session started: it ends without a login whatever it
// started, so only a session that came to its result tells.
const claudeSession = ["claude", "-p", "hi", "--output-format", "json"];
function sessionVerdict(r, c) {
  let result;
  try {
    result = JSON.parse(r.out);
  } catch {}
  if (result?.type !== "result") return { v: "failed", why: `no session result: exit ${r.code}: ${firstLines(r.out + r.err)}` };
  const n = starts(c);
  const ended = `the session ended: ${result.result}`;
  return n > 0 ? { v: "registered", why: `started ours ${n} time(s); ${ended}` } : { v: "not_registered", why: `started none of ours; ${ended}` };
}

// From the JSON report of status (its registrations) or register (agents).
function ksVerdict(agent, r, member = "registrations") {
  if (r.code !== 0) return { v: "failed", why: `exit ${r.code}: ${firstLines(r.err)}` };
  try {
    const reg = JSON.parse(r.out)[member][agent];
    return { v: reg.status, why: reg.message ?? "" };
  } catch {
    return { v: "failed", why: `no report: ${firstLines(r.out + r.err)}` };
  }
}

async function check(r, index) {
  if (r.machine && !machineFiles) return { ...r, skipped: "unshare -m is not permitted here" };
  const dir = path.join(root, String(index));
  const c = { home: path.join(dir, "home"), work: path.join(dir, "work"), etc: r.machine ? path.join(dir, "etc") : null };
  c.ours = path.join(c.home, ".kestrova/mcp/ks");
  c.log = path.join(c.home, "standin.log");
  fs.mkdirSync(c.work, { recursive: true });
  fs.mkdirSync(path.dirname(c.ours), { recursive: true, mode: 0o700 });
  fs.chmodSync(path.join(c.home, ".kestrova"), 0o700);
  fs.writeFileSync(c.ours, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${c.log}'\nexit 0\n`, { mode: 0o755 });
  if (c.etc && spawnSync("cp", ["-a", "/etc", c.etc]).status !== 0)
    return { ...r, skipped: "/etc could not be copied" };
  const env = {
    HOME: c.home,
    PATH: searchPath,
    LANG: "C.UTF-8",
    TERM: "dumb",
    NO_COLOR: "1",
    TMPDIR: dir,
    ...Object.fromEntries(["HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "https_proxy", "http_proxy", "all_proxy"].map((k) => [k, closed])),
    DISABLE_AUTOUPDATER: "1",
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
    OPENCODE_DISABLE_AUTOUPDATE: "1",
  };
  if (r.register) {
    const reg = await run([ks, "mcp", "register", "--agent", r.agent], { cwd: c.work, env });
    if (reg.code !== 0) return { ...r, agentV: { v: "failed", why: "" }, ksV: { v: "failed", why: `register: ${firstLines(reg.err)}` } };
    if (r.agent === "claude") claudeTrust(path.join(c.home, ".claude.json"), c.work);
  }
  r.setup(c);
  const rowEnv = { ...env, ...r.env(c) };
  const opts = { cwd: r.cwd ? r.cwd(c) : c.work, env: rowEnv, etc: c.etc };
  const againV = r.again ? ksVerdict(r.agent, await run([ks, "mcp", "register", "--agent", r.agent], opts), "agents") : null;
  const agentRun = await run(r.session ? claudeSession : r.reader ? r.reader(c) : readers[r.agent], opts);
  let agentV = r.session ? sessionVerdict(agentRun, c) : agentVerdict(r.agent, agentRun, c, r.uninstall);
  if (r.agent === "codex" && r.runListed && agentV.v !== "error" && agentV.v !== "failed")
    agentV = (await codexStarts(agentRun, c, opts, r.uninstall)) ?? agentV;
  if (r.uninstall) {
    // The agent's verdict becomes what uninstall must do with the program.
    const kept = agentV.v === "registered" ? "kept" : agentV.v === "not_registered" ? "deleted" : agentV.v;
    const un = await run([ks, "mcp", "uninstall", "--agent", "all"], opts);
    const there = fs.existsSync(c.ours);
    const ksV = un.code !== 0 ? { v: "failed", why: `exit ${un.code}: ${firstLines(un.err)}` } : { v: there ? "kept" : "deleted", why: firstLines(un.err) };
    return { ...r, agentV: { v: kept, why: agentV.why }, ksV, againV };
  }
  const ksRun = await run([ks, "mcp", "status", "--agent", r.agent], opts);
  return { ...r, agentV, ksV: ksVerdict(r.agent, ksRun), againV };
}

// Two rows at a time: an OpenCode start alone keeps more than one core busy.
const jobs = 2;
const results = new Array(rows.length);
let next = 0;
await Promise.all(
  Array.from({ length: jobs }, async () => {
    while (next < rows.length) {
      const i = next++;
      results[i] = await check(rows[i], i).catch((e) => ({
        ...rows[i],
        agentV: { v: "failed", why: `the row could not be set up: ${e.message}` },
        ksV: { v: "failed", why: "" },
      }));
    }
  }),
);

const disagree = [];
console.log(`agents check: ${rows.length} rows${ownNetwork ? ", each in a network namespace of its own" : ""}`);
for (const res of results) {
  if (res.skipped) {
    console.log(`SKIP     ${res.name}: ${res.skipped}`);
    continue;
  }
  const ksSays = (v) => `${v.v}${v.why ? ` (${v.why})` : ""}`;
  const same = res.agentV.v === res.ksV.v && res.agentV.v !== "failed" && (!res.againV || res.againV.v === res.agentV.v);
  if (!same) disagree.push(res);
  console.log(`${same ? "agree   " : "DISAGREE"} ${res.name}`);
  console.log(`           ${res.agent}: ${res.agentV.v} (${res.agentV.why})`);
  if (res.againV) console.log(`           ks mcp register again: ${ksSays(res.againV)}`);
  console.log(`           ks: ${ksSays(res.ksV)}`);
}
fs.rmSync(root, { recursive: true, force: true });
if (disagree.length) {
  const skipped = results.filter((res) => res.skipped).length;
  console.log(`\n${disagree.length} of ${rows.length - skipped} rows run disagree${skipped ? ` (${skipped} skipped)` : ""}:`);
  for (const res of disagree)
    console.log(`  ${res.name}: ${res.agent} ${res.agentV.v}, ks ${res.ksV.v}${res.againV ? ` (register ${res.againV.v})` : ""}`);
  process.exit(1);
}
console.log("\nevery row agrees");
