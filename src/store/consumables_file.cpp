// consumables.txt: reading, writing and charging the levels (format in the
// header).
#include "store/consumables_file.h"

#include <fcntl.h>

#include <algorithm>

#include "netprinter.h"
#include "os/text.h"

namespace {

// Called with the lock already held by the three operations below, so that read and rewrite can
// share one locked step. out is assigned last: on a failed open, parse or range check the caller's
// levels stay as they were.
file_status Read_Levels_Locked(data_folder& files, levels& out, bool writable)
    REQUIRES(files.lock) {
  std::string text;
  file_status status =
      Read_Whole_File(files.env, consumables_file, writable ? O_RDWR : O_RDONLY, text);
  if (status != file_status::ok) return status;
  levels value;
  // No reason is noted here, and Read_Whole_File has cleared the last one, so File_Failure_Reason
  // stays empty for text that is not two integers.
  if (!Parse_Levels(text, value)) return file_status::malformed;
  std::string fault = Levels_Out_Of_Range(value);
  if (!fault.empty()) return Note_Malformed(consumables_file, fault);
  out = value;
  return file_status::ok;
}

}  // namespace

bool Parse_Levels(std::string_view text, levels& out) {
  std::size_t i = 0;
  levels value;
  while (i < text.size() && Is_Space(text[i])) ++i;
  if (!Parse_Int(text, i, value.ink)) return false;
  // Without a space demanded here, "12-3" would pass as 12 and -3.
  if (i >= text.size() || !Is_Space(text[i])) return false;
  while (i < text.size() && Is_Space(text[i])) ++i;
  if (!Parse_Int(text, i, value.paper)) return false;
  while (i < text.size() && Is_Space(text[i])) ++i;
  if (i != text.size()) return false;
  out = value;
  return true;
}

std::string Levels_Out_Of_Range(const levels& value) {
  // Ink is tested first, so when both levels are out of range the text names ink.
  if (value.ink < 0 || value.ink > ink_ceiling)
    return "ink must be 0 to " + std::to_string(ink_ceiling);
  if (value.paper < 0 || value.paper > paper_ceiling)
    return "paper must be 0 to " + std::to_string(paper_ceiling);
  return {};
}

std::string Format_Levels(const levels& value) {
  return std::to_string(value.ink) + " " + std::to_string(value.paper);
}

file_status Read_Levels(data_folder& files, levels& out, bool writable) {
  mutex_lock lock(files.lock);
  return Read_Levels_Locked(files, out, writable);
}

file_status Charge_Levels_If_Covered(data_folder& files, int ink, int pages, levels& before,
                                     bool& charged) {
  mutex_lock lock(files.lock);
  charged = false;
  file_status status = Read_Levels_Locked(files, before, true);
  if (status != file_status::ok) return status;
  // Too little ink or paper still returns ok: callers must look at charged, not at the status
  // alone.
  if (before.ink < ink || before.paper < pages) return file_status::ok;
  levels after{before.ink - ink, before.paper - pages};
  status = Replace_File(files.env, consumables_file, Format_Levels(after));
  // Not the same as status being ok: Replace_File can return sync_failed after its rename has
  // already put the new levels in place.
  charged = Content_Replaced(status);
  return status;
}

file_status Refill_Levels(data_folder& files, supply what, std::int32_t amount, levels& before,
                          bool& refused) {
  mutex_lock lock(files.lock);
  refused = false;
  file_status status = Read_Levels_Locked(files, before, true);
  if (status != file_status::ok) return status;
  levels after = before;
  // A reference into after, so the assignment below changes one level and leaves the other as
  // read.
  int& level = what == supply::ink ? after.ink : after.paper;
  // 64-bit: a level plus any 32-bit amount cannot overflow. A level below 0
  // already (by hand) may still be raised.
  std::int64_t sum = std::int64_t{level} + amount;
  // From 500, an amount of -500 gives 0 and is written; -501 gives -1 and is refused.
  if (amount < 0 && sum < 0) {
    refused = true;
    return file_status::ok;
  }
  // Fits an int: at most the ceiling, at least the smaller of 0 and the level.
  level = static_cast<int>(
      std::min<std::int64_t>(sum, what == supply::ink ? ink_ceiling : paper_ceiling));
  // Written even when the level does not change, as with amount 0 or a level already at its
  // ceiling.
  return Replace_File(files.env, consumables_file, Format_Levels(after));
}
