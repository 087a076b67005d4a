#pragma once

// Every text the program shows for a failed run, defined once.

namespace wpxconv::detail {

namespace Messages {

inline constexpr const char* outputNotOpened = "Couldn't save output file. Path doesn't exist.";
inline constexpr const char* outputNotWritten = "Couldn't write output file.";
inline constexpr const char* gcodeNotOpened = "Couldn't load g-code file. Path doesn't exist.";
inline constexpr const char* inputNotRead = "Couldn't read input file.";
inline constexpr const char* binarySourceNotOpened = "Couldn't open binary file source.";
inline constexpr const char* metadataNotLoaded = "Couldn't load metadata file. Path doesn't exist.";
inline constexpr const char* metadataNotOpened = "Metadata file couldn't be opened";
inline constexpr const char* metadataValueCount = "Bad number of arguments for metadata.";
inline constexpr const char* metadataTooLong = "Metadata file is too long.";
inline constexpr const char* gzipCompressionFailed = "Error during gzip compression.";
// A command letter or code of no command: what the GNU library's std::map::at
// says when the key is missing (libc++'s says more), thrown as
// std::out_of_range whatever the standard library.
inline constexpr const char* noSuchCommand = "map::at";

// Reading a container.
inline constexpr const char* notAContainer = "Specified file doesn't contain WPX file header.";
inline constexpr const char* containerTruncated = "Container file is truncated.";
inline constexpr const char* bgcodeTruncated = "Binary G-code data is truncated.";
inline constexpr const char* bgcodeDamaged = "Binary G-code data is damaged.";
inline constexpr const char* containerChanged = "Container file changed while it was read.";
inline constexpr const char* bgcodeSectionMissing = "Couldn't find bgcode section.";
// Reported when the gzip member does not end inside its section.
inline constexpr const char* inflateBufferError = "Buffer error during gzip inflation.";
inline constexpr const char* inflateGeneralError = "General error during gzip inflation.";
inline constexpr const char* previewNotOpened = "Couldn't open stream to preview file.";
inline constexpr const char* previewNotSaved = "Couldn't save preview to file.";

// Path checks of a container run, in the order they are made.
inline constexpr const char* emptyGCodePath = "Provided empty path for GCode source.";
inline constexpr const char* emptyMetadataPath = "Provided empty path for metadata source.";
// Indexed from 0, so emptyPreviewPath[2] speaks of the third preview.
inline constexpr const char* emptyPreviewPath[] = {
    "Provided empty path for first preview file.", "Provided empty path for second preview file.",
    "Provided empty path for third preview file.", "Provided empty path for fourth preview file."};
// Checked after the empty paths, so two empty paths are reported as empty, not as duplicates.
inline constexpr const char* duplicatedPaths = "Arguments duplicated. They should be unique.";

// Raised by the G-code encoders; the assembler puts processingErrorPrefix before them.
inline constexpr const char* processingErrorPrefix = "Error occured during processing file. ";
inline constexpr const char* badSign = "Bad sign in g-code detected.";
inline constexpr const char* numberTooBig = "Argument has too big value.";
// The header's count has 4 bits: 15 arguments fit, while 16 would be stored as 0.
inline constexpr const char* tooManyArguments = "Too many arguments in g-code line.";
// The length field has 16 bits, so 65535 bytes is the limit.
inline constexpr const char* commentTooLong = "Comment is too long.";
inline constexpr const char* lineTooLong = "Line is too long.";

}  // namespace Messages

}  // namespace wpxconv::detail
