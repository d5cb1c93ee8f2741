#!/bin/sh
# Compiler launcher of a folder's test executable (vantrel_test_folder): compiles, then renames
# the main() of a test's object (tst_<name>.cpp.o) to vantrel_test_main_tst_<name>, which the
# executable's generated main() calls when asked for that test. The test sources stay as they
# would be alone, and nothing comes before the precompiled header.
#   test-main-rename.sh [launcher...] <compiler> <arguments...>
# An empty launcher word is no command.
while [ $# -gt 0 ] && [ -z "$1" ]; do shift; done
"$@" || exit
object=
while [ $# -gt 0 ]; do
  if [ "$1" = -o ]; then object=$2; fi
  shift
done
case $object in
  */tst_*.cpp.o)
    name=${object##*/}
    name=${name%.cpp.o}
    objcopy --redefine-sym "main=vantrel_test_main_$name" "$object" ;;
esac
