#include "support/testregistry.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

namespace {

// Filled by static initialisers, so reached through a function: no order between the files.
std::map<std::string, TestMain> &registry()
{
    static std::map<std::string, TestMain> tests;
    return tests;
}

std::string baseName(const char *path)
{
    std::string name(path);
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (const auto dot = name.find('.'); dot != std::string::npos)
        name.erase(dot);
    return name;
}

} // namespace

bool registerTest(const char *file, TestMain main)
{
    registry()[baseName(file)] = main;
    return true;
}

int runRegisteredTest(int argc, char **argv)
{
    const auto &tests = registry();
    const auto found = argc >= 2 ? tests.find(argv[1]) : tests.end();
    if (found == tests.end()) {
        std::fprintf(stderr, "usage: %s <test> [QtTest options]\ntests:\n", argc ? argv[0] : "tests");
        for (const auto &[name, main] : tests)
            std::fprintf(stderr, "  %s\n", name.c_str());
        return 2;
    }
    // The test runs as if it were its own program: argv[0] names it (the application's name, and
    // so its settings' and data's folders, come from there) and its options follow.
    std::string program(argv[0]);
    const auto slash = program.find_last_of('/');
    program = (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) + found->first;
    std::vector<char *> args;
    args.push_back(program.data());
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    return found->second(argc - 1, args.data());
}

} // namespace testsupport
