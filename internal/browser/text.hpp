#pragma once

#include <string>
#include <string_view>

namespace pluvara::browser {

// The text without leading and trailing white space (ASCII and Unicode White_Space).
std::string trimSpace(std::string_view text);

}  // namespace pluvara::browser
