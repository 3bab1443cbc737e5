#pragma once
// The running sessions of one kind: session id -> the session's long-lived command sender, behind
// a lock of its own. Everyone else works on a clone taken under the lock; the lock is held only to
// find, clone, snapshot or remove, never across a send. Senders that leave the map are dropped
// after the lock is released.

#include "ostrel/chan.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrel {

template <class Command>
class SessionMap {
public:
    // Registers a session; an entry already under the id is replaced and its sender dropped.
    void insert(std::string id, Sender<Command> sender) {
        Sender<Command> replaced;
        std::lock_guard lk(mu_);
        auto [it, fresh] = map_.try_emplace(std::move(id), std::move(sender));
        if (!fresh) {
            replaced = std::move(it->second);
            it->second = std::move(sender);
        }
    }

    // A clone of the session's sender, or nothing when the id is not registered.
    std::optional<Sender<Command>> find(std::string_view id) const {
        std::lock_guard lk(mu_);
        auto it = map_.find(std::string(id));
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }

    // Takes the session's sender out of the map.
    std::optional<Sender<Command>> remove(std::string_view id) {
        std::optional<Sender<Command>> out;
        std::lock_guard lk(mu_);
        auto it = map_.find(std::string(id));
        if (it == map_.end()) return out;
        out.emplace(std::move(it->second));
        map_.erase(it);
        return out;
    }

    // Registers a session opened for `page`, unless a later page has come meanwhile: then nothing
    // is registered, `sender` is left with the caller, and the answer is false.
    bool insert_for_page(std::string id, Sender<Command>& sender, std::uint64_t page) {
        Sender<Command> replaced;
        std::lock_guard lk(mu_);
        if (page < page_) return false;
        auto [it, fresh] = map_.try_emplace(std::move(id), std::move(sender));
        if (!fresh) {
            replaced = std::move(it->second);
            it->second = std::move(sender);
        }
        return true;
    }

    // A new page has come: takes every sender out of the map, and refuses from now on sessions
    // opened for an earlier page.
    std::vector<Sender<Command>> take_all_for_new_page(std::uint64_t page) {
        std::vector<Sender<Command>> out;
        std::lock_guard lk(mu_);
        page_ = std::max(page_, page);
        out.reserve(map_.size());
        for (auto& [id, sender] : map_) out.push_back(std::move(sender));
        map_.clear();
        return out;
    }

    // Clones of every sender, in the map's order.
    std::vector<Sender<Command>> snapshot() const {
        std::lock_guard lk(mu_);
        std::vector<Sender<Command>> out;
        out.reserve(map_.size());
        for (const auto& [id, sender] : map_) out.push_back(sender);
        return out;
    }

    bool contains(std::string_view id) const {
        std::lock_guard lk(mu_);
        return map_.count(std::string(id)) != 0;
    }

private:
    mutable std::mutex mu_;
    std::unordered_map<std::string, Sender<Command>> map_;
    std::uint64_t page_ = 0;
};

}  // namespace ostrel
