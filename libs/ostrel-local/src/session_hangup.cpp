#include "session_hangup.hpp"

#include <dirent.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace ostrel::local {

namespace {

// The process group and session of a process from /proc/PID/stat: the fields after the command
// name, which is in parentheses and may itself hold blanks and parentheses.
bool group_and_session(const char* pid, pid_t& group, pid_t& session) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    FILE* f = std::fopen(path, "re");
    if (!f) return false;
    char buf[1024];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char* close = std::strrchr(buf, ')');
    if (!close) return false;
    char state = 0;
    int ppid = 0, pgrp = 0, sid = 0;
    if (std::sscanf(close + 1, " %c %d %d %d", &state, &ppid, &pgrp, &sid) != 4) return false;
    group = pgrp;
    session = sid;
    return true;
}

}  // namespace

void hang_up_session(pid_t session) noexcept {
    if (session <= 1) return;
    std::set<pid_t> groups;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(proc)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            pid_t group = 0, sid = 0;
            if (group_and_session(entry->d_name, group, sid) && sid == session && group > 1) groups.insert(group);
        }
        ::closedir(proc);
    }
    groups.insert(session);  // the leader's own group, even if the scan missed it
    for (pid_t group : groups) {
        ::kill(-group, SIGHUP);
        ::kill(-group, SIGCONT);
    }
}

}  // namespace ostrel::local
