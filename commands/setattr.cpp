#include "commands/setattr.h"

void kavlofilesetattr(RunContext&, std::uint8_t, std::uint8_t, const char*) {}
