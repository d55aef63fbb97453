#pragma once
// Given to the compiler ahead of every test source (see trv_add_gtest). A test program holds the
// tests of several source files, and a global environment that one file registers (an X server,
// a QApplication ...) is set up only when a test of that same file runs, as if each file had
// its own program.
#include <gtest/gtest.h>

namespace testing {
// Registers env for the tests defined in sourceFile; returns env.
Environment* AddGlobalTestEnvironmentOfSource(Environment* env, const char* sourceFile);
}  // namespace testing

#define AddGlobalTestEnvironment(env) AddGlobalTestEnvironmentOfSource((env), __BASE_FILE__)
