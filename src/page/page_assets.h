// The page's own files, embedded in the program at build time from
// src/page/assets/ (scripts/embed-assets.cmake writes page_assets.cpp into
// the build folder).
#pragma once

#include <string_view>

extern const std::string_view page_html;    // assets/index.html
extern const std::string_view page_script;  // assets/page.js
extern const std::string_view page_style;   // assets/page.css
extern const std::string_view page_icon;    // assets/favicon.svg
