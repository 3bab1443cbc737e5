#include "host/run.hpp"

#include "host/app_context.hpp"
#include "host/memory_return.hpp"
#include "host/painting_mode.hpp"
#include "host/single_instance.hpp"
#include "host/start_message.hpp"
#include "host/webkit_host.hpp"
#include "connections/tree_commands.hpp"
#include "known_hosts/host_key_store.hpp"
#include "files/private_temp_dir.hpp"
#include "lib/app.hpp"
#include "lib/data_dir.hpp"
#include "lib/dispatcher.hpp"
#include "sessions/page_sessions.hpp"
#include "transfers/transfer_engine.hpp"
#include "vault/vault_commands.hpp"

#include "ostrel/ssh/copy_leftovers.hpp"
#include "ostrel/ssh/copy_record.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace ostrel::host {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "gen-app-context";  // at most 15 bytes

[[noreturn]] void end_process(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

struct ContextJob {
    EmbeddedAssets assets;
    std::optional<AppContext> context;
};

void* build_context_thread(void* data) {
    pthread_setname_np(pthread_self(), kContextThreadName);
    auto* job = static_cast<ContextJob*>(data);
    job->context = build_app_context(job->assets);
    return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
AppContext build_context_on_own_thread() {
    ContextJob job{embedded_assets(), std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(rc), rc);
        end_process(1);
    }
    if (pthread_join(thread, nullptr) != 0 || !job.context) std::abort();
    return std::move(*job.context);
}

// A start that cannot go on: the text on stderr and in a small window, then the end.
[[noreturn]] void refuse_start(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    show_start_message(text);
    end_process(1);
}

// This run's claim on its data directory, held for the whole process.
PrimaryInstance* held_claim = nullptr;
// The program, once start-up has made it.
App* running_app = nullptr;

// One program per data directory: a later start brings the running window to the front and
// ends; one that meets a program that is ending waits for it and then starts. The claim lives
// for the whole process; the data directory checked is the one the run uses, and the run keeps
// the data directory's own lock (taken here, or by the first write that makes the folder).
int claim_data_dir() {
    const auto dir = data_dir();
    const auto runtime = private_temp_dir();
    const auto* folder = std::get_if<std::filesystem::path>(&runtime);
    const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
    static StartOutcome start = start_instance(dir, user_state_home() / "ostrel",
                                               folder ? std::optional(*folder) : std::nullopt,
                                               startup_id ? startup_id : "");
    if (auto* primary = std::get_if<PrimaryInstance>(&start)) {
        keep_data_dir(dir, primary->data_dir, primary->dir_lock.release());
        held_claim = primary;
        return primary->listener.get();
    }
    if (auto* refused = std::get_if<RefusedStart>(&start)) refuse_start(refused->text);
    const auto outcome = std::get<PresentOutcome>(start);
    if (outcome == PresentOutcome::Presented) end_process(0);
    std::string text = "Ostrel is already running with the data directory " + dir.string();
    switch (outcome) {
        case PresentOutcome::Ending:
            text += ", and it has not ended within " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kEndingWait).count()) +
                    " s of closing; start it again once it has ended";
            break;
        case PresentOutcome::NoAnswer:
            text += ", and it does not answer; its window could not be brought to the front";
            break;
        case PresentOutcome::OtherUser:
            text += "; its socket is held by another user's program, so its window was not asked for";
            break;
        default:
            text += "; its window could not be reached";
            if (const auto* why = std::get_if<std::string>(&runtime)) text += " (" + *why + ")";
            break;
    }
    refuse_start(text);
}

// Waits for the writes of every store that commands called before the close have begun, all of
// them within `limit`.
void wait_for_saves(App& app, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    auto left = [&] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    };
    wait_for_tree_saves(app, left());
    wait_for_vault_saves(app, left());
    if (!wait_for_host_key_records(left()))
        std::fprintf(stderr, "Ostrel: a host key was still being recorded at exit\n");
}

// The wind-down's own steps are bounded (2 s for transfers, 5 s for saves); this is the bound of
// the whole, whatever a file system does to its last steps (the claim's release among them).
constexpr auto kWindDownLimit = std::chrono::seconds(8);

// The one way the program ends once its window has been up: the window closed, a signal that
// closed it, or the display gone. Running transfers are cancelled and their temporary files
// removed, every change made before is on disk (at most a few seconds in all), then the claim goes.
// The steps run on a thread of their own, never joined: one that hangs in a file system (a stalled
// mount under the data folder) is left behind when the bound has passed, and the process ends.
[[noreturn]] void wind_down(int code) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([done] {
        // Later starts wait for the end from now on, rather than ask for a window that is gone.
        if (held_claim) announce_ending(*held_claim);
        if (running_app) {
            end_transfers(*running_app, std::chrono::seconds(2));
            wait_for_saves(*running_app, std::chrono::seconds(5));
        }
        if (held_claim) release_instance(*held_claim);
        done->set_value();
    }).detach();
    if (finished.wait_for(kWindDownLimit) != std::future_status::ready)
        std::fprintf(stderr, "Ostrel: the wind-down did not end within %lld s; ending without it\n",
                     static_cast<long long>(kWindDownLimit.count()));
    end_process(code);
}

[[noreturn]] void on_display_lost() { wind_down(1); }

}  // namespace

void run(int argc, char** argv) {
    // The process keeps the user's mask: what the user makes or downloads, and every program
    // started from here, gets it. The program's own files and folders (stores, vault, logs, the
    // engine's folders, remote-edit copies) are made private by the modes they are created with.

    HostOptions options;
    options.present_listener = claim_data_dir();
    options.display_lost = &on_display_lost;
    // What each copy may leave beside its target is recorded in the data directory; what a run
    // killed in the middle of a download left goes now (a remote leftover, at the next copy
    // through its server).
    ssh::keep_copy_records_in(&copy_records_path);
    ssh::clean_local_copy_leftovers();

    // Before any thread starts: how the browser engine will paint, and how freed memory goes back.
    choose_painting_mode();
    fix_allocator_thresholds();

    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation") options.automation = true;

    // 1-3. The host with the opener and the clipboard.
    static WebKitHost host(std::move(options));
    host.add_opener();
    host.add_clipboard();

    // 4. The managed states, in order.
    static App app(host);
    register_managed_states(app);
    running_app = &app;

    // 5. Every call of the page goes to the dispatcher; a page that (re)loads ends the sessions
    // of the page before it.
    host.attach(app, &handle_invoke, &end_page_sessions);

    // 6. The application context, on its own thread.
    AppContext context = build_context_on_own_thread();

    // 7. The window and its event loop; closing the window (also by SIGTERM, SIGINT or SIGHUP)
    // ends the process once the running transfers are cancelled and their temporary files removed
    // (at most 2 s) and every change made before the close is on disk (at most a few seconds in
    // all): the tree's, the vault's and the recorded host keys'; a lost display ends it the same
    // way. There is no other wind-down.
    auto error = host.run(std::move(context));
    if (error) {
        std::fprintf(stderr, "error while running the Ostrel application: %s\n", error->c_str());
        wind_down(1);
    }
    wind_down(0);
}

}  // namespace ostrel::host
