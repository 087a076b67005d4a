#include <exception>
#include <string>

#include "pipeline/fileconversions.h"
#include "pipeline/loadingdata.h"
#include "pipeline/progresshandler.h"
#include "wpxconv/wpxconv.h"

namespace wpxconv {

using namespace detail;

namespace {

// Carries a callback's exception out of the run. It is no standard
// exception, so no handler on the way, which only ever catch those, takes
// it for a failure of the conversion.
struct ReportStopped {};

// Hands each percentage to the callback. What the callback throws is kept
// for the caller, and the run is stopped.
class CallbackReport {
public:
    explicit CallbackReport(const ProgressCallback& callback) : callback(callback) {}

    void operator()(int percent) {
        if (!callback) return;
        try {
            callback(percent);
        } catch (...) {
            callbackError = std::current_exception();
            throw ReportStopped{};
        }
    }

    void rethrowCallbackError() const {
        if (callbackError) std::rethrow_exception(callbackError);
    }

private:
    const ProgressCallback& callback;
    std::exception_ptr callbackError;
};

void run(const Job& job, ProgressHandler& progress) {
    const LoadingData loadingData(job.input, job.metadata, job.previews[0], job.previews[1], job.previews[2],
                                  job.previews[3]);
    switch (job.mode) {
        case Mode::wpx:
            return convertToContainer(loadingData, job.output, job.compress, progress);
        case Mode::bgcode:
            return convertToBGCode(job.output, job.input, progress);
        case Mode::gcode:
            return convertToGCode(loadingData, job.output, job.screenshot, progress);
    }
}

}  // namespace

void convert(const Job& job, const ProgressCallback& progress) {
    CallbackReport report(progress);
    ProgressHandler handler([&report](int percent) { report(percent); });
    try {
        run(job, handler);
    } catch (const ReportStopped&) {
    } catch (...) {
        report.rethrowCallbackError();
        throw;
    }
    report.rethrowCallbackError();
}

}  // namespace wpxconv
