// The front end's key reader and its waits: the reading thread waits for
// keys, or for the terminal to take the screen's text, taking the
// terminal's events and the text of other threads meanwhile; keys become
// what libedit is given, escape sequences as what they do.
#pragma once

#include <histedit.h>

struct front_end;  // console/front_end.h

// What a wait for keys found.
enum class keys_wait { read, ended, timed_out, cancelled };

// Waits until the terminal has keys, showing posted text and redrawing after
// a suspend or a resize meanwhile, and adds them to term.typed; with
// timeout_ms not negative it gives up after about that long. A cancel asked
// of the console is taken here, once: term.cancelled says so.
keys_wait Read_Keys(front_end& term, int timeout_ms = -1);

// What the signal pipe said.
struct signal_events {
  bool continued = false;  // after a suspend
  bool resized = false;
};
// Takes the bytes of the signal pipe and the events posted, and does a
// resize's work.
signal_events Take_Signal_Events(front_end& term);

// libedit's source of keys: what was typed ahead first, then the terminal,
// decoded in the locale's character set. A byte that starts no character is
// dropped, as libedit's own reader does; a key's escape sequence is given as
// what it does.
int Next_Key(EditLine* editor, wchar_t* key);

// Waits until the terminal has taken the screen's unwritten text, showing
// posted text and taking signals meanwhile; gives the text up when the
// console ends. The reading thread, where it holds nothing and is not in
// line for the printer.
void Wait_Written(front_end& term);
