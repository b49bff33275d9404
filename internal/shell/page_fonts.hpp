#pragma once
// The text families the window gives its page. The page's stack names the system fonts of
// Windows and macOS before the generic sans-serif. WebKitGTK looks up each family the desktop
// lacks once per text size before it falls back, and those lookups took some 60 ms of the
// page's first layout. The window therefore hands the page the same stack resolved here: the
// families this desktop has, then sans-serif, as the custom property the page's stylesheet
// reads. What is drawn stays the same: the missing families never matched anything.

#include <string>
#include <vector>

namespace pluvara::shell {

// The families of `wanted` that fontconfig knows by that exact name, in their order.
std::vector<std::string> installedFamilies(const std::vector<std::string>& wanted);

// A user style sheet setting the page's "--ui-fonts" to the families, then sans-serif. A name
// that could end the quoted string is left out rather than escaped: no real family has one.
std::string fontStyleSheet(const std::vector<std::string>& families);

}  // namespace pluvara::shell
