// Test entry: optionally switches the whole process to the locale named by BWC_TEST_LOCALE (to prove the
// number codecs ignore LC_NUMERIC), then runs GoogleTest.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (const char* loc = std::getenv("BWC_TEST_LOCALE"); loc && *loc) {
        if (!std::setlocale(LC_ALL, loc)) {
            std::fprintf(stderr, "locale %s is not installed\n", loc);
            return 1;
        }
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 1.5);
        std::fprintf(stderr, "running under locale %s (printf writes 1.5 as %s)\n", loc, buf);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
