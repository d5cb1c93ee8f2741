#pragma once
// Every test class of a tests/ folder is built into one executable, tests_<folder>, which runs the
// class its first argument names: `tests_composer tst_drafting -v2`. Each test's own main() (its
// QTEST_MAIN) is renamed in its object to vantrel_test_main_<test> (cmake/test-main-rename.sh), and
// the executable's generated main() hands them over here.

namespace testsupport {

struct RegisteredTest {
    const char *name;
    int (*main)(int argc, char **argv);
};

// Runs the test that argv[1] names with the rest of the arguments, under that test's own program
// name, or lists the tests when none is named.
int runRegisteredTest(const RegisteredTest *tests, int count, int argc, char **argv);

} // namespace testsupport
