#!/usr/bin/env python3
# The seed of a wholesale administration of a given number of rows, as a user gives it to
# `install --seed`: a fifth relations, a tenth products, the rest sent invoices of one line.
# Usage: wholesale_seed.py <rows> <seed.json>
import json, sys
rows, path = int(sys.argv[1]), sys.argv[2]
products = rows // 10
invoices = (rows - 1 - rows // 5 - products) // 2
relations = rows - 1 - products - 2 * invoices  # the settings row is the one more
seed = {
    "settings": [{"name": "Groothandel", "language": "nl"}],
    "relation": [{"$key": f"r{i}", "kind": "client", "name": f"Klant {i}"} for i in range(relations)],
    "product": [{"$key": f"p{i}", "code": f"P{i:06d}", "name": f"Product {i}", "vat_code": "@V21",
                 "sales_price": "12.50"} for i in range(products)],
    "sales_document": [{"$key": f"d{i}", "state": "sent", "client": f"@r{i % relations}",
                        "date": "2026-03-%02d" % (1 + i % 28)} for i in range(invoices)],
    "sales_line": [{"document": f"@d{i}", "product": f"@p{i % products}", "description": "Taart",
                    "quantity": "2", "price": "12.50", "vat_code": "@V21"} for i in range(invoices)],
}
with open(path, "w") as out:
    json.dump(seed, out)
print(f"  a seed of {1 + relations + products + 2 * invoices} rows ({invoices} invoices)")
