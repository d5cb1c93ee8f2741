#!/usr/bin/env bash
# script/check-style against a scratch repository holding the real .clang-format and the script
# itself: a commit of well-formatted code passes, a badly formatted file (committed, changed or
# untracked) fails naming it, and untouched badly formatted code is left alone.
# usage: check-style-selftest.sh <source-root> <work-dir>
set -euo pipefail
root=$1
work=$2
rm -rf "$work"
mkdir -p "$work/script" "$work/src"
cp "$root/.clang-format" "$work/"
cp "$root/script/check-style" "$work/script/"
cd "$work"
git init -q .
git config user.email selftest@vantrel.test
git config user.name selftest
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_pass() {
  script/check-style >out.log 2>&1 || { cat out.log; fail "$1: the check failed"; }
}
expect_fail() { # <what> <file>
  if script/check-style >out.log 2>&1; then cat out.log; fail "$1: the check passed"; fi
  grep -q "check-style: $2 " out.log || { cat out.log; fail "$1: $2 not named"; }
}
commit() { git add -A && git commit -qm "$1"; }
echo '/*.log' >.gitignore

good='int twice(int value)
{
    if (value > 0 && value < 100) {
        return value * 2;
    }
    return 0;
}
'
mkdir -p src/core src/legacy
printf '%s' "$good" >src/core/good.cpp
commit "first"
expect_pass "a first commit, nothing to compare with"

printf 'int   bad(int *a){ return *a; }\n' >src/core/bad.h
commit "bad"
expect_fail "a badly formatted new file" src/core/bad.h
grep -q "good.cpp" out.log && fail "a formatted file was named"

printf 'int bad(int *a)\n{\n    return *a;\n}\n' >src/core/bad.h
commit "fixed"
expect_pass "the file formatted in the next commit"

printf '%s' "$good" | sed 's/return 0;/return 1;/' >src/core/good.cpp
commit "changed"
expect_pass "a well-formatted change"

printf '%s' "$good" | sed 's/value \* 2;/value*2 ;/' >src/core/good.cpp
expect_fail "a badly formatted line in an uncommitted change" src/core/good.cpp
git checkout -q -- src/core/good.cpp

printf 'struct  Loose{int x;};\n' >src/core/loose.h
expect_fail "a badly formatted untracked file" src/core/loose.h
rm src/core/loose.h

# Code from before the format: once the tree holds it, nothing is checked until it is formatted.
printf 'int  legacy( int a ){return a;}\n' >src/legacy/legacy.cpp
commit "legacy"
expect_fail "a badly formatted new file" src/legacy/legacy.cpp
printf 'int  legacy( int a ){return a;}\nint  more( int a ){return a;}\n' >src/legacy/legacy.cpp
commit "more legacy"
expect_pass "a change to a tree not formatted yet"
grep -q "does not follow .clang-format yet" out.log || fail "no note that nothing was checked"

# The commit that formats the whole tree is the formatter's own output and passes; from then on
# the code it formatted is held to the format.
clang-format -i --style=file src/*/*.cpp src/*/*.h
commit "format"
expect_pass "the whole-tree formatting commit"
printf 'int added( int a ) { return a+1; }\n' >>src/legacy/legacy.cpp
commit "after"
expect_fail "a badly formatted line in formerly old code" src/legacy/legacy.cpp
echo "check-style selftest passed"
