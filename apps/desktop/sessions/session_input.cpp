/*
 * Decodes `dataB64` arguments, raising the codec's text as a CommandError, and turns a queued
 * send's outcome into the command's answer.
 */
#include "sessions/session_input.hpp"

namespace ostrel {

Bytes decode_input(std::string_view data_b64) {
    auto decoded = base64_decode(data_b64);
    if (auto* error = std::get_if<std::string>(&decoded)) throw CommandError{std::move(*error)};
    return std::move(std::get<Bytes>(decoded));
}

asio::awaitable<Json> answer_delivery(OneShotReceiver<bool> sent) {
    auto ok = co_await sent.wait();
    // No value or false both answer "session ended"; only true answers null.
    if (!ok || !*ok) throw CommandError{"session ended"};
    co_return Json(nullptr);
}

asio::awaitable<Json> answer_null_now() { co_return Json(nullptr); }

}  // namespace ostrel
