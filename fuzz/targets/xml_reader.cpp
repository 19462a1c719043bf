// The XML reader of uploaded statements: any bytes give a tree or a refusal, within the
// reader's bounds.
#include "fuzz_target.h"
#include "logic/common/xml_reader.h"

TARNIVEL_FUZZ_TARGET(xml_reader) {
  auto document = tarnivel::parse_xml(tarnivel::fuzz::text_of(data, size));
  if (document) (void)tarnivel::find_xml_path(*document, {"BkToCstmrStmt", "Stmt", "Id"});
}
