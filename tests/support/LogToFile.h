#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Logger.h>

#include "vagent/common/Logger.h"

namespace testsupport {

// Points the default logger at a file (message priority and text, one per line) at the
// given level for as long as the object lives; afterwards no logger has a channel, so
// nothing later writes into a directory a test has removed.
class LogToFile {
public:
    LogToFile(const std::string& directory, const std::string& level)
        : logFile_(directory + "/captured.log"), configFile_(directory + "/captured-log.conf") {
        std::ofstream(configFile_) << "logging.loggers.tool.name = vexlor-health-check-tool\n"
                                      "logging.loggers.tool.channel = file\n"
                                      "logging.loggers.tool.level = "
                                   << level
                                   << "\n"
                                      "logging.channels.file.class = FileChannel\n"
                                      "logging.channels.file.path = "
                                   << logFile_
                                   << "\n"
                                      "logging.channels.file.formatter.class = PatternFormatter\n"
                                      "logging.channels.file.formatter.pattern = %p %t\n";
        vagent::common::Logger::Initialize(configFile_, "vexlor-health-check-tool");
    }
    ~LogToFile() { DropAllChannels(); }
    LogToFile(const LogToFile&) = delete;
    LogToFile& operator=(const LogToFile&) = delete;

    const std::string& ConfigFile() const { return configFile_; }

    // Lines as "Priority text", the "[thread id]:" prefix removed.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::ifstream in(logFile_);
        for (std::string line; std::getline(in, line);) {
            const auto open = line.find(" [");
            const auto close = line.find("]:");
            if (open != std::string::npos && close != std::string::npos && open < close) {
                line = line.substr(0, open + 1) + line.substr(close + 2);
            }
            lines.push_back(line);
        }
        return lines;
    }

    static void DropAllChannels() {
        std::vector<std::string> names;
        Poco::Logger::names(names);
        for (const std::string& name : names) {
            Poco::Logger::get(name).setChannel(nullptr);
        }
        Poco::Logger::root().setChannel(nullptr);
        vagent::common::Logger::GetDefaultLogger().setLevel(0);
    }

private:
    std::string logFile_;
    std::string configFile_;
};

}  // namespace testsupport
