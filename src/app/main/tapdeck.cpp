#include <cstdio>

// The host is being built; until then this entry point says what it will become.
int main() {
  std::puts(
      "tapdeck: the host that a paired phone uses as trackpad, keyboard, remote and screen "
      "viewer. Not built yet: this executable is a placeholder.");
  return 0;
}
