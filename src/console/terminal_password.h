// The front end's password reader: a hidden prompt's line read past the
// editor, with echo off and every key read as it comes.
#pragma once

#include <string>
#include <string_view>

struct front_end;  // console/front_end.h

// Reads one line at a hidden prompt: keys typed ahead first, then the
// terminal, with echo off and every key read as it comes: only text and the
// erase keys make the answer (Apply_Erase_Keys), Ctrl-L draws the prompt
// again on a clear screen. False at the end of input, or when a cancel drops
// the line (term.cancelled).
bool Read_Hidden_Line(front_end& term, std::string& out);
// The line that keys typed at a hidden prompt make: erase (DEL or Ctrl-H),
// Ctrl-U and Ctrl-W act on what was typed before them; every other control
// key and every escape sequence is dropped.
std::string Apply_Erase_Keys(std::string_view keys);
