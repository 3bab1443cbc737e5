#include "remote_replacement.hpp"

#include "ostrel/ssh/file_entry.hpp"
#include "ostrel/ssh/temp_name.hpp"

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>


namespace ostrel::ssh {

TargetKept::TargetKept(const std::string& target)
    : SftpError(SftpError::Kind::Sftp, valid_utf8(target) + " exists already: skipped, left as it is") {}

namespace detail {

namespace {

using sftp::Attrs;

constexpr std::uint32_t kTypeBits = 0170000u;
constexpr std::uint32_t kDirType = 0040000u;
constexpr std::uint32_t kRegularType = 0100000u;

const Attrs* attrs_of(const SftpAnswer& a) {
    auto* m = a.ok ? std::get_if<sftp::AttrsMsg>(&a.body) : nullptr;
    return m != nullptr ? &m->attrs : nullptr;
}

bool is_type(const Attrs& a, std::uint32_t type) { return a.permissions && (*a.permissions & kTypeBits) == type; }

std::optional<Attrs> attrs_in(const SftpAnswer& a) {
    const Attrs* attrs = attrs_of(a);
    return attrs != nullptr ? std::optional<Attrs>(*attrs) : std::nullopt;
}

std::string encode_probe(std::uint32_t id, const std::string& target) {
    return sftp::encode_open(id, target, sftp::kFxfWrite);
}

// The probe's handle, closed at once without waiting: nothing is written through it.
void close_probe(const std::shared_ptr<SftpClient>& client, const SftpAnswer& a) {
    auto* h = a.ok ? std::get_if<sftp::HandleMsg>(&a.body) : nullptr;
    if (h != nullptr && client) client->send_and_forget([handle = h->handle](std::uint32_t id) {
        return sftp::encode_path_request(sftp::kClose, id, handle);
    });
}

// The answers of a regular file's replace that the copy waits for before its handle: the probe,
// the OPEN of the new file, the new file's LSTAT and the folder's STAT. Their completions may run
// on the client's thread or on its time-out sweep.
struct ReplaceLook {
    enum Slot { Probe, Open, Made, Folder, kSlots };
    std::mutex mu;
    SftpAnswer answers[kSlots];
    unsigned waiting = kSlots;
    // Keeps one answer; true for the last, whose completion then owns them all.
    bool take(Slot slot, SftpAnswer a) {
        std::lock_guard lk(mu);
        answers[slot] = std::move(a);
        return --waiting == 0;
    }
};

}  // namespace

RemoteReplacement::RemoteReplacement(std::shared_ptr<SftpClient> client, std::string target, IfTargetExists if_exists,
                                     TargetSeen seen)
    : client_(std::move(client)), target_(std::move(target)), if_exists_(if_exists),
      seen_absent_(seen == TargetSeen::Absent), posix_rename_(client_->has_extension(sftp::kPosixRename, "1")) {
    std::tie(commit_tx_, committed_) = make_chan<SftpAnswer>(1);
    // The copy's own names, recorded before anything is sent.
    const std::string id = new_copy_id();
    temp_ = temp_name_beside(target_, id);
    aside_ = aside_name_beside(target_, id);
    record_ = CopyRecord::write(id, {true, client_->options().server_id, target_, temp_,
                                     if_exists_ == IfTargetExists::Keep ? std::string() : aside_});
    record_->may_leave(CopyRecord::kTemp);
}

void RemoteReplacement::drop() {
    if (committed_or_dropped_) return;
    committed_or_dropped_ = true;
    bool sent;
    {
        std::lock_guard lk(at_open_->mu);
        at_open_->dropped = true;
        sent = at_open_->open_sent && !at_open_->open_failed;
    }
    if (!sent) {
        record_->gone(CopyRecord::kTemp);
        return;
    }
    client_->request([p = temp_](std::uint32_t id) { return sftp::encode_path_request(sftp::kRemove, id, p); },
                     [record = record_](SftpAnswer a) {
                         if (is_status(a, sftp::kOk) || is_status(a, sftp::kNoSuchFile)) record->gone(CopyRecord::kTemp);
                     });
}

bool RemoteReplacement::may_be_left() const {
    std::lock_guard lk(at_open_->mu);
    return at_open_->open_sent && !at_open_->open_failed && client_->closed() && !committed_or_dropped_;
}

void RemoteReplacement::send_open(std::function<void(RemoteHandle&)> first) {
    auto chan = make_chan<OpenAnswer>(1);
    Sender<OpenAnswer> tx = std::move(chan.first);
    open_.emplace(std::move(chan.second));
    std::weak_ptr<SftpClient> weak = client_;
    // A kept target is never written, so where the target is to be kept the new file is opened at
    // once, beside the LSTATs, with the server's defaults: it goes on only where nothing is at the
    // target, which is then a new file, and the commit's plain rename never replaces.
    const bool at_once = if_exists_ == IfTargetExists::Keep;
    // The OPEN's completion: a file that no OPEN made is not removed; a handle is put to use
    // (`first`) only where the copy is to go on.
    auto open_done = [at_open = at_open_, done = open_answer_to(tx, client_, [at_open = at_open_, first = std::move(first)](
                                                                              RemoteHandle& handle) {
                          {
                              std::lock_guard lk(at_open->mu);
                              if (at_open->refusal || at_open->kept || at_open->not_replaced) return;
                          }
                          if (first) first(handle);
                      })](SftpAnswer a) {
        if (!std::holds_alternative<sftp::HandleMsg>(a.body) && a.ok) {
            std::lock_guard lk(at_open->mu);
            at_open->open_failed = true;
        }
        done(std::move(a));
    };
    auto send_open_request = [temp = temp_](SftpClient& client, const Attrs& attrs, std::function<void(SftpAnswer)> done) {
        client.request(
            [&temp, &attrs](std::uint32_t id) {
                return sftp::encode_open(id, temp, sftp::kFxfWrite | sftp::kFxfCreat | sftp::kFxfExcl, attrs);
            },
            std::move(done));
    };
    // Once the LSTATs are answered: what they call for, and the OPEN with the attributes they
    // call for (unless it went out at once), or the answer that tells why there is none.
    auto open_now = [weak, at_open = at_open_, target = target_, temp = temp_, keep = at_once, open_done,
                     send_open_request, tx]() mutable {
        auto client = weak.lock();
        Attrs attrs;
        {
            std::lock_guard lk(at_open->mu);
            if (at_open->dropped || !client) return;
            if (at_open->is_dir) at_open->refusal = valid_utf8(target) + " is a folder";
            else if (at_open->exists && keep) at_open->kept = true;
            else if (at_open->is_regular && (*at_open->attrs.permissions & 0222u) == 0)
                at_open->not_replaced = ReplacePlan::Refusal::ReadOnly;
            if (keep) return;  // the OPEN went out at once; its answer goes to the copy
            if (at_open->refusal || at_open->kept || at_open->not_replaced) {
                tx.try_send(OpenAnswer{});
                return;
            }
            // Never wider than the file it replaces; a new file takes the server's defaults.
            if (at_open->is_regular) attrs.permissions = *at_open->attrs.permissions & 0777u;
            at_open->open_sent = true;
            if (!at_open->is_regular) {
                // Nothing, or what is replaced itself (a link): the OPEN alone.
                send_open_request(*client, attrs, open_done);
                return;
            }
        }
        // A regular file: the probe, the OPEN, the new file's and the folder's attributes, in one
        // round trip; the last answer settles what they call for, then hands the OPEN's answer on.
        auto look = std::make_shared<ReplaceLook>();
        auto settle = [at_open, look, open_done]() {
            auto& answers = look->answers;
            {
                std::lock_guard lk(at_open->mu);
                if (!answers[ReplaceLook::Probe].ok) {
                    at_open->refusal = describe(answers[ReplaceLook::Probe]);
                } else {
                    ReplacePlan plan = plan_replace(at_open->attrs, write_probe_of(answers[ReplaceLook::Probe]),
                                                    attrs_in(answers[ReplaceLook::Made]),
                                                    attrs_in(answers[ReplaceLook::Folder]));
                    if (plan.refusal != ReplacePlan::Refusal::None) at_open->not_replaced = plan.refusal;
                    at_open->changes = std::move(plan.changes);
                }
            }
            open_done(std::move(answers[ReplaceLook::Open]));
        };
        auto into = [look, settle](ReplaceLook::Slot slot) {
            return [look, settle, slot](SftpAnswer a) {
                if (look->take(slot, std::move(a))) settle();
            };
        };
        SftpClient::Batch batch(*client);
        client->request([&target](std::uint32_t id) { return encode_probe(id, target); },
                        [weak, done = into(ReplaceLook::Probe)](SftpAnswer a) {
                            close_probe(weak.lock(), a);
                            done(std::move(a));
                        });
        send_open_request(*client, attrs, into(ReplaceLook::Open));
        client->request([&temp](std::uint32_t id) { return sftp::encode_path_request(sftp::kLstat, id, temp); },
                        into(ReplaceLook::Made));
        client->request(
            [folder = remote_parent(target)](std::uint32_t id) { return sftp::encode_path_request(sftp::kStat, id, folder); },
            into(ReplaceLook::Folder));
    };
    auto note = [at_open = at_open_](const SftpAnswer& a) {
        std::lock_guard lk(at_open->mu);
        const Attrs* attrs = attrs_of(a);
        at_open->exists = !is_status(a, sftp::kNoSuchFile);
        if (attrs == nullptr) return;
        at_open->attrs = *attrs;
        at_open->is_dir = is_type(*attrs, kDirType);
        at_open->is_regular = is_type(*attrs, kRegularType);
    };
    if (seen_absent_) {
        // Seen absent just now: nothing to look at, and the new file takes the server's defaults.
        {
            std::lock_guard lk(at_open_->mu);
            at_open_->open_sent = true;
        }
        send_open_request(*client_, Attrs{}, open_done);
        return;
    }
    SftpClient::Batch batch(*client_);
    client_->request([this](std::uint32_t id) { return sftp::encode_path_request(sftp::kLstat, id, target_); },
                     [note, open_now = std::move(open_now)](SftpAnswer a) mutable {
                         note(a);
                         open_now();
                     });
    if (at_once) {
        {
            std::lock_guard lk(at_open_->mu);
            at_open_->open_sent = true;
        }
        send_open_request(*client_, Attrs{}, open_done);
    }
}

asio::awaitable<std::unique_ptr<RemoteHandle>> RemoteReplacement::opened() {
    auto got = co_await open_->async_recv(asio::use_awaitable);
    if (!got) fail_sftp("the open got no answer");
    {
        std::lock_guard lk(at_open_->mu);
        if (at_open_->kept) throw TargetKept(target_);
        if (at_open_->not_replaced) refuse(*at_open_->not_replaced);
        if (at_open_->refusal) fail_sftp(*at_open_->refusal);
    }
    if (!got->handle && is_status(got->answer, sftp::kPermissionDenied)) {
        bool exists;
        {
            std::lock_guard lk(at_open_->mu);
            exists = at_open_->exists;
        }
        if (exists)
            fail_sftp("no new file can be made beside " + valid_utf8(target_) + " (" + describe(got->answer) +
                      "): the file is never written in place, so it was left as it was");
        fail_sftp("no new file can be made in the folder of " + valid_utf8(target_) + " (" + describe(got->answer) + ")");
    }
    if (!got->handle) fail_sftp(describe(got->answer));
    co_return std::move(got->handle);
}

void RemoteReplacement::refuse(ReplacePlan::Refusal refusal) const {
    if (refusal == ReplacePlan::Refusal::OthersInStickyFolder)
        throw TargetNotReplaced::others_in_sticky_folder(SftpError::Kind::Sftp, target_);
    throw TargetNotReplaced::read_only(SftpError::Kind::Sftp, target_);
}

void RemoteReplacement::send_kept_attrs(const RemoteHandle& handle,
                                        const std::function<std::function<void(bool)>()>& confirmed) {
    std::vector<AttrChange> changes;
    {
        std::lock_guard lk(at_open_->mu);
        if (!at_open_->is_regular) return;
        changes = at_open_->changes;
    }
    for (auto& change : changes) {
        const auto& what = change.what;
        const auto& attrs = change.attrs;
        client_->request(
            [&handle, &attrs](std::uint32_t id) {
                return sftp::Writer(sftp::kFsetstat).u32(id).str(handle.get()).attrs(attrs).finish();
            },
            [at_open = at_open_, what = what, done = confirmed()](SftpAnswer a) {
                const bool ok = is_status(a, sftp::kOk);
                if (!ok) {
                    std::lock_guard lk(at_open->mu);
                    at_open->attr_failures.push_back(what + ": " + describe(a));
                }
                done(ok);
            });
    }
}

void RemoteReplacement::send_commit() {
    bool target_absent;
    {
        std::lock_guard lk(at_open_->mu);
        target_absent = !at_open_->exists;
    }
    if (if_exists_ == IfTargetExists::Keep || target_absent) commit_sent_ = Sent::Rename;
    else if (posix_rename_) commit_sent_ = Sent::PosixRename;
    else return;
    client_->request(
        [this](std::uint32_t id) {
            return commit_sent_ == Sent::PosixRename ? sftp::encode_posix_rename(id, temp_, target_)
                                                     : sftp::encode_rename(id, temp_, target_);
        },
        [tx = commit_tx_](SftpAnswer a) { tx.try_send(std::move(a)); });
}

asio::awaitable<SftpAnswer> RemoteReplacement::rename(const std::string& from, const std::string& to) {
    Encode req = [&](std::uint32_t id) { return sftp::encode_rename(id, from, to); };
    co_return co_await ask(client_, req);
}

asio::awaitable<bool> RemoteReplacement::target_exists() {
    Encode req = [this](std::uint32_t id) { return sftp::encode_path_request(sftp::kLstat, id, target_); };
    const SftpAnswer a = co_await ask(client_, req);
    if (is_status(a, sftp::kNoSuchFile)) co_return false;
    if (attrs_of(a) == nullptr) fail_sftp(describe(a));
    co_return true;
}

asio::awaitable<void> RemoteReplacement::commit() {
    {
        std::lock_guard lk(at_open_->mu);
        if (!at_open_->attr_failures.empty()) {
            std::string failures;
            for (const auto& f : at_open_->attr_failures) failures += (failures.empty() ? "" : "; ") + f;
            throw TargetNotReplaced::attributes_refused(SftpError::Kind::Sftp, target_, failures);
        }
    }
    SftpAnswer answer;
    if (commit_sent_ != Sent::Nothing) {
        auto got = co_await committed_.async_recv(asio::use_awaitable);
        if (!got) fail_sftp("the rename got no answer");
        answer = std::move(*got);
    }
    if (commit_sent_ == Sent::Nothing || !is_status(answer, sftp::kOk)) {
        if (commit_sent_ != Sent::Nothing && !answer.ok) fail_sftp(describe(answer));  // no answer at all
        if (if_exists_ == IfTargetExists::Keep) {
            // The plain rename does not replace: a target there now (made meanwhile) is kept.
            if (co_await target_exists()) throw TargetKept(target_);
            fail_sftp(describe(answer));
        }
        // No posix-rename, one refused, or a target made meanwhile: the steps.
        if (seen_absent_ && commit_sent_ == Sent::Rename) co_await meet_target_made_meanwhile();
        co_await replace_in_steps();
    } else {
        record_->gone(CopyRecord::kTemp);  // it is the target now
    }
    committed_or_dropped_ = true;
}

// A target made after it was seen absent, met as the look before the OPEN would have met it: a
// folder, a read-only file, a file the user may not write and another user's file in a sticky
// folder are refused, and a regular file's group and permission bits, where they differ, are given
// to the new file before it takes the target's place.
asio::awaitable<void> RemoteReplacement::meet_target_made_meanwhile() {
    Encode look = [this](std::uint32_t id) { return sftp::encode_path_request(sftp::kLstat, id, target_); };
    const SftpAnswer a = co_await ask(client_, look);
    if (is_status(a, sftp::kNoSuchFile)) co_return;
    const Attrs* attrs = attrs_of(a);
    if (attrs == nullptr) fail_sftp(describe(a));
    if (is_type(*attrs, kDirType)) fail_sftp(valid_utf8(target_) + " is a folder");
    if (!is_type(*attrs, kRegularType)) co_return;
    const Attrs old = *attrs;
    if ((*old.permissions & 0222u) == 0) refuse(ReplacePlan::Refusal::ReadOnly);
    Encode probe = [this](std::uint32_t id) { return encode_probe(id, target_); };
    const SftpAnswer probed = co_await ask(client_, probe);
    close_probe(client_, probed);
    if (!probed.ok) fail_sftp(describe(probed));
    Encode made_look = [this](std::uint32_t id) { return sftp::encode_path_request(sftp::kLstat, id, temp_); };
    const SftpAnswer made = co_await ask(client_, made_look);
    Encode folder_look = [folder = remote_parent(target_)](std::uint32_t id) {
        return sftp::encode_path_request(sftp::kStat, id, folder);
    };
    const SftpAnswer folder = co_await ask(client_, folder_look);
    const ReplacePlan plan = plan_replace(old, write_probe_of(probed), attrs_in(made), attrs_in(folder));
    if (plan.refusal != ReplacePlan::Refusal::None) refuse(plan.refusal);
    std::string failures;
    for (const AttrChange& change : plan.changes) {
        Encode set = [this, &change](std::uint32_t id) {
            return sftp::Writer(sftp::kSetstat).u32(id).str(temp_).attrs(change.attrs).finish();
        };
        const SftpAnswer set_answer = co_await ask(client_, set);
        if (!is_status(set_answer, sftp::kOk)) failures += (failures.empty() ? "" : "; ") + change.what + ": " + describe(set_answer);
    }
    if (!failures.empty()) throw TargetNotReplaced::attributes_refused(SftpError::Kind::Sftp, target_, failures);
}

// Moves the written file over the target with plain renames, which never replace: the old file
// steps aside to its aside name, the new one takes the target, the aside is removed. A failure
// puts the old file back where it can, and names where it is where it cannot.
asio::awaitable<void> RemoteReplacement::replace_in_steps() {
    const std::string target = valid_utf8(target_), aside = valid_utf8(aside_);
    // Where the server's answer is lost, the old file may be at either name.
    auto unknown = [&](const SftpAnswer& a) {
        fail_sftp(describe(a) + ": where " + target + " is missing, the old file is kept as " + aside +
                  "; the next copy to the server puts it back");
    };
    record_->may_leave(CopyRecord::kAside);
    const SftpAnswer aside_answer = co_await rename(target_, aside_);
    if (!is_status(aside_answer, sftp::kOk)) {
        if (!aside_answer.ok) unknown(aside_answer);
        record_->gone(CopyRecord::kAside);
        // No target any more: the new file takes the name without replacing anything.
        if (!co_await target_exists()) {
            expect_ok(co_await rename(temp_, target_));
            record_->gone(CopyRecord::kTemp);
            co_return;
        }
        fail_sftp(target + " could not be moved aside to " + aside + " (" + describe(aside_answer) +
                  "): it was left as it was");
    }
    const SftpAnswer placed = co_await rename(temp_, target_);
    if (!placed.ok) unknown(placed);
    if (!is_status(placed, sftp::kOk)) {
        const SftpAnswer back = co_await rename(aside_, target_);
        if (is_status(back, sftp::kOk)) {
            record_->gone(CopyRecord::kAside);
            fail_sftp(describe(placed) + ": " + target + " was left as it was");
        }
        fail_sftp(describe(placed) + ": the old " + target + " is kept as " + aside +
                  "; the next copy to the server puts it back");
    }
    record_->gone(CopyRecord::kTemp);
    client_->request([this](std::uint32_t id) { return sftp::encode_path_request(sftp::kRemove, id, aside_); },
                     [record = record_](SftpAnswer a) {
                         if (is_status(a, sftp::kOk) || is_status(a, sftp::kNoSuchFile)) record->gone(CopyRecord::kAside);
                     });
}

}  // namespace detail

}  // namespace ostrel::ssh
