// What wpxcheck's first damage is in, named in its words: an entry of the
// stream, or the part of the file before the entries (the container's
// header, its descriptor table or one descriptor, a section, the stream's
// header).

const containerHeaderSize = 16;
const descriptorTableEnd = 208;
const streamHeaderSize = 16;

// The heading of damage { offset, what } in a file of kind ('container' or
// 'bgcode'), whose check listed sections.
export function damageHeading(kind, { offset, what }, sections) {
    let streamOffset = offset;
    if (kind === 'container') {
        if (offset < containerHeaderSize) return 'Damaged WPX container header';
        const descriptor = /^descriptor \d+ \([^)]*\)/.exec(what);
        if (descriptor) return `Damaged ${descriptor[0]}`;
        if (offset < descriptorTableEnd) return 'Damaged descriptor table';
        const section = sections.find((named) => named.offset === offset && what.startsWith(`${named.name}: `));
        if (section) return `Damaged section ${section.name}`;
        // In a compressed container the offset counts in the inflated stream, as the words say.
        const plain = sections.find((named) => named.name === 'BGCODE');
        if (plain && !what.startsWith('in the inflated ')) streamOffset -= plain.offset;
    }
    return streamOffset < streamHeaderSize ? 'Damaged stream header' : 'First damaged entry';
}
