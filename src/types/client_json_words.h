// The client words of the word sets, indexed by the payload's number. Shared by the
// client JSON reader and writer only; the stored form has words of its own.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "types/value.h"

namespace tarnivel::client_words {

inline constexpr std::array<std::string_view, 4> kSequence = {"one_off", "first", "recurrent",
                                                              "final"};
inline constexpr std::array<std::string_view, 9> kPlatform = {
    "website", "linkedin", "instagram", "facebook", "x", "tiktok", "youtube", "whatsapp", "other"};

inline std::string_view sequence_word(MandateSequence s) {
  return kSequence[static_cast<std::size_t>(s)];
}
inline std::string_view platform_word(ChannelPlatform p) {
  return kPlatform[static_cast<std::size_t>(p)];
}

inline std::optional<MandateSequence> sequence_of(std::string_view word) {
  for (std::size_t i = 0; i < kSequence.size(); ++i) {
    if (kSequence[i] == word) return static_cast<MandateSequence>(i);
  }
  return std::nullopt;
}
inline std::optional<ChannelPlatform> platform_of(std::string_view word) {
  for (std::size_t i = 0; i < kPlatform.size(); ++i) {
    if (kPlatform[i] == word) return static_cast<ChannelPlatform>(i);
  }
  return std::nullopt;
}

}  // namespace tarnivel::client_words
