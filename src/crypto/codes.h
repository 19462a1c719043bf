// crypto holds the server's cryptography: random codes and tokens (this file), digests,
// HMAC and HKDF, password hashes, sealing, SPAKE2 and the pairing exchange, and canonical
// JSON. Invariant: secrets are kept only sealed or as digests of their normal form, and
// the libraries behind them (OpenSSL, libsodium, Argon2) are reached only from the .cpp
// files here.
//
// Random bytes and the codes that people type: pairing codes, pairing tokens, session
// tokens, device secrets and voucher codes.
//
// A code of N groups is 4·N symbols of `code_alphabet`, with "-" after every fourth
// symbol but the last: 5·N − 1 characters ("7JQC-2MXW" for N = 2). That display form is
// what users see and type. The normal form keeps only the ASCII letters and digits,
// letters upper-cased ("7jqc 2mxw" and "7JQC-2MXW" both give "7JQC2MXW"); codes are
// hashed, sealed and used as SPAKE2 passwords only in normal form.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnivel {

// Twenty symbols, so 240 = 12·20 byte values map onto them evenly.
inline constexpr std::string_view code_alphabet = "23456789CFGHJMPQRVWX";

// Fills `out` from the system's random source. A failing source is a stop with
// "the system's random source"; so for every function here that draws randomness.
void fill_random(std::span<std::uint8_t> out);

// 32 random bytes (the size of the server key).
std::array<std::uint8_t, 32> random_bytes();

// A fresh random code of `groups` groups; 0 groups give the empty text.
std::string random_code(unsigned groups);

// The normal form: ASCII letters and digits only, letters upper-cased. Every other
// character is dropped, non-ASCII letters included (not folded).
std::string normalise_code(std::string_view text);

}  // namespace tarnivel
