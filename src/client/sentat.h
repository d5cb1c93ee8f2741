#pragma once
// When a request went out, on the steady clock. What the service says about who is signed in is
// weighed by it: the answer to the later question is the newer word, whichever arrives first.

#include <chrono>

using SentAt = std::chrono::steady_clock::time_point;
