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

# Before any code: an old, badly formatted file in the first commit, which has no parent.
printf 'int  legacy( int a ){return a;}\n' >src/legacy.cpp
commit "first"
expect_pass "a first commit, nothing to compare with"

good='int twice(int value)
{
    if (value > 0 && value < 100) {
        return value * 2;
    }
    return 0;
}
'
printf '%s' "$good" >src/good.cpp
commit "good"
expect_pass "a well-formatted new file"

printf 'int  legacy( int a ){return a;}\nint added(int a)\n{\n    return a + 1;\n}\n' >src/legacy.cpp
commit "legacy"
expect_pass "well-formatted lines added to a file that is not formatted"

printf 'int   bad(int *a){ return *a; }\n' >src/bad.h
commit "bad"
expect_fail "a badly formatted committed file" src/bad.h
grep -q "good.cpp" out.log && fail "a formatted file was named"

printf 'int bad(int *a)\n{\n    return *a;\n}\n' >src/bad.h
commit "fixed"
expect_pass "the file formatted in the next commit"

printf 'int  legacy( int a ){return a;}\nint added(int a)\n{\n    return a+1 ;\n}\n' >src/legacy.cpp
expect_fail "a badly formatted line in an uncommitted change" src/legacy.cpp
git checkout -q -- src/legacy.cpp

printf 'struct  Loose{int x;};\n' >src/loose.h
expect_fail "a badly formatted untracked file" src/loose.h
echo "check-style selftest passed"
