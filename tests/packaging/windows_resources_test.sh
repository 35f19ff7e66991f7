#!/usr/bin/env bash
# The Windows executable's resources as the built file holds them, read with the cross
# binutils: the six icon images, the icon group 32512, the version block and the manifest, each
# stored as language neutral (0), and the version block's own strings and translation under
# language 0 with code page 1200.
#
#   windows_resources_test.sh <objdump> <windres> <quellbrand.exe>
set -euo pipefail
objdump=${1:?usage: $0 <objdump> <windres> <quellbrand.exe>}
windres=${2:?usage: $0 <objdump> <windres> <quellbrand.exe>}
executable=${3:?usage: $0 <objdump> <windres> <quellbrand.exe>}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# One line "<type> <name> <language>" per resource, in objdump's hexadecimal. Its listing of
# the resource directory goes type, name, language, each level one column further in than the
# table that holds it.
listing=$("$objdump" -p "$executable" | awk '
  /The \.rsrc Resource Directory section/ { inside = 1; next }
  !inside { next }
  /^$/ { exit }
  {
    line = $0
    sub(/^[0-9a-f]+/, "", line)
    match(line, /^ */)
    indent = RLENGTH
  }
  line ~ /^ *Type Table:/ { type_indent = indent; next }
  line ~ /^ *Name Table:/ { name_indent = indent; next }
  line ~ /^ *Language Table:/ { language_indent = indent; next }
  line ~ /^ *Entry: / {
    if (!match(line, /(ID|name): [^,]+/)) next
    id = substr(line, RSTART, RLENGTH)
    sub(/^(ID|name): /, "", id)
    if (indent == type_indent + 1) type = id
    else if (indent == name_indent + 1) name = id
    else if (indent == language_indent + 1) print type, name, id
  }')
[ -n "$listing" ] || fail "objdump -p lists no resources in $executable"

number() {
  [[ $1 =~ ^(0x)?[0-9a-fA-F]+$ ]] || fail "resource \"$1\" has a name, where a number was expected"
  echo $((16#${1#0x}))
}

resources=()
not_neutral=()
while read -r type name language; do
  type=$(number "$type")
  name=$(number "$name")
  language=$(number "$language")
  resources+=("$type $name")
  if [ "$language" -ne 0 ]; then
    not_neutral+=("type $type, name $name: language $language ($(printf '0x%04x' "$language"))")
  fi
done <<<"$listing"

# RT_ICON (3) for each image of the group, RT_GROUP_ICON (14), RT_VERSION (16), RT_MANIFEST (24).
expected=("3 1" "3 2" "3 3" "3 4" "3 5" "3 6" "14 32512" "16 1" "24 1")
if [ "$(printf '%s\n' "${resources[@]}" | sort)" != "$(printf '%s\n' "${expected[@]}" | sort)" ]; then
  fail "the resources (type name) are: ${resources[*]}; expected: ${expected[*]}"
fi
if [ "${#not_neutral[@]}" -ne 0 ]; then
  printf 'FAIL: not language neutral: %s\n' "${not_neutral[@]}" >&2
  exit 1
fi

# windres reads the version block back as a resource script.
script=$("$windres" -i "$executable" -O rc)
grep -q '^ *BLOCK "000004b0"$' <<<"$script" \
  || fail "the version block's strings are not under language 0 with code page 1200 (BLOCK \"000004b0\")"
grep -Eq '^ *VALUE "Translation", 0x0, 1200$' <<<"$script" \
  || fail "the version block's translation is not language 0, code page 1200"
echo "PASS: ${#resources[@]} resources, all language neutral"
