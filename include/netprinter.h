// The limits netprinter shares across its modules. The state lives in
// records with their owners: the printer's in print control
// (print/print_control.h), each console's in its console (console/console.h).
#pragma once

#include <cstddef>
#include <cstdint>

// Limits of the answers and of the printer.
inline constexpr std::size_t id_limit = 10;    // IDs and user names
inline constexpr std::size_t file_limit = 20;  // file names and command words
inline constexpr int ink_ceiling = 3000;
inline constexpr int paper_ceiling = 100;
inline constexpr std::size_t queue_limit = 6;
inline constexpr std::uint32_t pace_ms = 1000;  // per refill step and per page
