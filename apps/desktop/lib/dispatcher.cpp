#include "lib/dispatcher.hpp"

#include <exception>

namespace ostrel {

namespace {

const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name) {
    for (const auto& spec : table)
        if (spec.name == name) return &spec;
    return nullptr;
}

asio::awaitable<void> run_task(Invoke invoke, TaskBody body) {
    Call call{*invoke.app, invoke.name, Args(invoke.name, invoke.args)};
    try {
        Json result = co_await body(call);
        invoke.responder.resolve(result);
    } catch (const CommandError& e) {
        invoke.responder.reject(e.text);
    } catch (const std::exception& e) {
        invoke.responder.reject(e.what());
    }
}

}  // namespace

bool dispatch_command(Invoke&& invoke) { return dispatch_command(std::move(invoke), command_table()); }

bool dispatch_command(Invoke&& invoke, std::span<const CommandSpec> table) {
    const CommandSpec* spec = find_command(table, invoke.name);
    if (!spec) return false;
    if (spec->runs == Runs::Task) {
        App& app = *invoke.app;
        app.runtime().spawn(run_task(std::move(invoke), spec->task));
        return true;
    }
    Call call{*invoke.app, invoke.name, Args(invoke.name, invoke.args)};
    try {
        invoke.responder.resolve(spec->at_once(call));
    } catch (const CommandError& e) {
        invoke.responder.reject(e.text);
    } catch (const std::exception& e) {
        invoke.responder.reject(e.what());
    }
    return true;
}

void handle_invoke(Invoke&& invoke) {
    std::string name = invoke.name;
    Responder responder = invoke.responder;
    if (!dispatch_command(std::move(invoke))) responder.reject("Command " + name + " not found");
}

}  // namespace ostrel
