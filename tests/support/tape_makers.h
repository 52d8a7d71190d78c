// Real .TAP files made by general Spectrum tools found on PATH (a BASIC text
// converter and an assembler), and a test guard for tools that may be missing.
#pragma once

#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/test_support.h"
#include "support/tools.h"

// A .TAP file with the BASIC program `text` (lines with numbers), named `name`,
// that starts at line `autostart` when loaded. Made in `dir`.
Bytes basic_tap(const TempDir& dir, const std::string& text, const std::string& name,
                int autostart);

// A .TAP file with a BASIC loader and the code block that `source` assembles to.
// The code block is named after "<stem>.tap". Made in `dir`.
Bytes assembled_tap(const TempDir& dir, const std::string& source, const std::string& stem);

// A .TAP file with only the code block that `source` assembles to, named after
// "<stem>.tap". Made in `dir`.
Bytes assembled_code_tap(const TempDir& dir, const std::string& source, const std::string& stem);

// The TZX file that the converter of the Spectrum tools makes of the .TAP file
// `tap`. Made in `dir`.
Bytes converted_tzx(const TempDir& dir, const Bytes& tap);
