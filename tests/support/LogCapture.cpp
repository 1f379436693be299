/*
 * Records what the default logger is sent by hanging a Recorder on a Poco logger with a fixed
 * name. The constructor initializes logging and attaches the Recorder, log() stores priority and
 * trimmed text under a mutex, and the reading methods work on copies from Snapshot(). Since the
 * logger is found by name, captures share it: a second one takes over the lines, and destroying
 * either detaches whichever is attached.
 */
#include "support/LogCapture.h"

#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <algorithm>
#include <utility>

#include "support/ScratchDir.h"
#include "vagent/common/Logger.h"

namespace testsupport {

namespace {
const char* const CAPTURE_LOGGER_NAME = "vexlor-test-capture";

// Points the default logger at a logger of our own. Other tests point it elsewhere
// in between, so this is done for every capture.
Poco::Logger& CaptureLogger() {
    const ScratchDir directory;
    const std::string config = directory.WriteFile(
        "log.conf", std::string("logging.loggers.capture.name = ") + CAPTURE_LOGGER_NAME +
                        "\nlogging.loggers.capture.channel = nothing\nlogging.loggers.capture.level = trace\n"
                        "logging.channels.nothing.class = NullChannel\n");
    vagent::common::Logger::Initialize(config, CAPTURE_LOGGER_NAME);
    return Poco::Logger::get(CAPTURE_LOGGER_NAME);
}
}  // namespace

class LogCapture::Recorder : public Poco::Channel {
public:
    void log(const Poco::Message& message) override {
        std::string text = message.getText();
        // With "[12]:ready" the match is at 3, so 5 characters go and "ready" stays. Text that
        // does not start with '[' is kept whole.
        const std::size_t prefixEnd = text.find("]:");
        if (!text.empty() && text[0] == '[' && prefixEnd != std::string::npos) {
            text.erase(0, prefixEnd + 2);
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(static_cast<int>(message.getPriority()), std::move(text));
    }

    std::vector<std::pair<int, std::string>> Snapshot() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<int, std::string>> lines_;
};

LogCapture::LogCapture() : recorder_(new Recorder) {
    Poco::Logger& logger = CaptureLogger();
    logger.setLevel(Poco::Message::PRIO_TRACE);
    logger.setChannel(recorder_);
}

LogCapture::~LogCapture() {
    Poco::Logger& logger = Poco::Logger::get(CAPTURE_LOGGER_NAME);
    // Level 0 lies below every Poco priority, so nothing passes; dropping the channel releases the
    // logger's reference to the Recorder.
    logger.setLevel(0);
    logger.setChannel(nullptr);
}

std::vector<std::string> LogCapture::Lines() const {
    std::vector<std::string> texts;
    for (const auto& line : recorder_->Snapshot()) {
        texts.push_back(line.second);
    }
    return texts;
}

std::vector<std::string> LogCapture::Lines(int priority) const {
    std::vector<std::string> texts;
    for (const auto& line : recorder_->Snapshot()) {
        // Equal, not "at least": asking for warnings does not return errors.
        if (line.first == priority) {
            texts.push_back(line.second);
        }
    }
    return texts;
}

// Matches a whole trimmed line, not a part of one.
bool LogCapture::Contains(const std::string& text) const {
    const std::vector<std::string> texts = Lines();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace testsupport
