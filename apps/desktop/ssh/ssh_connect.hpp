#pragma once
// ssh_connect: opens an interactive SSH terminal session and registers it.
//
// Answers {"status":"connected","sessionId","logFile"?}, {"status":"newKey","algorithm",
// "fingerprint"} or {"status":"mismatch","recordedAlgorithm","recordedFingerprint",
// "offeredAlgorithm","offeredFingerprint"}; every other outcome is an error text.

#include "lib/command.hpp"

namespace ostrel {

asio::awaitable<Json> ssh_connect(Call& call);

}  // namespace ostrel
