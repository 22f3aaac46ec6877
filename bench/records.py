"""Writes a JSON reply of about MB megabytes of workflow-like records.

    records.py PATH MB            {"data":{"updated_at":...,"branch_name":...,"items":[...]}}
    records.py PATH MB --flat     {"items":[...],"count":N}

The records hold escapes, markup characters, numbers, nulls and nesting, so
a reader pays for each kind of token; the details shape carries the two
fields the staleness check of `workflow inspect` reads.
"""
import sys

path, mb = sys.argv[1], int(sys.argv[2])
flat = "--flat" in sys.argv[3:]
target = mb * 1024 * 1024
with open(path, "w") as f:
    f.write('{"items":[' if flat else '{"data":{"updated_at":"2024-05-02T09:00:00Z","branch_name":"main","items":[')
    n, i = 0, 0
    while n < target:
        rec = ('{"id":"%08d-aaaa-bbbb-cccc-%012d","name":"workflow \\"%d\\" <draft> & co",'
               '"score":%d.50,"ratio":1.5e-3,"tags":["a","b","c"],"nested":{"ok":true,"n":null,'
               '"text":"caf\\u00e9 line\\nbreak"}}') % (i, i, i, i)
        if i:
            f.write(",")
        f.write(rec)
        n += len(rec) + 1
        i += 1
    f.write('],"count":%d}\n' % i if flat else ']}}\n')
