// GET /status.json: the printer's state for programs, written by hand from
// one status snapshot and the print log's tail. Shape (whitespace aside):
//   {"folder": str, "state": "idle"|"printing", "since": str,
//    "ink": {"level": int, "max": 3000}, "paper": {"level": int, "max": 100},
//    "job": null | {"user", "file", "source": "console"|"network", "page", "pages"},
//    "queue": [{"file", "user": str|null, "source": "console"|"network"|null,
//               "state": "printing"|"waiting"|"left over"}],
//    "log": [{"time", "user", "file", "ink", "pages", "outcome"}],
//    "chart": [{"from": str, "ink": int, "pages": int}]}
// Times are "YYYY-MM-DDTHH:MM:SS" in local time.
#pragma once

#include <string>
#include <string_view>

#include "print/status_report.h"
#include "store/print_log_tail.h"

// The entries of the queue the JSON lists (as the status text does).
inline constexpr std::size_t json_queue_cap = status_entry_cap;

// text, which must be valid UTF-8, as a JSON string with its quotes: '"',
// '\\' and the control bytes escaped, and '<', '>' and '&' as \u escapes so
// that no reader taking it for markup finds a tag.
std::string Json_String(std::string_view text);

// A name from a file as the page shows it: its first status_name_cap bytes
// (a longer one ends in "..."), each control character (Holds_Control) and
// each byte that is not part of valid UTF-8 as one '?'. Always valid UTF-8.
std::string Web_Name(std::string_view name);

// The JSON of the printer's state: folder is the folder's last component,
// snapshot the printer's (Take_Status_Snapshot), log the tail's view. Pure.
std::string Status_Json(std::string_view folder, const status_snapshot& snapshot,
                        const print_log_view& log);
