#include "healthcommon/ExceptionText.h"

#include <Poco/Exception.h>

namespace localhealthcheck::healthcommon {

std::string ExceptionText(const std::exception& error) {
    const auto* poco = dynamic_cast<const Poco::Exception*>(&error);
    return poco != nullptr ? poco->displayText() : error.what();
}

}  // namespace localhealthcheck::healthcommon
