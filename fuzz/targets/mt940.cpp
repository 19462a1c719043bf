// The MT940 statement reader.
#include "fuzz_target.h"
#include "logic/banking/mt940_reader.h"

TARNIVEL_FUZZ_TARGET(mt940) { (void)tarnivel::read_mt940(tarnivel::fuzz::text_of(data, size)); }
