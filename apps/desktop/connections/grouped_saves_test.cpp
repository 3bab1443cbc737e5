#include "connections/grouped_saves.hpp"

#include "lib/command.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace ostrel;

namespace {

// Records every answer in the order it was given.
struct Answers {
    std::mutex mu;
    std::vector<std::string> got;
    Responder responder(const std::string& call) {
        return Responder([this, call](bool ok, std::string json) {
            std::lock_guard lk(mu);
            got.push_back(call + (ok ? " ok " : " error ") + json);
        });
    }
};

// A save that waits, the first time, until the test lets it go on.
struct Disk {
    std::mutex mu;
    std::condition_variable cv;
    bool first_started = false;
    bool let_go = false;
    int saves = 0;
    std::vector<int> changes_seen;  // how many changes each save wrote
    int changes = 0;                // changes applied so far
    std::vector<FileResult> results;

    FileResult save() {
        std::unique_lock lk(mu);
        changes_seen.push_back(changes);
        if (saves++ == 0) {
            first_started = true;
            cv.notify_all();
            cv.wait(lk, [&] { return let_go; });
        }
        return results.at(static_cast<std::size_t>(saves - 1));
    }
};

}  // namespace

TEST(GroupedSaves, CallsQueuedDuringASaveShareTheNextSaveAndItsErrorInCallOrder) {
    GroupedSaves saves;
    Answers answers;
    Disk disk;
    disk.results = {std::nullopt, FileResult("No space left on device (os error 28)")};

    auto change = [&](const std::string& name) {
        return GroupedSaves::Call{[&] {
                                      std::lock_guard lk(disk.mu);
                                      ++disk.changes;
                                      return GroupedSaves::Outcome{nullptr, std::nullopt, true};
                                  },
                                  answers.responder(name)};
    };
    std::thread worker;
    auto start_if_asked = [&](bool asked) {
        if (asked) worker = std::thread([&] { saves.drain([&] { return disk.save(); }); });
    };

    start_if_asked(saves.enqueue(change("a")));
    {
        std::unique_lock lk(disk.mu);
        disk.cv.wait(lk, [&] { return disk.first_started; });
    }
    // While the first save is on its way: three changes, a read and a call that fails alone.
    EXPECT_FALSE(saves.enqueue(change("b")));
    EXPECT_FALSE(saves.enqueue(GroupedSaves::Call{[] { return GroupedSaves::Outcome{Json("list"), std::nullopt, false}; },
                                                  answers.responder("read")}));
    EXPECT_FALSE(saves.enqueue(change("c")));
    EXPECT_FALSE(saves.enqueue(GroupedSaves::Call{[]() -> GroupedSaves::Outcome { throw CommandError{"bad file"}; },
                                                  answers.responder("refused")}));
    EXPECT_FALSE(saves.enqueue(change("d")));
    {
        std::lock_guard lk(answers.mu);
        EXPECT_TRUE(answers.got.empty()) << "a call was answered before its save was done";
    }
    // The end of the process waits for the queue: not idle while a save is on its way.
    EXPECT_FALSE(saves.wait_idle(std::chrono::milliseconds(50)));
    std::thread waiter([&] { EXPECT_TRUE(saves.wait_idle(std::chrono::seconds(10))); });
    {
        std::lock_guard lk(disk.mu);
        disk.let_go = true;
        disk.cv.notify_all();
    }
    waiter.join();
    {
        std::lock_guard lk(answers.mu);
        EXPECT_EQ(answers.got.size(), 6u) << "idle before every call was answered";
    }
    worker.join();

    EXPECT_EQ(disk.saves, 2);
    EXPECT_EQ(disk.changes_seen, (std::vector<int>{1, 4}));
    EXPECT_EQ(answers.got, (std::vector<std::string>{
                               "a ok null",
                               "b error \"No space left on device (os error 28)\"",
                               "read ok \"list\"",
                               "c error \"No space left on device (os error 28)\"",
                               "refused error \"bad file\"",
                               "d error \"No space left on device (os error 28)\"",
                           }));

    // The queue is idle again: the next call asks for a worker of its own, and a group that
    // changed nothing is answered without a save.
    ASSERT_TRUE(saves.enqueue(GroupedSaves::Call{[] { return GroupedSaves::Outcome{Json(1), std::nullopt, false}; },
                                                 answers.responder("load")}));
    saves.drain([&] { return disk.save(); });
    EXPECT_EQ(disk.saves, 2);
    EXPECT_EQ(answers.got.back(), "load ok 1");
}

// A save that fails undoes the changes it carried, and a read queued after a change answers only
// once that change's save is over: it sees what the file holds, never a change that is undone.
TEST(GroupedSaves, AFailedSaveIsUndoneAndAReadWaitsForTheSaveBeforeIt) {
    GroupedSaves saves;
    Answers answers;
    Disk disk;
    disk.results = {std::nullopt, FileResult("Read-only file system (os error 30)"), std::nullopt};
    std::vector<std::string> store;  // touched only by the worker

    auto change = [&](const std::string& name) {
        return GroupedSaves::Call{[&, name] {
                                      store.push_back(name);
                                      return GroupedSaves::Outcome{nullptr, std::nullopt, true};
                                  },
                                  answers.responder(name)};
    };
    auto read = [&](const std::string& name) {
        return GroupedSaves::Call{[&] {
                                      std::string all;
                                      for (const auto& s : store) all += s;
                                      return GroupedSaves::Outcome{Json(all), std::nullopt, false};
                                  },
                                  answers.responder(name), true};
    };
    GroupedSaves::Checkpoint checkpoint = [&]() -> std::function<void()> {
        return [&store, before = store] { store = before; };
    };
    std::thread worker;
    ASSERT_TRUE(saves.enqueue(change("a")));
    worker = std::thread([&] { saves.drain([&] { return disk.save(); }, checkpoint); });
    {
        std::unique_lock lk(disk.mu);
        disk.cv.wait(lk, [&] { return disk.first_started; });
    }
    // One group: a read, two changes whose save fails, a read, a change that is saved, a read.
    for (auto call : {read("r1"), change("b"), change("c"), read("r2"), change("d"), read("r3")})
        EXPECT_FALSE(saves.enqueue(std::move(call)));
    {
        std::lock_guard lk(disk.mu);
        disk.let_go = true;
        disk.cv.notify_all();
    }
    ASSERT_TRUE(saves.wait_idle(std::chrono::seconds(10)));
    worker.join();
    EXPECT_EQ(disk.saves, 3);
    EXPECT_EQ(store, (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(answers.got, (std::vector<std::string>{
                               "a ok null",
                               "r1 ok \"a\"",
                               "b error \"Read-only file system (os error 30)\"",
                               "c error \"Read-only file system (os error 30)\"",
                               "r2 ok \"a\"",
                               "d ok null",
                               "r3 ok \"ad\"",
                           }));
}
