#include "lib/dispatcher.hpp"

#include <asio/post.hpp>

#include <memory>
#include <optional>

namespace ostrel {

namespace {

const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name) {
    for (const auto& spec : table)
        if (spec.name == name) return &spec;
    return nullptr;
}

// A task call's invoke and the Call that refers into it, kept at one address for the task's life.
struct TaskCall {
    explicit TaskCall(Invoke&& i)
        : invoke(std::move(i)), call{*invoke.app, invoke.name, Args(invoke.name, invoke.args), invoke.app->page()} {}
    Invoke invoke;
    Call call;
};

asio::awaitable<void> run_task(std::unique_ptr<TaskCall> task, asio::awaitable<Json> body) {
    const Responder& responder = task->invoke.responder;
    try {
        Json result = co_await std::move(body);
        responder.resolve(result);
    } catch (...) {
        responder.reject(current_error_text());
    }
}

// A blocking call's body and answer, on the blocking pool.
void run_blocking_call(TaskCall& task, BlockingBody body) {
    const Responder& responder = task.invoke.responder;
    try {
        responder.resolve(body(task.call));
    } catch (...) {
        responder.reject(current_error_text());
    }
}

}  // namespace

bool dispatch_command(Invoke&& invoke) { return dispatch_command(std::move(invoke), command_table()); }

bool dispatch_command(Invoke&& invoke, std::span<const CommandSpec> table) {
    const CommandSpec* spec = find_command(table, invoke.name);
    if (!spec) return false;
    if (spec->runs == Runs::Task) {
        App& app = *invoke.app;
        auto task = std::make_unique<TaskCall>(std::move(invoke));
        // The body is called here, in call order; a coroutine body only starts on the runtime.
        std::optional<asio::awaitable<Json>> body;
        try {
            body.emplace(spec->task(task->call));
        } catch (...) {
            task->invoke.responder.reject(current_error_text());
            return true;
        }
        app.runtime().spawn(run_task(std::move(task), std::move(*body)));
        return true;
    }
    if (spec->runs == Runs::Blocking) {
        App& app = *invoke.app;
        // The page is read here, at dispatch; the arguments and the body wait for the worker.
        auto job = [task = std::make_unique<TaskCall>(std::move(invoke)), body = spec->blocking] {
            run_blocking_call(*task, body);
        };
        asio::post(app.runtime().blocking_pool(), std::move(job));
        return true;
    }
    Call call{*invoke.app, invoke.name, Args(invoke.name, invoke.args), invoke.app->page()};
    try {
        if (spec->runs == Runs::Handed)
            spec->handed(call, invoke.responder);
        else
            invoke.responder.resolve(spec->at_once(call));
    } catch (...) {
        invoke.responder.reject(current_error_text());
    }
    return true;
}

void handle_invoke(Invoke&& invoke) {
    std::string name = invoke.name;
    Responder responder = invoke.responder;
    if (!dispatch_command(std::move(invoke))) responder.reject("Command " + name + " not found");
}

}  // namespace ostrel
