#pragma once

// The built-in manual, printed when the tool is started without a command, with
// -h or --help alone, or with a single argument it does not understand.
extern const char* const USAGE;
