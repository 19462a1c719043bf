// <regex>, for the tests that match printed text. Built with the sanitizers, GCC 12 warns
// (-Wmaybe-uninitialized) that a std::function inside a state of libstdc++'s regex
// automaton may be read before it is set, where the state is moved into the automaton's
// vector; the instrumentation hides from the compiler that the move constructor sets it.
// A false positive of the compiler's in the library's code, silenced for that header only.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
