#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Makes the default logger admit every priority and keeps the lines it is sent, for
// as long as the object lives. Each kept text has its "[thread id]:" prefix removed.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() const;
    // Lines sent at the given POCO priority.
    std::vector<std::string> Lines(int priority) const;
    bool Contains(const std::string& text) const;

private:
    class Recorder;
    Poco::AutoPtr<Recorder> recorder_;
};

}  // namespace testsupport
