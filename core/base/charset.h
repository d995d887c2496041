#pragma once

#include <string>
#include <string_view>

// Telling UTF-8 from the Korean Windows code page in files the user edits with other programs.
namespace qv {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Windows code page 949 (a superset of EUC-KR, as Excel on a Korean system saves CSV) to UTF-8; a
// byte sequence the code page does not define becomes U+FFFD.
std::string cp949_to_utf8(std::string_view bytes);

// UTF-8 as it stands, or, when it is not valid UTF-8, decoded as code page 949.
std::string utf8_or_cp949(std::string_view bytes);

}  // namespace qv
