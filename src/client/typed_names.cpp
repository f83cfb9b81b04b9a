// The names a console's user typed; see typed_names.h.
#include "client/typed_names.h"

#include <algorithm>

#include "link/console_link.h"
#include "os/text.h"

// name_ and name_too_long_ outlive the call, so "a.t" followed by "xt\n" in a later call still
// gives the one name a.txt.
void typed_names::Note(std::string_view text) {
  for (char ch : text) {
    if (Is_Space(static_cast<unsigned char>(ch))) {
      End_Name();
    } else if (name_.size() < hello_text_cap) {
      name_.push_back(ch);
    } else {
      name_too_long_ = true;  // no open request can carry it
    }
  }
}

bool typed_names::Typed(std::string_view name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

void typed_names::End_Name() {
  // The second byte of "\r\n" arrives here with name_ empty and adds nothing.
  if (!name_.empty() && !name_too_long_) {
    names_.push_back(name_);
    if (names_.size() > typed_names_kept) names_.pop_front();
  }
  name_.clear();
  name_too_long_ = false;
}
