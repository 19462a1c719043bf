// The stored JSON form of a cell (log bodies, the stored catalogue): what reads must
// write back to bytes that read as the same cell.
#include <cstdlib>

#include "fuzz_target.h"
#include "types/json_reader.h"
#include "types/json_writer.h"
#include "types/stored_json.h"

TARNIVEL_FUZZ_TARGET(stored_json) {
  tarnivel::JsonReader reader(tarnivel::fuzz::text_of(data, size), tarnivel::JsonInput::Bytes);
  auto value = tarnivel::deserialize_value(reader);
  if (!value) return;
  std::string written;
  tarnivel::JsonWriter writer(written);
  tarnivel::serialize_value(*value, writer);
  tarnivel::JsonReader again(written, tarnivel::JsonInput::Text);
  auto reread = tarnivel::deserialize_value(again);
  if (!reread || !tarnivel::are_values_equal(*reread, *value)) std::abort();
}
