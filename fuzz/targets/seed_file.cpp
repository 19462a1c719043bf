// The seed file reader (the administration a seed describes).
#include "fuzz_target.h"
#include "release/seed_file.h"

TARNIVEL_FUZZ_TARGET(seed_file) { (void)tarnivel::parse_seed_file(tarnivel::fuzz::text_of(data, size), "fuzz.json"); }
