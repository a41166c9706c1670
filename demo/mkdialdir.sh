#!/usr/bin/env bash
# Writes the demo's dialing directory (the binary ~/.dialdir velotra reads):
#   1 "Demo host"   5551000  connects; the script login.scr logs in as guest
#   2 "Busy line"   5551001  is busy
#   3 "No answer"   5551002  never answers
#   4 "Log in yourself" 5551000  connects; you log in (the demo's default)
#   mkdialdir.sh FILE
set -euo pipefail
out=$1

# A text field of a fixed width, zero-padded.
field() {
    printf '%s' "$1"
    head -c $(($2 - ${#1})) /dev/zero
}
# One record: name, number, script, user, password; VT102, current line
# settings (speed "Curr", 8N1), dial string 1, Backspace sends DEL.
entry() {
    field "$1" 32; field "$2" 32; field "$3" 32; field "$4" 32; field "$5" 32
    printf '\001'           # emulation: VT102
    field Curr 8
    field N 2
    printf '\000\002'       # dial string 1; flags: Backspace sends DEL
    field 8 2
    head -c 5 /dev/zero     # padding and reserved
}
{
    # magic AA55, version 2, record size 180, eight reserved bytes
    printf '\252\125\002\000\264\000'
    head -c 8 /dev/zero
    entry "Demo host" 5551000 login.scr guest secret
    entry "Busy line" 5551001 "" "" ""
    entry "No answer" 5551002 "" "" ""
    entry "Log in yourself" 5551000 "" "" ""
} >"$out"
chmod 600 "$out"
