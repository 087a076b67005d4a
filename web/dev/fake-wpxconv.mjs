// A stand-in for the WebAssembly module, with its calls and shapes but none
// of its formats' content: the "stream" is the text behind a master header.
// Only for trying the page without the module: never part of the site.

const header = Uint8Array.of(0x42, 0x47, 0x43, 0x4f, 0x44, 0x45, 0x0a, 0, 1, 0, 0, 0, 0, 0, 0, 0);
const types = 'iitttittiittfittfi';
const names = ['METADATA', 'PREVIEW64X48', 'PREVIEW220X165', 'PREVIEW640X480', 'PREVIEW800X600'];

class WpxError extends Error {
    constructor(message, code, line = 0) {
        super(message);
        this.code = code;
        this.line = line;
    }
}

const bytesOf = (text) => (typeof text === 'string' ? new TextEncoder().encode(text) : text);
const join = (...parts) => {
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
        out.set(p, at);
        at += p.length;
    }
    return out;
};

function metadataRecord(text) {
    const values = text.trim().split(/[;\n]/);
    if (values.length !== 18) throw new WpxError('Bad number of arguments for metadata.', 'badMetadata');
    const record = new Uint8Array(324);
    const view = new DataView(record.buffer);
    let at = 0;
    [...types].forEach((type, i) => {
        if (type === 'i') view.setInt32(at, Number(values[i]) | 0);
        if (type === 'f') view.setFloat32(at, Number(values[i]));
        if (type === 't') record.set(new TextEncoder().encode(values[i]).subarray(0, 32), at);
        at += type === 't' ? 32 : 4;
    });
    return record;
}

function encode(gcode) {
    return join(header, bytesOf(gcode));
}

function decode(stream) {
    if (stream.length < 16) throw new WpxError('Binary G-code data is truncated.', 'truncatedStream');
    return stream.slice(16);
}

function pack(gcode, metadata, previews) {
    const sections = [metadataRecord(metadata), ...previews, encode(gcode)];
    const table = new Uint8Array(16 + 6 * 32);
    table.set([0x57, 0x50, 0x58, 0x0a, 0, 1, 0, 6]);
    const view = new DataView(table.buffer);
    let offset = table.length;
    sections.forEach((section, i) => {
        table.set(new TextEncoder().encode(names[i] ?? 'BGCODE'), 16 + 32 * i);
        view.setBigUint64(16 + 32 * i + 16, BigInt(offset));
        view.setBigUint64(16 + 32 * i + 24, BigInt(section.length));
        offset += section.length;
    });
    return join(table, ...sections);
}

function unpack(container) {
    if (container[0] !== 0x57) throw new WpxError("Specified file doesn't contain WPX file header.", 'notAContainer');
    const view = new DataView(container.buffer, container.byteOffset);
    const sections = [0, 1, 2, 3, 4, 5].map((i) => {
        const name = new TextDecoder().decode(container.subarray(16 + 32 * i, 32 + 32 * i)).replace(/\0+$/, '');
        return { name, offset: Number(view.getBigUint64(32 + 32 * i)), size: Number(view.getBigUint64(40 + 32 * i)) };
    });
    const bytes = (s) => new Uint8Array(container.subarray(s.offset, s.offset + s.size));
    const record = new DataView(bytes(sections[0]).buffer);
    let at = 0;
    const metadata = [...types].map((type) => {
        const value = type === 'i' ? record.getInt32(at) : type === 'f' ? record.getFloat32(at)
            : new TextDecoder().decode(new Uint8Array(record.buffer, at, 32)).replace(/\0+$/, '');
        at += type === 't' ? 32 : 4;
        return value;
    });
    return {
        compressed: false,
        previews: sections.slice(1, 5).map(bytes),
        metadata,
        sections,
        gcode: () => decode(bytes(sections[5])),
    };
}

function check(input) {
    const text = new TextDecoder().decode(input[0] === 0x42 ? decode(input) : input);
    const lines = [];
    const all = text.split('\n');
    all.forEach((line, i) => {
        if (/^M117/.test(line)) lines.push({ line: i + 1, verdict: 'refused', message: 'Error occured during processing file. stof', text: line });
    });
    const report = lines.map((l) => `:${l.line}: refused: ${l.message}\n    ${l.text}\n`).join('') + `: ${all.length} lines read\n`;
    return { status: lines.length ? 1 : 0, kind: 'gcode', report, lines };
}

class Streaming {
    constructor(sink, convert) {
        this.sink = sink;
        this.convert = convert;
        this.parts = [];
    }
    feed(piece) {
        this.parts.push(piece.slice());
    }
    finish() {
        this.sink(this.convert(join(...this.parts)));
    }
}

export async function load() {
    return {
        version: '0.0.0-fake',
        Error: WpxError,
        encode,
        decode,
        pack,
        unpack,
        check,
        Encoder: class extends Streaming { constructor(sink) { super(sink, encode); } },
        Decoder: class extends Streaming { constructor(sink) { super(sink, decode); } },
    };
}
