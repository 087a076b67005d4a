// One pass over a G-code text, piece by piece: the count of its lines, the
// start of every lineStep-th line (so a line is found without holding the
// text), and its layers for the toolpath view. A line ends at a line feed;
// a last line without one still counts, as the program counts it.
//
// Moves are G0 and G1 with X, Y, Z and E; G90/G91 switch all axes between
// absolute and relative, M82/M83 the extruder alone, G92 sets positions.
// A move that advances E while moving in X or Y is an extrusion, any other
// move in X or Y a travel. A layer begins where Z changes to a height at
// which something is then extruded, so a lift for a travel starts none.

export const lineStepShift = 5;
export const lineStep = 1 << lineStepShift;

const lineFeed = 10;
const semicolon = 59;
const openParen = 40;

export function initialState() {
    return { x: 0, y: 0, z: 0, e: 0, absolute: true, absoluteE: true };
}

// The words of the line bytes[start, end): calls word(letter, value) for
// each letter with a number, up to a comment. Letters are upper-cased.
function readWords(bytes, start, end, word) {
    let i = start;
    while (i < end) {
        let c = bytes[i];
        if (c === semicolon || c === openParen) return;
        if (c >= 97 && c <= 122) c -= 32;
        if (c < 65 || c > 90) {
            ++i;
            continue;
        }
        const letter = c;
        ++i;
        while (i < end && bytes[i] === 32) ++i;
        let negative = false;
        if (i < end && (bytes[i] === 45 || bytes[i] === 43)) negative = bytes[i++] === 45;
        let value = 0;
        let digits = 0;
        while (i < end && bytes[i] >= 48 && bytes[i] <= 57) {
            value = value * 10 + (bytes[i++] - 48);
            ++digits;
        }
        if (i < end && bytes[i] === 46) {
            // One division at the end, so "0.28" and "0.280" give one height.
            ++i;
            let scale = 1;
            while (i < end && bytes[i] >= 48 && bytes[i] <= 57) {
                value = value * 10 + (bytes[i++] - 48);
                scale *= 10;
                ++digits;
            }
            value /= scale;
        }
        word(letter, digits === 0 ? NaN : negative ? -value : value);
    }
}

const G = 71, M = 77, X = 88, Y = 89, Z = 90, E = 69;

// Reads one line into the machine state; returns the move it makes, or null.
// The move is { kind: 'extrude' | 'travel' | 'z', x0, y0 } with the state
// already at its end.
export class MoveReader {
    constructor(state) {
        this.state = { ...state };
        this.words = { G: NaN, M: NaN, X: NaN, Y: NaN, Z: NaN, E: NaN };
        this.collect = (letter, value) => {
            const w = this.words;
            if (letter === G) {
                if (Number.isNaN(w.G)) w.G = value;
            } else if (letter === M) {
                if (Number.isNaN(w.M)) w.M = value;
            } else if (letter === X) w.X = value;
            else if (letter === Y) w.Y = value;
            else if (letter === Z) w.Z = value;
            else if (letter === E) w.E = value;
        };
    }

    line(bytes, start, end) {
        const w = this.words;
        w.G = w.M = w.X = w.Y = w.Z = w.E = NaN;
        readWords(bytes, start, end, this.collect);
        const s = this.state;
        if (w.G === 0 || w.G === 1) return this.move(s, w);
        if (w.G === 90) s.absolute = s.absoluteE = true;
        else if (w.G === 91) s.absolute = s.absoluteE = false;
        else if (w.G === 92) {
            if (!Number.isNaN(w.X)) s.x = w.X;
            if (!Number.isNaN(w.Y)) s.y = w.Y;
            if (!Number.isNaN(w.Z)) s.z = w.Z;
            if (!Number.isNaN(w.E)) s.e = w.E;
        } else if (w.G === 28) {
            const all = Number.isNaN(w.X) && Number.isNaN(w.Y) && Number.isNaN(w.Z);
            if (all || !Number.isNaN(w.X)) s.x = 0;
            if (all || !Number.isNaN(w.Y)) s.y = 0;
            if (all || !Number.isNaN(w.Z)) s.z = 0;
        } else if (w.M === 82) s.absoluteE = true;
        else if (w.M === 83) s.absoluteE = false;
        return null;
    }

    move(s, w) {
        const x0 = s.x;
        const y0 = s.y;
        const z0 = s.z;
        const e0 = s.e;
        if (!Number.isNaN(w.X)) s.x = s.absolute ? w.X : s.x + w.X;
        if (!Number.isNaN(w.Y)) s.y = s.absolute ? w.Y : s.y + w.Y;
        if (!Number.isNaN(w.Z)) s.z = s.absolute ? w.Z : s.z + w.Z;
        if (!Number.isNaN(w.E)) s.e = s.absoluteE ? w.E : s.e + w.E;
        const moved = s.x !== x0 || s.y !== y0;
        if (moved) return { kind: s.e > e0 ? 'extrude' : 'travel', x0, y0 };
        return s.z !== z0 ? { kind: 'z', x0, y0 } : null;
    }
}

// Calls line(bytes, start, end, offset) for each line of a text that comes
// in pieces; offset is where the line starts in the whole text.
export class LineSplitter {
    constructor(line) {
        this.onLine = line;
        this.carry = new Uint8Array(0);
        this.offset = 0;
    }

