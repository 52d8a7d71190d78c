// Real .TAP files made by general Spectrum tools found on PATH (a BASIC text
// converter and an assembler), and a test guard for tools that may be missing.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/test_support.h"

// The full path of `tool` on PATH, or "" when it is not there.
std::string find_on_path(const std::string& tool);

// Runs `argv` (argv[0] found on PATH) in `cwd` with no input and its output
// discarded; returns its exit status, or -1 when it did not exit normally.
int run_tool(const std::vector<std::string>& argv, const std::string& cwd);

// A .TAP file with the BASIC program `text` (lines with numbers), named `name`,
// that starts at line `autostart` when loaded. Made in `dir`.
Bytes basic_tap(const TempDir& dir, const std::string& text, const std::string& name,
                int autostart);

// A .TAP file with a BASIC loader and the code block that `source` assembles to.
// The code block is named after "<stem>.tap". Made in `dir`.
Bytes assembled_tap(const TempDir& dir, const std::string& source, const std::string& stem);

// Skips the test when `tool` is not on PATH, or fails it when CI is set, where
// every tool must be installed.
#define REQUIRE_TOOL(tool)                                                     \
  do {                                                                         \
    if (find_on_path(tool).empty()) {                                          \
      if (std::getenv("CI") != nullptr) FAIL() << (tool) << " is not on PATH"; \
      GTEST_SKIP() << (tool) << " is not on PATH";                             \
    }                                                                          \
  } while (0)
