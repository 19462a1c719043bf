// One fuzz target: a reader of outside bytes called on any bytes at all. It must neither
// crash nor hang nor trip a sanitizer; a refusal is a fine answer. Each target file
// defines its entry with TARNIVEL_FUZZ_TARGET(name) { ... data, size ... }.
//
// Built for libFuzzer (TARNIVEL_LIBFUZZER, clang, scripts/fuzz) the entry becomes the
// target's LLVMFuzzerTestOneInput; built otherwise (g++, every test run) it is registered
// by name, and fuzz_replay runs the inputs kept under fuzz/corpus/<name>/ (the seeds and
// every input that once found a fault) through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnivel::fuzz {

using Entry = void (*)(const std::uint8_t* data, std::size_t size);
bool register_target(const char* name, Entry entry);

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// A scratch directory of this process, made on first use and removed at exit.
const std::string& scratch_dir();

// Where the build keeps the release it assembles (release/release.json of the build).
std::string release_document_path();

}  // namespace tarnivel::fuzz

#ifdef TARNIVEL_LIBFUZZER
#define TARNIVEL_FUZZ_TARGET(name)                                                        \
  static void tarnivel_fuzz_##name(const std::uint8_t* data, std::size_t size);           \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {     \
    tarnivel_fuzz_##name(data, size);                                                     \
    return 0;                                                                             \
  }                                                                                       \
  static void tarnivel_fuzz_##name(const std::uint8_t* data, std::size_t size)
#else
#define TARNIVEL_FUZZ_TARGET(name)                                                        \
  static void tarnivel_fuzz_##name(const std::uint8_t* data, std::size_t size);           \
  [[maybe_unused]] static const bool tarnivel_fuzz_registered_##name =                    \
      ::tarnivel::fuzz::register_target(#name, tarnivel_fuzz_##name);                     \
  static void tarnivel_fuzz_##name(const std::uint8_t* data, std::size_t size)
#endif
