"""Reading the command table in data/commands/, which both the usage table and
the lifecycle inventory are generated from (columns: data/README.md).

commands.tsv has one line per command path: its usage row and its inventory
row side by side, either of them absent. The order of the lines is the order
of both tables. A line's kind says what the inventory makes of its path:

  * an inventory kind ("read", "write", ...): the path has its inventory row,
    named "ks " and the path;
  * empty: the path has no row of its own (its verbs may have theirs:
    "instance data", "run list");
  * "-": the inventory leaves the path out, and every path under it.

Both generators load the table through load(), so they refuse the same
faults and neither emits anything while one is left.
"""

from tsvdata import DataError, read_table

COLUMNS = ["path", "usage", "kind", "method", "backend_path", "command", "requires", "description"]
INVENTORY_FIELDS = ["method", "backend_path", "command", "requires", "description"]
LEFT_OUT = "-"
# In the command column: the row's command is the usage row of its path.
FROM_USAGE = "usage"


class Line:
    """One line of commands.tsv."""

    def __init__(self, row):
        self.row = row
        for c in COLUMNS:
            setattr(self, c, row[c])

    def fail(self, msg):
        self.row.fail(msg)

    @property
    def name(self):
        return "ks " + self.path

    @property
    def in_inventory(self):
        return self.kind not in ("", LEFT_OUT)


def _under(path, top):
    return path == top or path.startswith(top + " ")


def _check_line(line, seen):
    if "" in line.path.split(" ") or any(ch in line.path for ch in "\t\n\r"):
        line.fail("path %r is not words separated by single spaces" % line.path)
    if line.path in seen:
        line.fail("path %s is listed twice" % line.path)
    seen.add(line.path)
    if line.usage and not line.usage.startswith("ks " + line.path.split(" ")[0]):
        line.fail("usage row of %s does not start with its group: %s" % (line.path, line.usage))
    filled = [c for c in INVENTORY_FIELDS if getattr(line, c)]
    if not line.in_inventory:
        if filled:
            line.fail("%s has %s but no inventory kind" % (line.path, ", ".join(filled)))
        if line.kind == "" and not line.usage:
            line.fail("%s has neither a usage row nor an inventory kind (%s leaves it out)" % (line.path, LEFT_OUT))
        return
    if bool(line.method) != bool(line.backend_path):
        line.fail("%s has a method without a backend path or the reverse" % line.path)
    if line.requires not in ("", "--yes"):
        line.fail("requires of %s is --yes or empty" % line.path)
    if line.command == FROM_USAGE and not line.usage:
        line.fail("the command of %s is its usage row, but it has none" % line.path)
    if line.command not in ("", FROM_USAGE) and not line.command.startswith("ks "):
        line.fail("command of %s is neither %s nor a text starting with 'ks '" % (line.path, FROM_USAGE))


def _load_mcp():
    fields = {}
    for r in read_table("commands/mcp_management.tsv", ["field", "value"]):
        if r["field"] not in ("verbs", "middle", "tail") or r["field"] in fields:
            r.fail("unexpected field " + r["field"])
        fields[r["field"]] = r["value"]
    if len(fields) != 3:
        raise DataError("commands/mcp_management.tsv: needs the fields verbs, middle and tail")
    verbs = fields["verbs"].split()
    if not verbs:
        raise DataError("commands/mcp_management.tsv: no verbs")
    for verb in verbs:
        if verbs.count(verb) > 1:
            raise DataError("commands/mcp_management.tsv: verb %s is listed twice" % verb)
    return fields["middle"], fields["tail"], verbs


def _load_legacy():
    legacy = []
    for r in read_table("commands/legacy.tsv", ["path", "row"]):
        if any(r["path"] == p for p, _ in legacy):
            r.fail("duplicate legacy path " + r["path"])
        legacy.append((r["path"], r["row"]))
    if not legacy:
        raise DataError("commands/legacy.tsv: no rows")
    return legacy


def mcp_verb(line, verbs):
    """The MCP management verb whose row `line` holds, or None."""
    words = line.path.split(" ")
    return words[1] if len(words) == 2 and words[0] == "mcp" and words[1] in verbs else None


class Commands:
    def __init__(self, lines, legacy, mcp):
        self.lines = lines
        self.legacy = legacy
        self.mcp_middle, self.mcp_tail, self.mcp_verbs = mcp

    def usage_lines(self):
        return [l for l in self.lines if l.usage]

    def inventory_lines(self):
        return [l for l in self.lines if l.in_inventory]


def load():
    lines = [Line(r) for r in read_table("commands/commands.tsv", COLUMNS)]
    if not lines:
        raise DataError("commands/commands.tsv: no lines")
    seen, ended, group = set(), set(), None
    for line in lines:
        _check_line(line, seen)
        first = line.path.split(" ")[0]
        if first != group:
            if first in ended:
                line.fail("the lines of %s are not together" % first)
            ended.add(group)
            group = first
    left_out = [l.path for l in lines if l.kind == LEFT_OUT]
    for line in lines:
        if line.in_inventory:
            for top in left_out:
                if _under(line.path, top):
                    line.fail("%s has an inventory row, but the line of %s leaves it out" % (line.path, top))

    mcp = _load_mcp()
    middle, tail, verbs = mcp
    built = set()
    for line in lines:
        verb = mcp_verb(line, verbs)
        if verb is None:
            continue
        if line.usage != "ks mcp " + verb + middle + tail:
            line.fail("MCP row %s does not follow the pattern of commands/mcp_management.tsv" % line.path)
        built.add(verb)
    # Each verb of the pattern has its line, so the data names no verb that
    # the usage table would leave without a row.
    missing = ["mcp " + v for v in verbs if v not in built]
    if missing:
        raise DataError("commands/commands.tsv: no line for the MCP management path(s) %s" % ", ".join(missing))
    return Commands(lines, _load_legacy(), mcp)
