#!/usr/bin/env bash
# check-layers.sh COMPILE_COMMANDS: fails when a source of the program outside
# framework/ and view/ (dialog/, acquisition/, export/, app/) is compiled with Qt's
# include path, or when a program or driver source is compiled without the
# stricter warnings. The build's own links say so already; this keeps a
# later link from widening them unnoticed.
set -euo pipefail
commands=${1:?usage: check-layers.sh BUILD/compile_commands.json}
top=$(cd "$(dirname "$0")/.." && pwd)

awk -v top="$top/" '
    /"command":/ { command = $0 }
    /"file":/ {
        file = $0
        sub(/^[^:]*: *"/, "", file); sub(/",?$/, "", file)
        if (index(file, top) != 1) next
        rel = substr(file, length(top) + 1)
        if (rel ~ /^(dialog|acquisition|export|app)\// && command ~ /qt6/) {
            print "check-layers: " rel " sees Qt'"'"'s include path"; bad = 1
        }
        if (rel ~ /^(framework|dialog|acquisition|export|app|res|simulator|sigrok|view)\// &&
            command !~ /-Wconversion/) {
            print "check-layers: " rel " lacks the program'"'"'s stricter warnings"; bad = 1
        }
        seen++
    }
    END {
        if (seen == 0) { print "check-layers: no sources in " FILENAME; exit 1 }
        exit bad
    }' "$commands"
echo "check-layers: ok"
