// The module's own interface, appended to emscripten's loader (createModule)
// by scripts/web: the calls of src/web/bindings.cpp with the bytes copied in
// and out, or a file read in pieces and a Blob made of pieces, the callbacks
// guarded, and every failure as a wpx.Error.

/** A failure of a call: message is the program's message, code the name of its Errc. */
export class WpxError extends Error {
  constructor(message, code, line) {
    super(message);
    this.name = 'WpxError';
    this.code = code;
    this.line = line;
  }
}

const utf8 = new TextEncoder();

function bytesOf(input) {
  if (typeof input === 'string') return utf8.encode(input);
  if (input instanceof Uint8Array) return input;
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  throw new TypeError('wpxconv takes a string, a Uint8Array or an ArrayBuffer');
}

// The callbacks of one call or streaming object. What a callback throws
// stops the call, and comes out of it in place of what the core made of
// the stop.
class Callbacks {
  constructor(progress) {
    this.thrown = null;
    this.progress = progress ? (percent) => this.guard(() => progress(percent) !== false) : undefined;
  }

  guard(callback) {
    try {
      return callback();
    } catch (error) {
      this.thrown ??= { error };
      return false;
    }
  }

  // The core's piece is a view of its memory, valid during the call: the sink gets a copy.
  sink(sink) {
    return (view) => this.guard(() => {
      sink(view.slice());
      return true;
    });
  }

  failure(thrown) {
    if (this.thrown) return this.thrown.error;
    if (!thrown || !thrown.wpxFailure) return thrown;
    return thrown.code ? new WpxError(thrown.message, thrown.code, thrown.line) : new Error(thrown.message);
  }
}

// Runs use(held) on copies of inputs in the module's memory, freed after it.
function withHeld(core, inputs, use) {
  const held = [];
  try {
    for (const input of inputs) held.push(heldBytes(core, bytesOf(input)));
    return use(held);
  } finally {
    for (const bytes of held) bytes.delete();
  }
}

// Runs call(held, progress) on copies of inputs in the module's memory.
function called(core, inputs, options, call) {
  const callbacks = new Callbacks(options?.progress);
  try {
    return withHeld(core, inputs, (held) => call(held, callbacks.progress));
  } catch (thrown) {
    throw callbacks.failure(thrown);
  }
}

function heldBytes(core, bytes) {
  const held = new core.Bytes(bytes.length);
  held.view().set(bytes);
  return held;
}

// The size of the pieces a file is read in, and what is made of it handed
// out in, unless a call's pieceSize says otherwise: a few of them are all the
// module's memory holds of a file.
const filePieceSize = 4 << 20;

function pieceSizeOf(options) {
  const size = options?.pieceSize ?? filePieceSize;
  if (!Number.isInteger(size) || size < 1) throw new RangeError('pieceSize is a whole number of bytes, 1 or more');
  return size;
}

// What the module reads of a file: read(offset, target) fills target, a
// view of the module's memory, with the bytes at offset, and gives false
// when they cannot be read, which the call reports as the program reports a
// read that fails. Bytes in memory are copied from; a Blob is read with
// FileReaderSync, which only a worker has.
function readsOf(input) {
  if (!(input instanceof Blob)) {
    const bytes = bytesOf(input);
    const read = (offset, target) => {
      target.set(bytes.subarray(offset, offset + target.length));
      return true;
    };
    return { read, size: bytes.length };
  }
  if (typeof FileReaderSync === 'undefined') {
    throw new TypeError('wpxconv reads a Blob in pieces with FileReaderSync, which only a worker has');
  }
  const reader = new FileReaderSync();
  const read = (offset, target) => {
    let piece;
    try {
      piece = new Uint8Array(reader.readAsArrayBuffer(input.slice(offset, offset + target.length)));
    } catch {
      return false;
    }
    if (piece.length !== target.length) return false;
    target.set(piece);
    allocateInHeap(piece.length);
    return true;
  };
  return { read, size: input.size };
}

