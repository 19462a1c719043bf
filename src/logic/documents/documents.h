// Sales and purchase documents: their lines and totals, defaults and numbers, posting to
// the ledger, payments, reminders, recurring invoices, copies and credit notes; the
// builder through which other modules invoice; the margin scheme of second-hand goods
// that posting applies; and the yearly numbers of the modules' own records.
//
// A posted document and a booked payment are frozen (the documents module's second
// hook); everything a document derives (amounts, numbers, its entry) is computed at
// commit from the rows the transaction touched.
//
// The registry's modules held here (logic/registry/registry.cpp), each with the files
// of its handlers and hooks, then [its other files]. The tests of a file are
// tests/logic/documents/<file>_test.cpp; the modules' tables, shipped rows and client
// schema are in release/core/documents.json.
//   documents        documents_copies, documents_reminders, documents_recurring,
//                    documents_payments, documents_guard [documents_posting,
//                    documents_lines, documents_entry, documents_defaults,
//                    documents_families, documents_builder, document_texts,
//                    documents_yearly_numbers, text_pdf]
//   invoice_parties  documents_dossier_invoicing
// In tests/logic/documents/: the test books documents_fixture.h; the tests on the
//   shipped release documents_product_release_test.cpp.
#pragma once

#include "logic/documents/documents_copies.h"
#include "logic/documents/documents_dossier_invoicing.h"
#include "logic/documents/documents_guard.h"
#include "logic/documents/documents_payments.h"
#include "logic/documents/documents_recurring.h"
#include "logic/documents/documents_reminders.h"
