#include "bgcode/lineerror.h"

#include <stdexcept>

namespace wpxconv::detail {

void rethrowNamingLine(const std::exception_ptr& error, std::uint64_t lineNumber) {
    try {
        std::rethrow_exception(error);
    } catch (const std::invalid_argument& lineError) {
        throw LineError<std::invalid_argument>(lineError, lineNumber);
    } catch (const std::out_of_range& lineError) {
        throw LineError<std::out_of_range>(lineError, lineNumber);
    }
}

std::uint64_t lineNamedBy(const std::exception& error) {
    const auto* const numbered = dynamic_cast<const NumberedLine*>(&error);
    return numbered != nullptr ? numbered->number() : 0;
}

}  // namespace wpxconv::detail
