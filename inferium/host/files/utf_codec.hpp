#pragma once
// Conversion between UTF-8 (narrow text) and UTF-16 (wide text, 16-bit code units).
// Ill-formed input never fails: each maximal ill-formed subsequence becomes U+FFFD.

#include <string>

#include "inferium/core/export.hpp"

namespace inferium::host {

using wide_string = std::u16string;

// The input is read up to its first NUL byte (its C-string length).
INFERIUM_API wide_string utf8_to_wide(const std::string& narrow);

// The whole stored size is converted, NUL units included; an unpaired surrogate becomes U+FFFD.
INFERIUM_API std::string wide_to_utf8(const wide_string& wide);

}  // namespace inferium::host
