// The camt.053 statement reader over the XML reader.
#include "fuzz_target.h"
#include "logic/banking/camt053_reader.h"

TARNIVEL_FUZZ_TARGET(camt053) { (void)tarnivel::read_camt053(tarnivel::fuzz::text_of(data, size)); }
