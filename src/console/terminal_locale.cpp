// The locale of a console's front end: the character set its environment
// names, in which its keys are decoded and its text measured.
#include "console/terminal_locale.h"

#include <langinfo.h>

#include <string_view>

locale_t Character_Set(const std::optional<std::string>& lc_all,
                       const std::optional<std::string>& lc_ctype,
                       const std::optional<std::string>& lang) {
  std::string name;
  for (const auto* setting : {&lc_all, &lc_ctype, &lang}) {
    if (setting->has_value() && !(*setting)->empty()) {
      name = **setting;
      break;
    }
  }
  locale_t made = name.empty() ? nullptr : newlocale(LC_CTYPE_MASK, name.c_str(), nullptr);
  if (made != nullptr && std::string_view(nl_langinfo_l(CODESET, made)) != "ANSI_X3.4-1968")
    return made;
  if (made != nullptr) freelocale(made);
  made = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return made != nullptr ? made : newlocale(LC_CTYPE_MASK, "C", nullptr);
}
