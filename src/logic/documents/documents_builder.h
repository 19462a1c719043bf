// The sales-document builder that business modules invoice through.
//
// create_sales_document writes a draft sales document of a type for a client on a date,
// with its lines at positions 1, 2, 3 ... in the caller's write transaction, and nothing
// more: the documents module's first commit hook completes it at commit (draft number,
// addressee, currency, due date, line amounts and totals), and numbers and posts it once
// it is sent.
//
// The VAT code of a line: the product's shipped exempt code "VVR" when the line is
// exempt; else the caller's code; else, for a line without product, the shipped standard
// code "V21"; else none, which the hook fills from the product.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/value.h"

namespace tarnivel {

class WriteTransaction;

struct SalesLineSpec {
  std::optional<std::uint64_t> product;  // a `product` row; none for a free line
  std::string description;
  i128 quantity = 0;  // Quantity, scale 10
  i128 price = 0;     // Price, scale 10
  std::optional<std::uint64_t> vat_code;
  std::optional<std::uint64_t> account;  // the revenue account, when the caller fixes it
  bool exempt = false;
};

struct CreatedSalesDocument {
  std::uint64_t document = 0;
  std::vector<std::uint64_t> lines;  // in the order of the given lines
};

// `type` names a choice of `sales_document.type` ("invoice", "credit_note", "quote",
// "order"). None, and nothing written, when the release lacks `sales_document` or
// `sales_line`. A refused insertion stays in the transaction and fails its commit.
std::optional<CreatedSalesDocument> create_sales_document(WriteTransaction& transaction, std::string_view type,
                                                          std::uint64_t client, std::int32_t date,
                                                          std::optional<std::uint64_t> project,
                                                          std::vector<SalesLineSpec> lines);

}  // namespace tarnivel
