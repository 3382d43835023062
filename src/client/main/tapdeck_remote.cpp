#include <cstdio>

// The phone-side client; its commands arrive with the host.
int main() {
  std::puts(
      "tapdeck-remote: the phone-side client. Not built yet: this executable is a placeholder.");
  return 0;
}
