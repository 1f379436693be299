/*
 * Serves process queries from the public processes vector, which a test fills and may change
 * between calls. CountPids() offers a size, ListPids() fills a vector of the caller's size, and
 * the three getters look a pid up through Find(), returning false with the output untouched when
 * they have nothing to give.
 */
#pragma once

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ProcessTable.h"

namespace testsupport {

struct FakeProcess {
    platform::ProcessId pid = 0;
    std::string name;  // empty: the name cannot be read
    std::string path;  // empty: the executable path cannot be read
    bool hasTaskInfo = true;
    platform::TaskInfo taskInfo;
    int taskInfoError = EPERM;  // errno when hasTaskInfo is false
};

// A process table that answers from a list, and fails or throws where told to.
class FakeProcessTable : public platform::ProcessTable {
public:
    std::size_t CountPids() const override { return countFails ? 0 : processes.size() + extraRoom; }

    std::size_t ListPids(std::vector<platform::ProcessId>& pids) const override {
        if (throwOnList) {
            throw std::runtime_error("process table exploded");
        }
        if (listFails) {
            return 0;
        }
        // The vector's size is the room on offer and is not changed. With 3 processes and
        // extraRoom 2, CountPids() says 5; a vector of 5 then gets 3 pids, 3 is returned and the
        // last two slots keep their old values.
        const std::size_t count = std::min(pids.size(), processes.size());
        for (std::size_t i = 0; i < count; ++i) {
            pids[i] = processes[i].pid;
        }
        return count;
    }

    bool GetName(platform::ProcessId pid, std::string& name) const override {
        const FakeProcess* process = Find(pid);
        if (process == nullptr || process->name.empty()) {
            return false;
        }
        name = process->name;
        return true;
    }

    bool GetExecutablePath(platform::ProcessId pid, std::string& path) const override {
        const FakeProcess* process = Find(pid);
        if (process == nullptr || process->path.empty()) {
            return false;
        }
        path = process->path;
        return true;
    }

    bool GetTaskInfo(platform::ProcessId pid, platform::TaskInfo& info) const override {
        const FakeProcess* process = Find(pid);
        if (process == nullptr || !process->hasTaskInfo) {
            // A pid that is not in the list reports ESRCH; a listed one reports the error chosen
            // for it.
            errno = process == nullptr ? ESRCH : process->taskInfoError;
            return false;
        }
        info = process->taskInfo;
        return true;
    }

    std::vector<FakeProcess> processes;
    std::size_t extraRoom = 0;
    bool countFails = false;
    bool listFails = false;
    bool throwOnList = false;

private:
    // The first match wins when a pid is listed twice. The pointer goes stale once processes
    // changes.
    const FakeProcess* Find(platform::ProcessId pid) const {
        for (const FakeProcess& process : processes) {
            if (process.pid == pid) {
                return &process;
            }
        }
        return nullptr;
    }
};

}  // namespace testsupport
