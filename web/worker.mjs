// The page's work, off the page's thread: a module worker that loads the
// WebAssembly module beside it. A request is { id, op, args }; the answers
// are { id, kind: 'progress', percent }, { id, kind: 'partial', name, value }
// (a first result while the rest is still being made), then { id, kind:
// 'done', value } or { id, kind: 'failed', error: { message, code, line } }.
// A request { op: 'cancel' } makes the running work's progress return false.
//
// Files are read in pieces, never whole: by the module's file calls, which
// read them inside the call, or by the scan, in pieces of its own; what the
// module makes of them is a Blob of pieces, so a job of any size is never
// one buffer. Only the previews that go into a container are read whole.

import { load } from './wpxconv.mjs';
import { TextIndex, layerMoves } from './gcodescan.mjs';
import { wholeFileLimit } from './limits.mjs';

const pieceSize = 4 << 20;

const modulePromise = load();
let cancelRequested = false;

class Cancelled extends Error {}

// Feeds each piece of blob to feed, with progress in percent of the bytes.
async function forEachPiece(blob, feed, progress) {
    for (let start = 0; start < blob.size; start += pieceSize) {
        const piece = new Uint8Array(await blob.slice(start, start + pieceSize).arrayBuffer());
        if (cancelRequested) throw new Cancelled();
        feed(piece);
        progress(Math.floor(((start + piece.length) * 100) / blob.size));
    }
}

// A preview to pack, which the module holds whole.
async function previewBytes(blob) {
    if (blob.size > wholeFileLimit) {
        throw new Error(`A preview of ${blob.size} bytes is larger than ${wholeFileLimit >> 20} MiB, which this page holds at most.`);
    }
    return new Uint8Array(await blob.arrayBuffer());
}

// The progress option of the module's calls: reports, and cancels on request.
function progressOption(report) {
    return {
        progress: (percent) => {
            report(percent);
            return !cancelRequested;
        },
    };
}

const operations = {
    async version() {
        return (await modulePromise).version;
    },

    // wpxcheck's verdict on a file of any kind, reported under name.
    async check(report, blob, name) {
        const wpx = await modulePromise;
        return wpx.checkFile(blob, { name });
    },

    // The line index and the layers of a text.
    async scan(report, blob) {
        const index = new TextIndex();
        await forEachPiece(blob, (piece) => index.feed(piece), report);
        return index.finish();
    },

    // The moves of one layer: layer as scan() gives it.
    async layer(report, blob, layer) {
        const bytes = new Uint8Array(await blob.slice(layer.offset, layer.end).arrayBuffer());
        return layerMoves(bytes, layer.state);
    },

    async encode(report, blob) {
        return (await modulePromise).encodeFile(blob, progressOption(report));
    },

    async decode(report, blob) {
        return (await modulePromise).decodeFile(blob, progressOption(report));
    },

    // A container: first what unpack() reads (previews, metadata, sections),
    // then the text of its stream as a Blob.
    async unpack(report, blob, partial) {
        const wpx = await modulePromise;
        const job = wpx.unpackFile(blob);
        partial('contents', {
            compressed: job.compressed,
            previews: job.previews,  // slices of the file, which the page shows and saves as they are
            metadata: job.metadata,
            sections: job.sections,
        });
        return job.gcode(progressOption(report));
    },

    // metadata: the text of the form, or the Blob of a .meta file, whose
    // bytes go in as they are.
    async pack(report, gcode, metadata, previews, compress) {
        const wpx = await modulePromise;
        const images = await Promise.all(previews.map(previewBytes));
        return wpx.packFile(gcode, metadata, images, { compress, ...progressOption(report) });
    },
};

function describe(error) {
    if (error instanceof Cancelled) return { message: 'Cancelled.', code: 'cancelled', line: 0 };
    return { message: error.message, code: error.code ?? null, line: error.line ?? 0 };
}

let queue = Promise.resolve();

self.onmessage = ({ data }) => {
    if (data.op === 'cancel') {
        cancelRequested = true;
        return;
    }
    // One piece of work at a time, in the order asked.
    queue = queue.then(async () => {
        cancelRequested = false;
        const { id, op, args } = data;
        const report = (percent) => self.postMessage({ id, kind: 'progress', percent });
        const partial = (name, value) => self.postMessage({ id, kind: 'partial', name, value });
        try {
            const value = await operations[op](report, ...args, partial);
            self.postMessage({ id, kind: 'done', value });
        } catch (error) {
            self.postMessage({ id, kind: 'failed', error: describe(error) });
        }
    });
};
