#pragma once

// The three conversions as the front end runs them: each opens its files,
// registers or hands over its progress plan, and throws a standard exception
// carrying the user's message when it fails. Warnings go to console.

#include <ostream>

#include "loadingdata.h"
#include "options.h"
#include "progresshandler.h"

// -m wpx: a container from the G-code, metadata and previews of the input set.
void runContainerMode(const Options& options, const LoadingData& loadingData, ProgressHandler& progress,
                      std::ostream& console);
// -m bgcode: the BGCode stream of the input G-code.
void runBGCodeMode(const Options& options, ProgressHandler& progress, std::ostream& console);
// -m gcode: the G-code of the input container, and its screenshot when asked.
void runGCodeMode(const Options& options, const LoadingData& loadingData, ProgressHandler& progress);
