#!/usr/bin/env bash
# check-layers.sh COMPILE_COMMANDS: the layers as built and as written.
#
# As built: fails when a source of the program outside framework/ and view/
# (dialog/, acquisition/, export/, app/) is compiled with Qt's include path, or when a
# program or driver source is compiled without the stricter warnings. The
# build's own links say so already; this keeps a later link from widening
# them unnoticed.
#
# As written: every #include "folder/..." of every C or C++ source must be
# allowed by the README.md of the source's own top folder, on its one line
#   May use: `framework/`, `acquisition/held_data.h`, `export/csv_format.*`.
#   May use: nothing.
#   May use: everything.
# (in exactly that form). An entry ending in / allows the whole folder; any
# other is a file, * standing for any characters. A folder may always use
# itself; an include whose first part names no top folder (a path of the
# folder's own include path) is not between folders. A folder with sources
# whose README lacks the line fails too.
#
# check-layers.sh --includes TREE: the check as written only, on TREE.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# check_includes TREE: prints each include that breaks its folder's rule as
# FILE:LINE, the include and the rule with its place; fails if any does.
check_includes() {
    local tree=$1 bad=0
    local form='^May use: (nothing|everything|`[^`]+`(, `[^`]+`)*)\.$'
    local dir folder readme rule where entries sources file n line path first entry ok
    for dir in "$tree"/*/; do
        folder=$(basename "$dir")
        [[ $folder == build* ]] && continue # build trees
        sources=$(find "$dir" -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' \
            -o -name '*.h' -o -name '*.hpp' \) | sort)
        [[ -n $sources ]] || continue
        readme=$folder/README.md
        if [[ ! -f $tree/$readme ]]; then
            echo "check-layers: $folder/ has sources but no README.md to say what it may use"
            bad=1
            continue
        fi
        where=$(grep -n '^May use:' "$tree/$readme" || true)
        if [[ $(printf '%s' "$where" | grep -c '^') -ne 1 ]]; then
            echo "check-layers: $readme must have exactly one line that begins with 'May use:'"
            bad=1
            continue
        fi
        rule=${where#*:}
        where=$readme:${where%%:*}
        if [[ ! $rule =~ $form ]]; then
            echo "check-layers: $where: not of the form 'May use: \`folder/\`, \`folder/file\`.'" \
                "(or 'nothing.', 'everything.'): $rule"
            bad=1
            continue
        fi
        [[ $rule == 'May use: everything.' ]] && continue
        mapfile -t entries < <(grep -o '`[^`]*`' <<<"$rule" | tr -d '`')
        while IFS= read -r file; do
            while IFS=: read -r n line; do
                [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
                path=${BASH_REMATCH[1]}
                [[ $path == */* ]] || continue
                first=${path%%/*}
                [[ $first != "$folder" && $first != build* && -d $tree/$first ]] || continue
                ok=0
                for entry in "${entries[@]}"; do
                    if [[ $entry == */ ]]; then
                        [[ $path == "$entry"* ]] && ok=1
                    else
                        # shellcheck disable=SC2053 # the entry is a pattern
                        [[ $path == $entry ]] && ok=1
                    fi
                done
                if ((!ok)); then
                    echo "check-layers: ${file#"$tree"/}:$n: includes \"$path\", which $where" \
                        "does not allow: $rule"
                    bad=1
                fi
            done < <(grep -n '#[[:space:]]*include' "$file" || true)
        done <<<"$sources"
    done
    return $bad
}

if [[ ${1:-} == --includes ]]; then
    tree=$(cd "${2:?usage: check-layers.sh --includes TREE}" && pwd)
    check_includes "$tree"
    echo "check-layers: includes ok"
    exit 0
fi

commands=${1:?usage: check-layers.sh BUILD/compile_commands.json | --includes TREE}
status=0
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
    }' "$commands" || status=1
check_includes "$top" || status=1
((status == 0)) || exit 1
echo "check-layers: ok"
