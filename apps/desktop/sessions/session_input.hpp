#pragma once
// The input commands every session kind has: write, resize and disconnect, and broadcast for a
// kind that has it (see session_kinds.hpp). Each works on the kind's state.
//
// Keystroke order: task commands run on the runtime in no particular order, so each of these
// bodies does its lookup, decoding and queueing as a plain function, which the dispatcher calls
// on the delivering thread in call order (see `TaskBody`). Each command's send is queued on the
// session's channel right there; the channel admits waiting sends first come, first served. The
// returned coroutine only waits for its own send, so writes, resizes and broadcasts of one session
// reach it in the order the page sent them. A close goes ahead of them all (see
// session_disconnect).

#include "lib/base64.hpp"
#include "lib/command.hpp"
#include "sessions/session_map.hpp"
#include "ostrel/oneshot.hpp"
#include "ostrel/session_messages.hpp"

#include <asio/bind_executor.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {

// A clone of the session's sender; fails with "no such session: {id}".
template <class Command>
Sender<Command> session_sender(const SessionMap<Command>& sessions, std::string_view id) {
    auto sender = sessions.find(id);
    if (!sender) throw CommandError{"no such session: " + std::string(id)};
    return std::move(*sender);
}

// The decoded bytes of a `dataB64` argument; fails with the codec's text.
Bytes decode_input(std::string_view data_b64);

// Queues the command on the session's channel now (waiting, in order, while it is full); the
// receiver then yields whether the session task took it. The clone lives until the send ends.
template <class Command>
OneShotReceiver<bool> queue_command(App& app, Sender<Command> sender, Command command) {
    auto [done, sent] = make_oneshot<bool>();
    auto on_sent = asio::bind_executor(app.runtime().executor(), [done = std::move(done), keep = sender](bool ok) mutable {
        keep.reset();
        done.send(ok);
    });
    sender.async_send(std::move(command), std::move(on_sent));
    return std::move(sent);
}

// Waits for a queued send: null, or "session ended" when the session task has let go.
asio::awaitable<Json> answer_delivery(OneShotReceiver<bool> sent);
// Answers null.
asio::awaitable<Json> answer_null_now();

// "{name}_write": `id`, `dataB64`.
template <class Kind>
asio::awaitable<Json> session_write(Call& c) {
    using Command = typename Kind::Command;
    std::string id = c.args.text("id");
    std::string data = c.args.text("dataB64");
    Sender<Command> sender = session_sender(c.app.state<typename Kind::State>()->sessions, id);
    Bytes bytes = decode_input(data);
    return answer_delivery(queue_command(c.app, std::move(sender), Command{session::Write{std::move(bytes)}}));
}

// "{name}_resize": `id`, `cols`, `rows`.
template <class Kind>
asio::awaitable<Json> session_resize(Call& c) {
    using Command = typename Kind::Command;
    std::string id = c.args.text("id");
    std::uint32_t cols = c.args.u32("cols");
    std::uint32_t rows = c.args.u32("rows");
    Sender<Command> sender = session_sender(c.app.state<typename Kind::State>()->sessions, id);
    return answer_delivery(queue_command(c.app, std::move(sender), Command{session::Resize{cols, rows}}));
}

// "{name}_disconnect": `id`. Lets go of what the state keeps for the session besides its sender
// (for SSH its share of the SFTP client, dropped outside the state's lock), removes the id and
// closes the session's channel with Close: the Close goes ahead of whatever input is queued
// (dropped, as the close would drop it anyway) and never waits for room, so a session stuck on a
// peer that stopped reading is still ended. Null whether or not it was registered.
template <class Kind>
asio::awaitable<Json> session_disconnect(Call& c) {
    std::string id = c.args.text("id");
    auto state = c.app.state<typename Kind::State>();
    state->forget(id);
    if (auto sender = state->sessions.remove(id)) sender->close_with(typename Kind::Command{session::Close{}});
    return answer_null_now();
}

// "{name}_broadcast": `dataB64`. Queues the bytes for every session of the kind registered now
// and answers null at once (also when there is none): a session whose channel is full gets them
// when it has room, in order with its other input, without holding up the others or the answer.
template <class Kind>
asio::awaitable<Json> session_broadcast(Call& c) {
    using Command = typename Kind::Command;
    std::string data = c.args.text("dataB64");
    Bytes bytes = decode_input(data);
    for (auto& sender : c.app.state<typename Kind::State>()->sessions.snapshot())
        queue_command(c.app, std::move(sender), Command{session::Write{bytes}});
    return answer_null_now();
}

}  // namespace ostrel
