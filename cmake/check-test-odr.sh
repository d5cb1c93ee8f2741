#!/usr/bin/env bash
# The tests of a folder share one executable (vantrel_test_folder), so two test files that each
# define a class or function of the same name with external linkage break the one-definition rule:
# the linker keeps one inline member, vtable or template copy for both, and one test silently runs
# the other's. This fails when a name that a test file defines at its top level is defined, with
# external linkage, in more than one object of its folder's executable.
#
#   check-test-odr.sh <tests/<folder> source dir> <object dir> [<source dir> <object dir>...]
#
# A helper that only its file uses belongs in an anonymous namespace (or is static).
set -euo pipefail
status=0
while [ $# -ge 2 ]; do
  src=$1 objdir=$2
  shift 2
  # Names defined at the top of a file: classes and structs, and functions (the name before "(").
  names=$( { sed -nE 's/^(class|struct) +([A-Za-z_][A-Za-z0-9_]*)( *[:{].*)?$/\2/p' "$src"/tst_*.cpp
             sed -nE 's/^[A-Za-z_][A-Za-z0-9_:<>, *&]* [*&]?([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/p' "$src"/tst_*.cpp
           } | sort -u)
  mapfile -t objects < <(find -L "$objdir" -name '*.o' | sort)
  if [ ${#objects[@]} -eq 0 ]; then
    echo "$objdir: no objects"
    status=1
    continue
  fi
  # Each object's external definitions that mention one of those names (as <length><name>, the
  # way they are mangled), counted once an object; those in more than one are demangled.
  mangled=$(awk 'NF { print length($0) $0 }' <<<"$names")
  clashes=$(nm -A -g --defined-only "${objects[@]}" \
              | { grep -F -f <(printf '%s\n' "$mangled") || true; } \
              | awk '{ object = $1; sub(/:[^:]*$/, "", object)
                       if (!((object, $NF) in seen)) { seen[object, $NF] = 1; count[$NF]++ } }
                     END { for (s in count) if (count[s] > 1) print s }' \
              | c++filt | sort -u)
  found=$(awk 'NR == FNR { if ($0 != "") want[$0] = 1; next }
               { owner = $0
                 sub(/^(vtable for |typeinfo name for |typeinfo for |guard variable for |non-virtual thunk to )/, "", owner)
                 sub(/\(.*/, "", owner); sub(/<.*/, "", owner); sub(/::.*/, "", owner); sub(/.* /, "", owner)
                 if (owner in want) print }' <(printf '%s\n' "$names") <(printf '%s\n' "$clashes"))
  if [ -n "$found" ]; then
    while IFS= read -r symbol; do
      echo "$src: '$symbol' is defined in more than one test file; give it internal linkage (anonymous namespace)"
    done <<<"$found"
    status=1
  fi
done
exit $status