    // Only the line that runs on from the last piece is copied, never the
    // piece itself.
    feed(piece) {
        let start = 0;
        if (this.carry.length > 0) {
            const end = piece.indexOf(lineFeed);
            const joined = new Uint8Array(this.carry.length + (end < 0 ? piece.length : end));
            joined.set(this.carry);
            joined.set(end < 0 ? piece : piece.subarray(0, end), this.carry.length);
            if (end < 0) {
                this.carry = joined;
                return;
            }
            this.onLine(joined, 0, joined.length, this.offset);
            this.offset += joined.length + 1;
            start = end + 1;
        }
        for (let end = piece.indexOf(lineFeed, start); end >= 0; end = piece.indexOf(lineFeed, start)) {
            this.onLine(piece, start, end, this.offset);
            this.offset += end + 1 - start;
            start = end + 1;
        }
        this.carry = piece.slice(start);
    }

    finish() {
        if (this.carry.length > 0) this.onLine(this.carry, 0, this.carry.length, this.offset);
        this.offset += this.carry.length;
        this.carry = new Uint8Array(0);
    }
}

// The index of a whole text: feed it the pieces, then finish().
export class TextIndex {
    constructor() {
        this.lineCount = 0;
        this.lineStarts = new Float64Array(1024);
        this.layers = [];
        this.bounds = { minX: Infinity, minY: Infinity, maxX: -Infinity, maxY: -Infinity };
        this.reader = new MoveReader(initialState());
        // Where Z last changed, and the state just before: the start of the
        // next layer if something is extruded at that height.
        this.heightChange = { offset: 0, line: 0, state: initialState() };
        this.layerZ = NaN;
        this.startLayer(this.heightChange, 0);
        this.splitter = new LineSplitter((bytes, start, end, offset) => this.line(bytes, start, end, offset));
    }

    startLayer(change, z) {
        this.layers.push({ z, offset: change.offset, line: change.line, state: change.state, extrusions: 0 });
    }

    line(bytes, start, end, offset) {
        if ((this.lineCount & (lineStep - 1)) === 0) this.noteLineStart(offset);
        const line = this.lineCount++;
        const reader = this.reader;
        const zBefore = reader.state.z;
        const before = reader.state;
        const move = reader.line(bytes, start, end);
        if (move === null) return;
        const s = reader.state;
        if (s.z !== zBefore) this.heightChange = { offset, line, state: { ...before, z: zBefore } };
        if (move.kind !== 'extrude') return;
        if (s.z !== this.layerZ) {
            const current = this.layers[this.layers.length - 1];
            // The first extrusion of the job belongs to the layer the start of
            // the text opened; every later height starts a layer of its own.
            if (current.extrusions === 0) current.z = s.z;
            else this.startLayer(this.heightChange, s.z);
            this.layerZ = s.z;
        }
        ++this.layers[this.layers.length - 1].extrusions;
        const b = this.bounds;
        b.minX = Math.min(b.minX, move.x0, s.x);
        b.maxX = Math.max(b.maxX, move.x0, s.x);
        b.minY = Math.min(b.minY, move.y0, s.y);
        b.maxY = Math.max(b.maxY, move.y0, s.y);
    }

    noteLineStart(offset) {
        const slot = this.lineCount >>> lineStepShift;
        if (slot === this.lineStarts.length) {
            const grown = new Float64Array(this.lineStarts.length * 2);
            grown.set(this.lineStarts);
            this.lineStarts = grown;
        }
        this.lineStarts[slot] = offset;
    }

    feed(piece) {
        this.splitter.feed(piece);
    }

    finish() {
        this.splitter.finish();
        // Only the layer the start of the text opens can hold no extrusion,
        // and only in a text that extrudes nothing: that has no layer to show.
        const extruded = this.layers.filter((layer) => layer.extrusions > 0);
        const layers = extruded.map((layer, i) => ({
            z: layer.z,
            offset: layer.offset,
            end: i + 1 < extruded.length ? extruded[i + 1].offset : this.splitter.offset,
            line: layer.line,
            state: layer.state,
        }));
        return {
            lineCount: this.lineCount,
            textSize: this.splitter.offset,
            lineStepShift,
            lineStarts: this.lineStarts.slice(0, ((this.lineCount + lineStep - 1) >>> lineStepShift)),
            layers,
            bounds: Number.isFinite(this.bounds.minX) ? this.bounds : null,
        };
    }
}

// The moves of one layer: the text bytes of the layer, read from its start
// state. Extrusions and travels come as flat [x0, y0, x1, y1, ...] arrays.
export function layerMoves(bytes, state) {
    const extrusions = [];
    const travels = [];
    const reader = new MoveReader(state);
    const splitter = new LineSplitter((text, start, end) => {
        const move = reader.line(text, start, end);
        if (move === null || move.kind === 'z') return;
        (move.kind === 'extrude' ? extrusions : travels).push(move.x0, move.y0, reader.state.x, reader.state.y);
    });
    splitter.feed(bytes);
    splitter.finish();
    return { extrusions: Float32Array.from(extrusions), travels: Float32Array.from(travels) };
}