// Each piece FileReaderSync reads is a new ArrayBuffer, whose bytes lie
// outside the JS heap. The engine frees them once it collects the young
// objects that hold them, which waits for the heap itself to fill; a read
// puts next to nothing there, so in a long call hundreds of pieces (half of
// a 1 GB file) would wait to be freed. As much again in short-lived arrays
// after each read brings that collection every few pieces.
let lastAllocated;
function allocateInHeap(byteCount) {
  for (let arrays = byteCount >> 12; arrays > 0; --arrays) lastAllocated = new Array(1024);
}

function blobOf(input) {
  if (!(input instanceof Blob)) throw new TypeError('wpxconv takes a Blob or a File here');
  return input;
}

// What a call makes of a file, as a Blob of the pieces the module hands out
// (views of its memory, which the Blobs copy): overwrite() puts bytes over
// some already handed out, as a seekable file takes them.
class BlobParts {
  constructor(type, callbacks) {
    this.type = type;
    this.callbacks = callbacks;
    this.parts = [];
  }

  add(view) {
    return this.callbacks.guard(() => {
      this.parts.push(new Blob([view]));
      return true;
    });
  }

  overwrite(offset, view) {
    return this.callbacks.guard(() => {
      const whole = new Blob(this.parts);
      this.parts = [whole.slice(0, offset), new Blob([view]), whole.slice(offset + view.length)];
      return true;
    });
  }

  blob() {
    return new Blob(this.parts, { type: this.type });
  }
}

// Runs call(output, progress) on a file, the bytes it makes gathered into a Blob of type.
function fileCall(options, type, call) {
  const callbacks = new Callbacks(options?.progress);
  const output = new BlobParts(type, callbacks);
  try {
    call(output, callbacks.progress);
  } catch (thrown) {
    throw callbacks.failure(thrown);
  }
  return output.blob();
}

// Reads a check's report as wpxcheck writes it: the listed lines of a text,
// and the verification of a stream or a container.
function lineEntries(report, name) {
  const shown = report.split('\n');
  const lines = [];
  for (let i = 0; i < shown.length; ++i) {
    if (!shown[i].startsWith(`${name}:`)) continue;
    const entry = /^(\d+): (refused|changed): (.*)$/.exec(shown[i].slice(name.length + 1));
    if (!entry) continue;
    const text = shown[i + 1]?.startsWith('    ') ? shown[i + 1].slice(4) : '';
    lines.push({ line: Number(entry[1]), verdict: entry[2], message: entry[3], text });
  }
  return lines;
}

function verificationOf(report, name) {
  const verification = { entries: 0, comments: 0, commands: 0, damage: null, sections: [] };
  for (const shown of report.split('\n')) {
    const section = /^ {2}(.*) at (\d+), (\d+) bytes$/.exec(shown);
    if (section) {
      verification.sections.push({ name: section[1].trimEnd(), offset: Number(section[2]), size: Number(section[3]) });
      continue;
    }
    if (!shown.startsWith(`${name}: `)) continue;
    const said = shown.slice(name.length + 2);
    const damage = /^damaged at byte (\d+): (.*)$/.exec(said);
    if (damage) verification.damage = { offset: Number(damage[1]), what: damage[2] };
    const counts = /(\d+) entries \((\d+) comments, (\d+) commands\)$/.exec(said);
    if (counts) [verification.entries, verification.comments, verification.commands] = counts.slice(1).map(Number);
  }
  return verification;
}

// A check's result with what its report lists: the lines of a text, or the
// verification of a stream or a container.
function withFindings(result, name) {
  if (result.kind === 'gcode') {
    result.lines = lineEntries(result.report, name);
  } else {
    result.lines = [];
    result.verification = verificationOf(result.report, name);
  }
  return result;
}

// A streaming object's state in the module is freed once the object is collected.
const nativeStreams = new FinalizationRegistry((native) => native.delete());

