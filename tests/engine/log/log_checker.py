#!/usr/bin/env python3
"""An independent checker of an engine's log directory, written from the format alone.

  log_checker.py verify LOG_DIR   checks every frame, header, body, chain value and
                                  transaction number; exit 0 when all hold, else 1
                                  with one line naming the first fault.
  log_checker.py write LOG_DIR    writes a small log of the present chain form (two
                                  months, every kind of operation, an erased record).

Frame: total (u32 LE, bytes after it) | header length (u32 LE) | header JSON | body JSON.
Chain: SHA-256(previous 32 bytes | account u64 LE | employee-or-0 u64 LE | body bytes),
from 32 zero bytes; the header's "hash" is its lowercase hex. A record whose body was
rewritten by an erasure holds when SHA-256(body) is the "body" of a Zeroed operation
for its tx anywhere in the log; it then chains on from its header's hash.
"""

import hashlib
import json
import os
import struct
import sys

HEADER_KEYS = ["tx", "at", "account", "employee", "origin", "reason", "hash"]
ORIGINS = ["Client", "Import", "System", "Migration"]
ZEROED_MARK = b'{"Zeroed":{'


class Fault(Exception):
    pass


def no_duplicates(pairs):
    seen = {}
    for k, v in pairs:
        if k in seen:
            raise Fault("duplicate key " + k)
        seen[k] = v
    return seen


def compact(value):
    # The writer's escapes: short ones for " \\ \b \t \n \f \r, \u00xx (lowercase) for
    # other control characters, everything else (the solidus, DEL, non-ASCII) as is.
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def chain(previous, account, employee, body):
    return hashlib.sha256(previous + struct.pack("<QQ", account, employee) + body).digest()


def frames(data, name):
    """Yields (offset, header bytes, body bytes); raises Fault on a torn or damaged frame."""
    p = 0
    while p < len(data):
        if len(data) - p < 8:
            raise Fault("%s.log: a torn record at byte %d" % (name, p))
        total, hlen = struct.unpack_from("<II", data, p)
        if total < hlen + 4:
            raise Fault("%s.log: a damaged record at byte %d" % (name, p))
        if len(data) - p < total + 4:
            raise Fault("%s.log: a torn record at byte %d" % (name, p))
        yield p, data[p + 8:p + 8 + hlen], data[p + 8 + hlen:p + 4 + total]
        p += 4 + total


def segments(log_dir):
    names = [n[:-4] for n in os.listdir(log_dir) if n.endswith(".log")]
    return sorted(names, key=lambda n: n.encode("utf-8"))


def read_header(raw, where):
    try:
        h = json.loads(raw.decode("utf-8"), object_pairs_hook=no_duplicates)
    except (ValueError, Fault) as e:
        raise Fault("%s: the header does not read (%s)" % (where, e))
    if not isinstance(h, dict):
        raise Fault(where + ": the header is not an object")
    for k in ["tx", "at", "account", "origin", "hash"]:
        if k not in h:
            raise Fault("%s: the header lacks %s" % (where, k))
    if h["origin"] not in ORIGINS:
        raise Fault(where + ": unknown origin")
    for k in ["tx", "account"]:
        if not isinstance(h[k], int) or isinstance(h[k], bool) or not 0 <= h[k] < 2**64:
            raise Fault("%s: %s is not a u64" % (where, k))
    employee = h.get("employee")
    if employee is not None and (not isinstance(employee, int) or not 0 <= employee < 2**64):
        raise Fault(where + ": employee is not a u64")
    # The writer's exact form: compact, keys in field order, employee left out when none.
    canonical = {k: h.get(k) for k in HEADER_KEYS if k != "employee" or employee is not None}
    if compact(canonical) != raw:
        raise Fault(where + ": the header is not in the writer's form")
    return h


def zeroed_map(log_dir, names):
    zeroed = {}
    for name in names:
        with open(os.path.join(log_dir, name + ".log"), "rb") as f:
            data = f.read()
        try:
            for _, _, body in frames(data, name):
                if ZEROED_MARK not in body:
                    continue
                try:
                    ops = json.loads(body.decode("utf-8"))
                except ValueError:
                    continue
                for op in ops if isinstance(ops, list) else []:
                    z = op.get("Zeroed") if isinstance(op, dict) else None
                    if isinstance(z, dict) and isinstance(z.get("body"), str) and len(z["body"]) == 64:
                        try:
                            zeroed.setdefault(z["tx"], set()).add(bytes.fromhex(z["body"]))
                        except ValueError:
                            pass
        except Fault:
            pass
    return zeroed


