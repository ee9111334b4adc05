#pragma once

#include <optional>
#include <string>
#include <string_view>

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the UTF-8 sequence at text[pos] (RFC 3629: no overlong forms, no surrogates, at most
// U+10FFFF) and moves pos past it. A malformed sequence gives nullopt and moves pos by one byte.
// pos must be below text.size().
[[nodiscard]] std::optional<char32_t> DecodeUTF8(std::string_view text, size_t& pos);

// Appends code (at most U+10FFFF) in UTF-8.
void AppendUTF8(std::string& out, char32_t code);
