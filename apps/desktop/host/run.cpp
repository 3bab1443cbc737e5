#include "host/run.hpp"

#include "host/app_context.hpp"
#include "host/memory_return.hpp"
#include "host/painting_mode.hpp"
#include "host/single_instance.hpp"
#include "host/webkit_host.hpp"
#include "connections/tree_commands.hpp"
#include "files/private_temp_dir.hpp"
#include "lib/app.hpp"
#include "lib/data_dir.hpp"
#include "lib/dispatcher.hpp"
#include "sessions/page_sessions.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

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

// One program per data directory: a later start brings the running window to the front and
// ends. The claim lives for the whole process.
int claim_data_dir() {
    const auto dir = data_dir();
    const auto runtime = private_temp_dir();
    const auto* folder = std::get_if<std::filesystem::path>(&runtime);
    static InstanceClaim claim = claim_instance(dir, folder ? std::optional(*folder) : std::nullopt);
    if (auto* primary = std::get_if<PrimaryInstance>(&claim)) return primary->listener.get();
    const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
    if (ask_to_present(std::get<RunningInstance>(claim), startup_id ? startup_id : "")) end_process(0);
    std::fprintf(stderr, "Ostrel is already running with the data directory %s\n", dir.c_str());
    end_process(1);
}

}  // namespace

void run(int argc, char** argv) {
    // The process keeps the user's mask: what the user makes or downloads, and every program
    // started from here, gets it. The program's own files and folders (stores, vault, logs, the
    // engine's folders, remote-edit copies) are made private by the modes they are created with.

    HostOptions options;
    options.present_listener = claim_data_dir();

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

    // 5. Every call of the page goes to the dispatcher; a page that (re)loads ends the sessions
    // of the page before it.
    host.attach(app, &handle_invoke, &end_page_sessions);

    // 6. The application context, on its own thread.
    AppContext context = build_context_on_own_thread();

    // 7. The window and its event loop; closing the window ends the process once the tree changes
    // made before the close are on disk (at most a few seconds), with no other wind-down.
    auto error = host.run(std::move(context));
    wait_for_tree_saves(app, std::chrono::seconds(5));
    if (error) {
        std::fprintf(stderr, "error while running the Ostrel application: %s\n", error->c_str());
        end_process(1);
    }
    end_process(0);
}

}  // namespace ostrel::host
