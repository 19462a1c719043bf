// The release sources: the directory release/ of the repository, from which the build
// assembles the one document that the server carries.
//
// release/release.json is the manifest: the document's leading members ("version",
// "product", and "from" and "migration" when the release carries a migration) and
// "sources", the list of the source files in the order they enter the document. Each
// source is a JSON object placed at the document's top: its members are merged into the
// document, objects member by member, so that each concern (server tables, core tables,
// roles, words of one language, ...) lives in a file of its own; the arrays of rows that
// several sources ship for one table ("rows" -> table) follow each other in manifest
// order. Any other member that two sources both give is refused, and so is a .json file
// under the directory that the manifest does not list.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "release/release_document.h"

namespace tarnivel {

// The assembled document as compact JSON text, or an error text naming the file.
std::expected<std::string, std::string> assemble_release(const std::string& directory);

// What the release promises the server and its client beyond what the reader checks:
// the tables it ships rows for, the tables of its actions and kinds, the roles that
// roles include and the server tables with private columns all exist. One text per
// fault, empty when none.
std::vector<std::string> check_release(const Release& release);

}  // namespace tarnivel
