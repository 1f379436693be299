/*
 * Walks a folder and checks the code signature of each file with a code extension, against a
 * requirement that names one team. The directory check drives a walker with a visitor that decides
 * entry by entry: go down into a directory, put a linked directory off until later, or hand a
 * regular file to the single-file check. That check turns failures at each step into a result with
 * a message, so a bad file does not stop the walk. The Boolean of the directory check therefore
 * speaks only of whether the walk was complete; whether files are valid stands in the results.
 */
#include "modules/macos/CodeSignatureVerifier.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <set>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/TextIterator.h>
#include <Poco/UTF8Encoding.h>

#include "healthcommon/DirectoryWalker.h"
#include "healthcommon/FolderBoundary.h"
#include "platform/CodeSigning.h"
#include "util/PathName.h"
#include "util/StrError.h"
#include "vagent/common/LogLine.h"

namespace localhealthcheck::modules::macos {

namespace {

using vagent::common::LogError;
using vagent::common::LogInfo;

// Text handed to the code-signing service must be well-formed UTF-8.
bool IsUtf8(const std::string& text) {
    Poco::UTF8Encoding utf8;
    for (Poco::TextIterator it(text, utf8), end(text); it != end; ++it) {
        // The iterator gives -1 where the bytes form no valid character, so one negative value
        // settles the answer. Empty text never enters the loop and counts as well-formed, which is
        // why VerifyFile tests for an empty path separately.
        if (*it < 0) {
            return false;
        }
    }
    return true;
}

// Prefers the service's own wording and falls back to the bare number when it has none, so a
// failure message never ends without a cause.
std::string StatusText(const platform::CodeSigning& codeSigning, platform::CodeSigningStatus status) {
    std::string text = "Status code: " + std::to_string(status);
    std::string message;
    if (codeSigning.CopyErrorMessage(status, message)) {
        text = message;
    }
    return text;
}

using DirectoryId = healthcommon::DirectoryWalker::DirectoryId;

// The entry's own status (a link as a link). False when it is gone; any other failure to
// read it ends the walk, as the directory iterator's own failures do.
bool EntryStatus(const std::string& path, struct stat& status) {
    if (::lstat(path.c_str(), &status) == 0) {
        return true;
    }
    // ENOTDIR belongs here too: a parent folder replaced by a file while the walk runs makes the
    // entry just as gone as ENOENT does.
    if (errno == ENOENT || errno == ENOTDIR) {
        return false;
    }
    // The exception ends up in the outer handler of VerifyDirectory, which logs it and returns
    // false.
    throw Poco::FileException("cannot read the status of " + path, util::strerror(errno));
}

// Takes what follows the last dot of the file name only, so dots in folder names do not count:
// "/a.b/libx.1.DYLIB" gives "dylib", and "/a.b/tool" gives an empty extension, which matches no
// entry of BINARY_EXTENSIONS.
std::string LowerCaseExtension(const std::string& path) {
    const std::string fileName = util::PathName::BaseName(path);
    const std::size_t dot = fileName.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
    // The lambda takes an unsigned char because tolower is undefined for negative values, which
    // bytes above 127 would be where char is signed.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace

CodeSignatureVerifier::CodeSignatureVerifier(const std::string& teamIdentifier)
    : CodeSignatureVerifier(teamIdentifier, platform::CodeSigning::System()) {}

CodeSignatureVerifier::CodeSignatureVerifier(const std::string& teamIdentifier,
                                             const platform::CodeSigning& codeSigning)
    : teamIdentifier_(teamIdentifier), codeSigning_(codeSigning) {}

CodeSignatureResult CodeSignatureVerifier::VerifyFile(const std::string& filePath) const {
    if (!IsUtf8(filePath)) {
        return {filePath, false, "Failed to create CFStringRef from path"};
    }
    if (filePath.empty()) {
        return {filePath, false, "Failed to create CFURLRef from path"};
    }
    std::unique_ptr<platform::StaticCode> code;
    platform::CodeSigningStatus status = codeSigning_.CreateStaticCode(filePath, code);
    if (status != platform::codesign::SUCCESS) {
        return {filePath, false, "SecStaticCodeCreateWithPath failed: " + StatusText(codeSigning_, status)};
    }
    // The requirement asks for a certificate chain that leads to Apple's root and a leaf
    // certificate whose organizational unit equals the team identifier. The identifier is placed
    // between quotes as it stands, so it must not contain a quote itself.
    const std::string requirementText =
        "anchor apple generic and certificate leaf[subject.OU] = \"" + teamIdentifier_ + "\"";
    if (!IsUtf8(requirementText)) {
        return {filePath, false, "Failed to create CFStringRef for requirement"};
    }
    std::unique_ptr<platform::CodeRequirement> requirement;
    status = codeSigning_.CreateRequirement(requirementText, requirement);
    if (status != platform::codesign::SUCCESS) {
        return {filePath, false, "SecRequirementCreateWithString failed: " + StatusText(codeSigning_, status)};
    }
    // Checks the file's integrity and the requirement in one call: an intact file signed by a
    // different team fails here just as an altered one does.
    status = codeSigning_.CheckValidity(*code, platform::codesign::STRICT_VALIDATE, *requirement);
    if (status != platform::codesign::SUCCESS) {
        return {filePath, false, "SecStaticCodeCheckValidity failed: " + StatusText(codeSigning_, status)};
    }
    return {filePath, true, ""};
}

bool CodeSignatureVerifier::VerifyDirectory(const std::string& directoryPath,
                                            std::vector<CodeSignatureResult>& results) const {
    if (!Poco::File(directoryPath).exists()) {
        LogError("[Health Check]: Directory does not exist for code sign validation: ", directoryPath);
        return false;
    }
    healthcommon::DirectoryWalker walker;
    // Decides for each linked directory whether its target lies inside directoryPath. Without it,
    // a link could lead the walk into unrelated parts of the disk.
    const healthcommon::FolderBoundary boundary(directoryPath);
    // Holds the identities of the links themselves, not of their targets, so that a link met again
    // is not logged again.
    std::set<DirectoryId> skippedLinks;
    // Links to directories are walked after everything else, each directory once however
    // many paths lead to it: a file is validated once, under its own path when one
    // without links leads there (a framework's Versions/A rather than Versions/Current).
    std::deque<std::string> linkedDirectories;
    // The walker goes down into the directory whose identity this returns; an empty answer means
    // there is nothing to descend into. The lambda captures by reference and changes results,
    // linkedDirectories and skippedLinks, so all three must live as long as the walks below.
    const auto visit = [&](const DirectoryId&, const std::string& entryPath) -> std::optional<DirectoryId> {
        struct stat entry {};
        if (!EntryStatus(entryPath, entry)) {
            return std::nullopt;  // gone since its directory was listed
        }
        if (S_ISLNK(entry.st_mode)) {
            // A link is looked at as a link before anything follows it: a dangling one has
            // no status to read beyond its own and is skipped like any other linked file.
            struct stat target {};
            if (::stat(entryPath.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
                LogInfo("[Health Check]: Skipping symlink file: ", entryPath);
                return std::nullopt;
            }
            if (boundary.Contains(entryPath)) {
                linkedDirectories.push_back(entryPath);
            } else if (skippedLinks.insert({entry.st_dev, entry.st_ino}).second) {
                LogInfo("[Health Check]: Skipping symlink to a directory outside ", directoryPath, ": ", entryPath);
            }
            // Nothing is returned even for a link that will be followed, because returning its
            // target now would walk it before the paths without links.
            return std::nullopt;
        }
        if (S_ISDIR(entry.st_mode)) {
            // Device and inode together identify a directory whatever path leads to it, which lets
            // the walker recognise one it has already walked.
            return DirectoryId{entry.st_dev, entry.st_ino};
        }
        // Directories have left by the branch above, so a folder named "X.app" is entered and its
        // files are looked at; the extensions "app" and "framework" count here for regular files
        // only.
        if (S_ISREG(entry.st_mode) && IsBinaryFile(LowerCaseExtension(entryPath))) {
            try {
                results.push_back(VerifyFile(entryPath));
            } catch (const std::exception& e) {
                LogError("[Health Check]: Exception during code sign verify for file: ", entryPath, " - ", e.what());
                // The exception becomes a failed result for this file, so the caller still sees
                // the file and the walk goes on.
                results.emplace_back(entryPath, false, e.what());
            }
        }
        return std::nullopt;
    };
    try {
        walker.WalkOnce(directoryPath, visit);
        // The queue can grow while it is being emptied, since a linked directory may hold further
        // links. The loop still ends, because the shared walker does not walk a directory twice
        // and its limit stops it.
        while (!linkedDirectories.empty() && !walker.LimitReached()) {
            const std::string linked = linkedDirectories.front();
            linkedDirectories.pop_front();
            try {
                // The inner handler covers only a linked directory that has vanished; other Poco
                // exceptions go on to the outer one and end the whole check.
                walker.WalkOnce(linked, visit);
            } catch (const Poco::FileNotFoundException&) {
                // gone since the link was met
            }
        }
    } catch (const Poco::Exception& e) {
        LogError("[Health Check]: POCO exception during directory traversal for code sign verify: ", e.displayText());
        return false;
    }
    // Reaching the limit leaves entries unexamined, so the answer is false although results keeps
    // what was gathered so far.
    if (walker.LimitReached()) {
        LogError("[Health Check]: Too many entries for code sign verify below: ", directoryPath);
        return false;
    }
    // A complete walk is true even when results holds failures or nothing at all; callers must
    // look at each result.
    return true;
}

bool CodeSignatureVerifier::IsBinaryFile(const std::string& extension) const {
    return std::find(BINARY_EXTENSIONS.begin(), BINARY_EXTENSIONS.end(), extension) != BINARY_EXTENSIONS.end();
}

}  // namespace localhealthcheck::modules::macos
