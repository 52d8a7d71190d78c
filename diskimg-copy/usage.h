#pragma once

// The built-in manual, printed when the tool is started without a command.
extern const char* const USAGE;
