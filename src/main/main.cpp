// Process entry point.
#include <cstdio>

int main() {
  std::fputs("velbora: the application is not assembled yet\n", stderr);
  return 1;
}
