// The locale of a console's front end: the character set its environment
// names.
#pragma once

#include <locale.h>

#include <optional>
#include <string>

// The character set of a console whose environment has these settings (the
// first set and not empty): a locale of its LC_CTYPE; UTF-8 where it names
// none or one the system lacks.
locale_t Character_Set(const std::optional<std::string>& lc_all,
                       const std::optional<std::string>& lc_ctype,
                       const std::optional<std::string>& lang);
