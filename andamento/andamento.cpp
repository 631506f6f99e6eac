// andamento: two fixed lines; the blank that ends the first one is part of it.
#include "console/console.h"

int main() {
  console::printLine("++-+-+ ");
  console::printLine("somma:31");
}
