// Pieces of the table of contents (-t) that tests reach directly; the command itself and
// skip_member are declared with the other commands in main/commands.h.
#pragma once

// Puts the owner triad of value ("r", "w", "x" for bits 0400, 0200, 0100, else "-") into
// triad's three bytes; shift the value left by 3 or 6 for the group and the others.
// Set-user, set-group and sticky bits are never shown.
void put_rwx(char* triad, unsigned value);
