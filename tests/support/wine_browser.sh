#!/bin/sh
# The default browser of the login tests under Wine: winebrowser.exe starts it on the Unix side
# with each address it is asked to open, and it appends the address to a log beside itself.
printf '%s\n' "$1" >> "$(dirname "$0")/opened.log"
