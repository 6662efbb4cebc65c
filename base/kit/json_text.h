#pragma once

// JSON string literals for text that comes from outside (devices, files, requests, the file
// system): the result is always valid JSON. Bytes that are not valid UTF-8 become U+FFFD and
// are never copied through; control characters are escaped.

#include <string>
#include <string_view>

namespace kit {

// text as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);
// The same, appended to out.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace kit
