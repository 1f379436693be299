/*
 * Loads a property file in three stages: the bytes are read whole under a size limit, lines with a
 * NUL byte are taken out, and Poco parses the rest from memory. Parsing never touches the file
 * itself, so what was checked is what is parsed.
 */
#include "healthcommon/PropertyFile.h"

#include <sstream>

#include <Poco/Exception.h>

#include "util/RegularFile.h"

namespace localhealthcheck::healthcommon {

namespace {

// The text without its lines that hold a NUL byte.
std::string WithoutCorruptLines(const std::string& text, const std::function<void(std::size_t)>& onCorruptLine) {
    // The usual case: without a NUL the text is passed on as it is.
    if (text.find('\0') == std::string::npos) {
        return text;
    }
    std::string kept;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t newline = text.find('\n', start);
        // The newline belongs to its line, so start moves on each turn and a last line without a
        // newline is handled too. From "a=1\nb=\0\nc=3" the first and third lines are kept, and 2
        // is reported.
        const std::size_t end = newline == std::string::npos ? text.size() : newline + 1;
        ++number;
        const std::string line = text.substr(start, end - start);
        if (line.find('\0') == std::string::npos) {
            kept += line;
        } else if (onCorruptLine) {
            // Numbers count the dropped lines as well, so they match the file. The callback is
            // optional, and calling an empty std::function would throw.
            onCorruptLine(number);
        }
        start = end;
    }
    return kept;
}

}  // namespace

Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> LoadPropertyFile(
    const std::string& path, Poco::File::FileSize maxBytes,
    const std::function<void(std::size_t line)>& onCorruptLine) {
    const util::RegularFileContent content = util::ReadRegularFile(path, maxBytes);
    if (!content.Ok()) {
        throw Poco::OpenFileException(path + " is " + content.Describe());
    }
    std::istringstream stream(WithoutCorruptLines(content.bytes, onCorruptLine));
    // The constructor reads the stream to its end, so the stream may go out of scope. AutoPtr
    // takes over the new object's single reference.
    return new Poco::Util::PropertyFileConfiguration(stream);
}

}  // namespace localhealthcheck::healthcommon