// The streaming classes: one buffer in the module's memory, grown as the pieces need.
function streamingClass(core, Native) {
  return class {
    constructor(sink, options) {
      this.callbacks = new Callbacks(options?.progress);
      this.native = new Native(this.callbacks.sink(sink), this.callbacks.progress);
      nativeStreams.register(this, this.native);
      this.buffer = null;
      this.capacity = 0;
    }

    feed(piece) {
      const bytes = bytesOf(piece);
      if (bytes.length > this.capacity) {
        this.release();
        this.buffer = new core.Bytes(bytes.length);
        this.capacity = bytes.length;
      }
      this.buffer.view().set(bytes);
      this.run(() => this.native.feed(this.buffer, bytes.length));
      return this;
    }

    finish() {
      try {
        this.run(() => this.native.finish());
      } finally {
        this.release();
      }
    }

    release() {
      this.buffer?.delete();
      this.buffer = null;
      this.capacity = 0;
    }

    run(call) {
      this.callbacks.thrown = null;
      try {
        call();
      } catch (thrown) {
        throw this.callbacks.failure(thrown);
      }
    }
  };
}

/**
 * Loads the module; wpxconv.wasm is fetched from beside this file unless
 * options, handed to emscripten's loader, say otherwise (wasmBinary, locateFile).
 */
export async function load(options = {}) {
  const core = await createModule(options);
  return {
    version: core.version(),
    Error: WpxError,
    encode: (gcode, options) => called(core, [gcode], options, ([text], progress) => core.encode(text, progress)),
    decode: (bgcode, options) => called(core, [bgcode], options, ([stream], progress) => core.decode(stream, progress)),
    pack(gcode, metadata, previews, options) {
      if (!previews || previews.length !== 4) throw new TypeError('pack takes four previews, smallest first');
      return called(core, [gcode, metadata, ...previews], options, (held, progress) =>
        core.pack(...held, Boolean(options?.compress), progress));
    },
    unpack(container, options) {
      const bytes = bytesOf(container);
      const job = called(core, [bytes], options, ([held], progress) => core.unpack(held, progress));
      // The text is decoded from the container's bytes when asked for.
      job.gcode = (textOptions) =>
        called(core, [bytes], textOptions, ([held], progress) => core.containerText(held, progress));
      return job;
    },
    check(input, { name = 'input', max = 20, quiet = false } = {}) {
      return withFindings(called(core, [input], undefined, ([held]) => core.check(held, name, max, quiet)), name);
    },
    encodeFile(gcode, options) {
      const { read, size } = readsOf(blobOf(gcode));
      return fileCall(options, 'application/octet-stream', (output, progress) =>
        core.encodeFile(read, size, pieceSizeOf(options), output, progress));
    },
    decodeFile(bgcode, options) {
      const { read, size } = readsOf(blobOf(bgcode));
      return fileCall(options, 'text/plain', (output, progress) =>
        core.decodeFile(read, size, pieceSizeOf(options), output, progress));
    },
    packFile(gcode, metadata, previews, options) {
      if (!previews || previews.length !== 4) throw new TypeError('pack takes four previews, smallest first');
      const text = readsOf(blobOf(gcode));
      const metadataText = readsOf(metadata);
      const pieceSize = pieceSizeOf(options);
      return fileCall(options, 'application/octet-stream', (output, progress) =>
        withHeld(core, previews, (held) => core.packFile(text.read, text.size, metadataText.read,
          metadataText.size, pieceSize, ...held, Boolean(options?.compress), output, progress)));
    },
    unpackFile(container, options) {
      const file = blobOf(container);
      const { read, size } = readsOf(file);
      const pieceSize = pieceSizeOf(options);
      const job = called(core, [], options, (_, progress) => core.unpackFile(read, size, pieceSize, progress));
      job.previews = job.previews.map(({ offset, size: bytes }) => file.slice(offset, offset + bytes));
      // The text is decoded from the file when asked for.
      job.gcode = (textOptions) => fileCall(textOptions, 'text/plain', (output, progress) =>
        core.containerFileText(read, size, pieceSizeOf({ pieceSize: textOptions?.pieceSize ?? pieceSize }), output,
          progress));
      return job;
    },
    checkFile(file, { name = 'input', max = 20, quiet = false, pieceSize } = {}) {
      const { read, size } = readsOf(blobOf(file));
      return withFindings(core.checkFile(read, size, pieceSizeOf({ pieceSize }), name, max, quiet), name);
    },
    Encoder: streamingClass(core, core.StreamEncoder),
    Decoder: streamingClass(core, core.StreamDecoder),
  };
}
