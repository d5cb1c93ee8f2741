#pragma once
// Every test class of a tests/ folder is built into one executable, tests_<folder>, which runs the
// class its first argument names: `tests_composer tst_drafting -v2`. This header is put before
// each test source of such an executable (CMake's -include), so the file's QTEST_MAIN,
// QTEST_GUILESS_MAIN or QTEST_APPLESS_MAIN registers what would have been its main() under the
// file's name instead. The sources themselves stay as they would be alone.

#include <QtTest/qtest.h>

namespace testsupport {

using TestMain = int (*)(int argc, char **argv);
// Records `main` as the test of `file` (its name without folder and extension); always true.
bool registerTest(const char *file, TestMain main);
// main() of a folder's executable: runs the test that argv[1] names with the rest of the arguments,
// under that test's own program name, or lists the tests when none is named.
int runRegisteredTest(int argc, char **argv);

} // namespace testsupport

// The body is qtest.h's own; only the function's name and linkage change.
#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                          \
    static int vantrelTestMain_##TestObject(int argc, char *argv[])                                 \
    {                                                                                                \
        TESTLIB_SELFCOVERAGE_START(#TestObject)                                                      \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                           \
        __VA_ARGS__                                                                                  \
        TestObject tc;                                                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                                                   \
        return QTest::qExec(&tc, argc, argv);                                                        \
    }                                                                                                \
    [[maybe_unused]] static const bool vantrelTestRegistered_##TestObject =                         \
        testsupport::registerTest(__FILE__, &vantrelTestMain_##TestObject);
