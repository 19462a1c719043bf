/*
 * Builds one JSON object from four parts of a release and returns its text.
 */
#include "server/release_route.h"

#include <boost/json.hpp>

#include "release/release_document.h"
#include "release/release_json.h"

namespace tarnivel {

std::string release_answer(const Release& release) {
  boost::json::object answer;
  answer["version"] = version_text(release.version);
  answer["product"] = release.product;
  // Both this and `client` are dereferenced, so the release must have them set.
  answer["catalogue"] = *release.client_catalogue;
  answer["client"] = *release.client;
  return compact_json(answer);
}

}  // namespace tarnivel
