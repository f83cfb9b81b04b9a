// The front end's libedit glue: the editor set up on the terminal and ended,
// its key bindings, one answer line read in it, and its history.
#pragma once

#include <histedit.h>

#include <cstdio>
#include <string>

struct front_end;  // console/front_end.h

// A stream on a copy of fd, so that closing it leaves fd open; null when
// none can be had. libedit reads and writes through such streams.
std::FILE* Stream_On_Copy(int fd, const char* mode);

// Sets up libedit on the terminal of term, its TERM named; false when it
// cannot. errors: where libedit complains, -1 for nowhere.
bool Set_Up_Editor(front_end& term, const std::string& type, int errors);
void End_Editor(front_end& term);
// The front end whose editor this is.
front_end& Editor_Front_End(EditLine* editor);
// Tells the editor that the window's size changed.
void Resize_Editor(front_end& term);
// Reads one answer line in the editor. False at the end of input, or when
// a cancel drops the line (term.cancelled).
bool Read_Edited_Line(front_end& term, std::string& out);
// A line used up goes into the history, unless it answered a password.
void Keep_In_History(front_end& term);
