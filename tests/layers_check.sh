#!/usr/bin/env bash
# layers_check.sh CHECK: the include rules of scripts/check-layers.sh on
# small trees of its own: each case writes a tree, runs the check on it and
# looks at its status and at what it names.
set -uo pipefail
check=$1
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# put TREE FILE TEXT: writes FILE of TREE.
put() {
    mkdir -p "$(dirname "$1/$2")"
    printf '%s\n' "$3" >"$1/$2"
}

# A tree whose rules every case starts from: app/ may use lib/ and one file
# of util/; lib/ nothing; util/ everything.
base() {
    local tree=$scratch/$1
    rm -rf "$tree"
    put "$tree" app/README.md $'# app/\n\nMay use: `lib/`, `util/str*.h`.'
    put "$tree" app/main.cpp $'#include "app/main.h"\n#include "lib/lib.h"\n#include "util/strings.h"\n#include "local.h"\n#include <vector>'
    put "$tree" app/main.h '#pragma once'
    put "$tree" lib/README.md $'# lib/\n\nMay use: nothing.'
    put "$tree" lib/lib.h '#pragma once'
    put "$tree" util/README.md $'# util/\n\nMay use: everything.'
    put "$tree" util/strings.h $'#pragma once\n#include "app/main.h"'
    put "$tree" build/x.cpp '#include "lib/private.h"' # a build tree is no folder of the project
    echo "$tree"
}

# expect NAME STATUS PATTERN: the check on tree NAME ends with STATUS and its
# output matches PATTERN.
expect() {
    local name=$1 want=$2 pattern=$3 out status
    out=$("$check" --includes "$scratch/$name" 2>&1)
    status=$?
    if [[ $status -ne $want || ! $out =~ $pattern ]]; then
        echo "FAIL: $name: status $status (want $want), output: $out"
        failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
}

base allowed >/dev/null
expect allowed 0 'includes ok'

tree=$(base folder_not_allowed)
put "$tree" app/main.cpp $'#include "lib/lib.h"\n\n  #  include "util/other.h"'
expect folder_not_allowed 1 \
    'app/main.cpp:3: includes "util/other.h", which app/README.md:3 does not allow: May use: `lib/`, `util/str\*.h`\.'

tree=$(base nothing_allowed)
put "$tree" lib/deep/impl.cpp $'// lib\n#include "app/main.h"'
expect nothing_allowed 1 \
    'lib/deep/impl.cpp:2: includes "app/main.h", which lib/README.md:3 does not allow: May use: nothing\.'

tree=$(base prose_rule)
put "$tree" app/README.md $'# app/\n\nMay use: `lib/` and the standard library.'
expect prose_rule 1 'app/README.md:3: not of the form'

tree=$(base two_rules)
put "$tree" lib/README.md $'# lib/\n\nMay use: nothing.\nMay use: everything.'
expect two_rules 1 'lib/README.md must have exactly one line'

tree=$(base no_rule)
put "$tree" lib/README.md $'# lib/\n\nUses nothing.'
expect no_rule 1 'lib/README.md must have exactly one line'

tree=$(base no_readme)
put "$tree" tool/tool.c '#include "lib/lib.h"'
expect no_readme 1 'tool/ has sources but no README.md'

exit $((failures > 0))
