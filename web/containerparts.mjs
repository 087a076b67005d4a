// What can still be shown of a container that unpack() refuses: the
// sections its check listed that lie whole inside the file, and of those
// the previews and the METADATA record. The check lists the descriptors up
// to the first that runs past the end of the file, so a container cut short
// still shows what it holds before the cut.

import { readRecord } from './metadata.mjs';

export const previewSizes = [[64, 48], [220, 165], [640, 480], [800, 600]];
export const previewName = ([width, height]) => `PREVIEW${width}X${height}`;

// As in the library's table of the descriptors, the last of a name counts.
function lastNamed(sections, name) {
    return sections.findLast((section) => section.name === name);
}

function sectionSlice(file, section) {
    if (!section || section.offset + section.size > file.size) return null;
    return file.slice(section.offset, section.offset + section.size);
}

// { compressed, previews, metadata, sections } as unpack() gives them, the
// previews as slices of the file, with null for a preview or the metadata
// that could not be read, and compressed null when no descriptor names the
// BGCode section (the first that does tells, as in the library).
export async function readableParts(file, sections) {
    const stream = sections.find((section) => section.name === 'BGCODE' || section.name === 'BGCODE.GZ');
    const metadata = sectionSlice(file, lastNamed(sections, 'METADATA'));
    return {
        compressed: stream ? stream.name === 'BGCODE.GZ' : null,
        previews: previewSizes.map((size) => sectionSlice(file, lastNamed(sections, previewName(size)))),
        metadata: metadata && readRecord(new Uint8Array(await metadata.arrayBuffer())),
        sections,
    };
}
