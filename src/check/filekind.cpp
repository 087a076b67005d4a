#include "check/filekind.h"

#include "format/bgcoderecords.h"
#include "format/standardheader.h"

namespace wpxconv::detail {

FileKind kindOfFile(std::string_view name, const std::uint8_t* start, std::size_t size) {
    if (name.ends_with(".wpx")) return FileKind::container;
    if (name.ends_with(".bgcode")) return FileKind::bgcode;
    if (startsWithMasterHeaderWPX(start, size)) return FileKind::container;
    if (startsWithBGCodeSignature(start, size)) return FileKind::bgcode;
    return FileKind::gcode;
}

}  // namespace wpxconv::detail
