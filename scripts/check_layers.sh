#!/usr/bin/env bash
# The folders of src/ are layers, lowest first. A unit may include headers of
# its own folder and of folders below it, never of one above: a lower layer
# that needs the core is given a hook the core fills at start-up. Lists every
# include that runs upward and fails when there is one.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

LAYERS=(base config keys window emul serial exec menus dial core)

declare -A rank
for i in "${!LAYERS[@]}"; do
    rank[${LAYERS[$i]}]=$i
done

status=0
for dir in src/*/; do
    folder=$(basename "$dir")
    if [[ -z ${rank[$folder]+x} ]]; then
        echo "src/$folder: a folder without a place in the layer order (scripts/check_layers.sh)"
        status=1
        continue
    fi
    while IFS=: read -r file line text; do
        target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"$text")
        [[ $target == "$text" || -z ${rank[$target]+x} ]] && continue
        if (( rank[$target] > rank[$folder] )); then
            echo "$file:$line: $folder includes $target, a layer above it:$text"
            status=1
        fi
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir" || true)
done

if (( status == 0 )); then
    echo "layers in order: ${LAYERS[*]}"
fi
exit $status
