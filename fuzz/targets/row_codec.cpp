// The stored row codec of the page file: a row that decodes encodes to the same bytes'
// meaning.
#include <cstdlib>

#include "engine/tables/row_codec.h"
#include "fuzz_target.h"

TARNIVEL_FUZZ_TARGET(row_codec) {
  auto row = tarnivel::decode_row(tarnivel::fuzz::text_of(data, size));
  if (!row) return;
  const std::string encoded = tarnivel::encode_stored_row(row->tx, row->values);
  auto again = tarnivel::decode_row(encoded);
  if (!again || again->tx != row->tx || again->values.size() != row->values.size()) std::abort();
  for (std::size_t i = 0; i < row->values.size(); ++i)
    if (!tarnivel::are_values_equal(again->values[i], row->values[i])) std::abort();
}
