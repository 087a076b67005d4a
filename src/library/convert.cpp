#include "library/librarycall.h"
#include "pipeline/fileconversions.h"
#include "pipeline/loadingdata.h"
#include "wpxconv/wpxconv.h"

namespace wpxconv {

using namespace detail;

void convert(const Job& job, const Settings& settings) {
    LibraryCall call(settings);
    const LoadingData loadingData(job.input, job.metadata, job.previews[0], job.previews[1], job.previews[2],
                                  job.previews[3]);
    // The reports are the program's own, which end at 80 in gcode mode.
    const bool endsAt100 = false;
    call.run(
        [&] {
            switch (job.mode) {
                case Mode::wpx:
                    return convertToContainer(loadingData, job.output, job.compress, call.progress(),
                                              call.threadCount());
                case Mode::bgcode:
                    return convertToBGCode(job.output, job.input, call.progress(), call.threadCount());
                case Mode::gcode:
                    return convertToGCode(loadingData, job.output, job.screenshot, call.progress(), call.threadCount());
            }
        },
        endsAt100);
}

}  // namespace wpxconv
