#include "support/testregistry.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

int runRegisteredTest(const RegisteredTest *tests, int count, int argc, char **argv)
{
    const RegisteredTest *found = nullptr;
    for (int i = 0; argc >= 2 && i < count; ++i) {
        if (std::strcmp(tests[i].name, argv[1]) == 0)
            found = &tests[i];
    }
    if (!found) {
        std::fprintf(stderr, "usage: %s <test> [QtTest options]\ntests:\n", argc ? argv[0] : "tests");
        for (int i = 0; i < count; ++i)
            std::fprintf(stderr, "  %s\n", tests[i].name);
        return 2;
    }
    // The test runs as if it were its own program: argv[0] names it (the application's name, and
    // so its settings' and data's folders, come from there) and its options follow.
    std::string program(argv[0]);
    const auto slash = program.find_last_of('/');
    program = (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) + found->name;
    std::vector<char *> args;
    args.push_back(program.data());
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    return found->main(argc - 1, args.data());
}

} // namespace testsupport
