#include "commands/delete.h"

void kavlofiledelete(RunContext&, std::uint8_t, std::uint8_t) {}
