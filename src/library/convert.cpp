#include <charconv>
#include <exception>
#include <ostream>
#include <streambuf>
#include <string>

#include "loadingdata.h"
#include "modes.h"
#include "options.h"
#include "progresshandler.h"
#include "wpxconv/wpxconv.h"

namespace wpxconv {

namespace {

// Carries a callback's exception out of the run. It is no standard
// exception, so no handler on the way, which only ever catch those, takes
// it for a failure of the conversion.
struct ReportStopped {};

// Turns the progress lines of a run ("84%" and a line end) back into the
// percentages, for the callback. What the callback throws is kept for the
// caller, and the run is stopped.
class ProgressLines final : public std::streambuf {
public:
    explicit ProgressLines(const ProgressCallback& callback) : callback(callback) {}

    void rethrowCallbackError() const {
        if (callbackError) std::rethrow_exception(callbackError);
    }

private:
    int_type overflow(int_type character) override {
        if (traits_type::eq_int_type(character, traits_type::to_int_type('\n'))) {
            report();
        } else if (!traits_type::eq_int_type(character, traits_type::eof())) {
            line.push_back(traits_type::to_char_type(character));
        }
        return traits_type::not_eof(character);
    }

    void report() {
        int percent = 0;
        std::from_chars(line.data(), line.data() + line.size(), percent);  // up to the '%'
        line.clear();
        if (!callback) return;
        try {
            callback(percent);
        } catch (...) {
            callbackError = std::current_exception();
            throw ReportStopped{};
        }
    }

    const ProgressCallback& callback;
    std::string line;
    std::exception_ptr callbackError;
};

void run(const Job& job, ProgressHandler& progress) {
    Options options;
    options.compress = job.compress;
    options.screenshotPath = job.screenshot;
    options.outputPath = job.output;
    options.inputPath = job.input;
    options.metadataPath = job.metadata;
    options.previewPaths = job.previews;
    const LoadingData loadingData(job.input, job.metadata, job.previews[0], job.previews[1], job.previews[2],
                                  job.previews[3]);
    std::ostream warnings(nullptr);
    switch (job.mode) {
        case Mode::wpx:
            options.mode = "wpx";
            return runContainerMode(options, loadingData, progress, warnings);
        case Mode::bgcode:
            options.mode = "bgcode";
            return runBGCodeMode(options, progress, warnings);
        case Mode::gcode:
            options.mode = "gcode";
            return runGCodeMode(options, loadingData, progress);
    }
}

}  // namespace

void convert(const Job& job, const ProgressCallback& progress) {
    ProgressLines lines(progress);
    std::ostream printed(&lines);
    // A report the callback stopped then leaves the stream, and with it the run.
    printed.exceptions(std::ios::badbit);
    ProgressHandler handler(printed);
    try {
        run(job, handler);
    } catch (const ReportStopped&) {
    } catch (...) {
        lines.rethrowCallbackError();
        throw;
    }
    lines.rethrowCallbackError();
}

}  // namespace wpxconv