def verify(log_dir):
    names = segments(log_dir)
    zeroed = zeroed_map(log_dir, names)
    previous = bytes(32)
    expected = 1
    for name in names:
        with open(os.path.join(log_dir, name + ".log"), "rb") as f:
            data = f.read()
        for p, raw_header, body in frames(data, name):
            where = "%s.log at byte %d" % (name, p)
            h = read_header(raw_header, where)
            if h["tx"] != expected:
                raise Fault("%s: tx %d where %d was due" % (where, h["tx"], expected))
            value = chain(previous, h["account"], h.get("employee") or 0, body)
            if value.hex() == h["hash"]:
                try:
                    ops = json.loads(body.decode("utf-8"), object_pairs_hook=no_duplicates)
                except (ValueError, Fault) as e:
                    raise Fault("%s: the body does not read (%s)" % (where, e))
                if compact(ops) != body:
                    raise Fault(where + ": the body is not in the writer's form")
                previous = value
            elif hashlib.sha256(body).digest() in zeroed.get(h["tx"], ()):
                previous = bytes.fromhex(h["hash"])
                if len(previous) != 32:
                    raise Fault(where + ": a zeroed record without a chain value")
            else:
                raise Fault(where + ": the chain is broken at tx %d" % h["tx"])
            expected += 1
    return expected - 1


def month_name(at):
    days = at // 86400000000
    import datetime
    d = datetime.date(1970, 1, 1) + datetime.timedelta(days=days)
    return "%04d-%02d" % (d.year, d.month)


def write(log_dir):
    os.makedirs(log_dir, exist_ok=True)
    march = 1772323200000000  # 2026-03-01T00:00:00Z
    april = 1775001600000000  # 2026-04-01T00:00:00Z
    put5 = {"Put": {"table": 0, "id": 5, "prev": None,
                    "row": [{"Text": "Jansen \"&\" Zn\n\u0001/\u00e9\u007f"}, "Null", {"Amount": "-1250"},
                            {"Money": ["100", "EUR"]}, {"Period": [2026, 3]}, {"Enum": 2}]}}
    put6 = {"Put": {"table": 1, "id": 5, "prev": None, "row": [{"Integer": -3}]}}
    records = [
        (march + 1, 1, None, "System", None, [{"Alter": {"HideTable": "old"}}]),
        (march + 2, 2, 4, "Client", "eerste \"invoer\"", [put5, put6]),
        (march + 3, 2, 0, "Import", None, [{"Delete": {"table": 1, "id": 5, "prev": 2}},
                                           {"Erased": {"table": 0, "id": 9, "prev": None}}]),
        (april + 4, 3, None, "Migration", "", []),
    ]
    # The fifth record erases row 0/5: record 2's Put becomes an Erased mark padded with
    # spaces, and the erasing record logs the digest of the rewritten body.
    body2 = compact(records[1][5])
    put_text = compact(put5)
    mark = compact({"Erased": {"table": 0, "id": 5, "prev": None}})
    start = body2.index(put_text)
    rewritten = body2[:start] + mark + b" " * (len(put_text) - len(mark)) + body2[start + len(put_text):]
    records.append((april + 5, 3, 8, "Client", "erasure",
                    [{"Erase": {"table": 0, "id": 5, "prev": 2, "row": None, "files": ["ab" * 32]}},
                     {"Zeroed": {"tx": 2, "body": hashlib.sha256(rewritten).hexdigest()}}]))

    previous = bytes(32)
    out = {}
    for tx, (at, account, employee, origin, reason, ops) in enumerate(records, start=1):
        body = compact(ops)
        previous = chain(previous, account, employee or 0, body)
        header = {"tx": tx, "at": at, "account": account}
        if employee is not None:
            header["employee"] = employee
        header.update({"origin": origin, "reason": reason, "hash": previous.hex()})
        raw = compact(header)
        if tx == 2:
            body = rewritten
        name = month_name(at)
        out.setdefault(name, b"")
        out[name] += struct.pack("<II", 4 + len(raw) + len(body), len(raw)) + raw + body
    for name, data in out.items():
        with open(os.path.join(log_dir, name + ".log"), "wb") as f:
            f.write(data)


def main(argv):
    if len(argv) != 3 or argv[1] not in ("verify", "write"):
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    if argv[1] == "write":
        write(argv[2])
        return 0
    try:
        n = verify(argv[2])
    except (Fault, OSError) as e:
        print(e)
        return 1
    print("ok: %d records" % n)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
