// consumatore_condiviso: a program that knows only the shared object saluti,
// through which the console library prints.
#include <cstdint>

extern "C" void saluta(const char *nome, std::int64_t volte);

int main() { saluta("  uno\tdue ", 3); }
