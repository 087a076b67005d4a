/*
 * Ties each command line argument to the field of Options that receives it, along with its help
 * text and whether it must be present. Parsing happens later, on the returned CommandLine, and
 * writes into that same Options object, which therefore has to outlive it.
 */
#include "cli/options.h"

namespace wpxconv::detail {

CommandLine describeCommandLine(Options& options) {
    using Presence = CommandLine::Presence;
    CommandLine commandLine;
    // Positionals have no flag to name them, so the order of these calls is the order on the
    // command line: output before input, then metadata and the four previews from smallest to
    // biggest. The last five are optional because only WPX mode needs them.
    commandLine.addHelp(options.help, {"-?", "-h", "--help"}, "Display usage information.")
        .addValueOption(options.mode, {"-m", "--mode"}, "wpx|bgcode|gcode", "Mode of operation.", Presence::required,
                        {"wpx", "bgcode", "gcode"})
        .addFlagOption(options.compress, {"-c", "--compress"}, "Information if compression of BGCode is on.")
        .addValueOption(options.screenshotPath, {"-e", "--extract-screenshot"}, "screenshot",
                        "Information where screenshot should be saved. Only works for dissasembling.",
                        Presence::optional)
        .addPositional(options.outputPath, "output", "Path to output file.", Presence::required)
        .addPositional(options.inputPath, "input", "Path for input file.", Presence::required)
        .addPositional(options.metadataPath, "metadata", "Path for metadata file. Required in WPX mode.",
                       Presence::optional)
        .addPositional(options.previewPaths[0], "preview1",
                       "Path for the smallest preview image. Required in WPX mode.", Presence::optional)
        .addPositional(options.previewPaths[1], "preview2", "Path for second preview image. Required in WPX mode.",
                       Presence::optional)
        .addPositional(options.previewPaths[2], "preview3", "Path for third preview image. Required in WPX mode.",
                       Presence::optional)
        .addPositional(options.previewPaths[3], "preview4", "Path for the biggest preview image. Required in WPX mode.",
                       Presence::optional);
    return commandLine;
}

}  // namespace wpxconv::detail
