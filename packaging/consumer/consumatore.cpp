// consumatore: uses the installed console library the way a program of its
// own would, one call from each header it is likely to need.
#include "console/console.h"

#include <cstdint>
#include <string>
#include <vector>

int main() {
  const std::vector<std::string> parole = console::splitFields("  uno\tdue tre ");
  console::printLine("parole:", parole);
  console::printText("carta n. %d, saldo %.2f\n", std::int64_t{1709}, 100.5);
  console::printText("console %d.%d.%d\n", console::versionMajor, console::versionMinor,
                     console::versionPatch);
}
