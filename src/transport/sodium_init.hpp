#pragma once

namespace tapdeck {

// Initialises libsodium once per process (thread-safe, idempotent): it seeds the random
// generator and selects the fastest cipher implementations for this CPU. Aborts when the
// library cannot start, because nothing secure could follow.
void initSodium();

}  // namespace tapdeck
