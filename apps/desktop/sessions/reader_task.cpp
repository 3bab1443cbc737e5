#include "sessions/reader_task.hpp"

#include <exception>
#include <optional>
#include <utility>

namespace ostrel {

namespace {

struct Reader {
    App& app;
    std::string data_event;
    std::string closed_event;
    std::string id;
    Receiver<SessionEvent> events;
    std::unique_ptr<SessionLog> log;
    std::function<void(const std::string&)> unregister;
};

void emit_quietly(App& app, const std::string& event, const Json& payload) {
    try {
        app.emit(event, payload);
    } catch (const std::exception&) {
        // A failed emission is ignored; the reader goes on.
    }
}

asio::awaitable<void> run_reader(Reader r) {
    std::optional<SessionEvent> held;  // taken from the channel while joining output, not yet handled
    for (;;) {
        std::optional<SessionEvent> event;
        if (held) event = std::exchange(held, std::nullopt);
        else event = co_await r.events.recv();
        if (!event) break;  // every sender gone without Closed: no close line, no event
        if (auto* out = std::get_if<session::Output>(&*event)) {
            // While the page has not absorbed this session's earlier output, the reader waits:
            // the event channel fills and the session side's sends wait in turn.
            co_await r.app.credit().room(r.data_event);
            // The output already waiting in the channel joins this chunk, as far as the window
            // has room: after a pause the page gets the session's backlog at once, rather than
            // one small chunk first and the rest a delivery later while it has nothing to do.
            const std::size_t room = r.app.credit().room_left(r.data_event);
            while (out->bytes.size() < room) {
                auto next = r.events.try_recv();
                if (!next) break;
                auto* more = std::get_if<session::Output>(&*next);
                if (!more) {
                    held = std::move(next);
                    break;
                }
                out->bytes.insert(out->bytes.end(), more->bytes.begin(), more->bytes.end());
            }
            if (r.log && !out->bytes.empty())
                r.log->append(std::string_view(reinterpret_cast<const char*>(out->bytes.data()), out->bytes.size()));
            try {
                r.app.emit_output(r.data_event, std::move(out->bytes));
            } catch (const std::exception&) {
                // A failed emission is ignored; the reader goes on.
            }
            continue;
        }
        auto& closed = std::get<session::Closed>(*event);
        if (r.log) r.log->close(closed.reason);
        emit_quietly(r.app, r.closed_event, Json(closed.reason));
        break;  // messages after Closed are never read
    }
    r.app.credit().forget(r.data_event);
    r.unregister(r.id);
    r.events.reset();
    r.log.reset();
}

}  // namespace

void start_reader_task(App& app, std::string_view kind, std::string id, Receiver<SessionEvent> events,
                       std::unique_ptr<SessionLog> log, std::function<void(const std::string&)> unregister) {
    std::string prefix(kind);
    Reader r{app, prefix + "-data-" + id, prefix + "-closed-" + id, std::move(id), std::move(events), std::move(log),
             std::move(unregister)};
    app.runtime().spawn(run_reader(std::move(r)));
}

}  // namespace ostrel
