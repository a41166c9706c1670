// The scrollback viewer: everything that scrolled off the terminal window
// (its history) and the window itself, in a full-window view the user moves
// through while host output goes on arriving beneath it.
#pragma once

// Runs the viewer until Esc or q. Returns 0, or what the line asked for
// meanwhile: 'x' (the remote exit, or the user's terminal went away) or
// CMD_AUTOSTART.
int scrollback_view();
