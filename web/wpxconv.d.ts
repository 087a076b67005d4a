// Types of wpxconv.mjs, the conversions of the wpxconv program in WebAssembly.
// Every call runs on the calling thread; outputs are byte for byte the program's.
// The calls named ...File read a Blob (a File) in pieces with FileReaderSync,
// which only a worker has, and give what they make as a Blob of pieces: the
// module's memory holds a few pieces, whatever the size of the file.

/** G-code text: a string (encoded as UTF-8) or its bytes. */
export type Text = string | Uint8Array | ArrayBuffer;
/** Bytes of a stream, a container or a preview. */
export type Bytes = Uint8Array | ArrayBuffer;

/** The name of a failure's kind, as wpxconv::Errc names it. */
export type ErrorCode =
  | 'lineNotStorable' | 'commentTooLong' | 'lineTooLong' | 'badMetadata' | 'notAContainer'
  | 'truncatedContainer' | 'missingSection' | 'truncatedStream' | 'damagedStream' | 'damagedMember'
  | 'changedWhileRead' | 'readFailed' | 'writeFailed' | 'openFailed' | 'sameFile' | 'cancelled'
  | 'compressionFailed';

/** Every failure of a conversion. */
export declare class WpxError extends Error {
  constructor(message: string, code: ErrorCode, line: number);
  /** The program's message, exactly. */
  readonly message: string;
  readonly code: ErrorCode;
  /** The 1-based line of the text that could not be encoded; 0 for none. */
  readonly line: number;
}

export interface CallOptions {
  /**
   * Gets each percentage of the work, in order, the last one 100; returning
   * false cancels the call, which then throws WpxError with code "cancelled".
   * What it throws comes out of the call unchanged.
   */
  progress?: (percent: number) => boolean | void;
}

export interface PackOptions extends CallOptions {
  /** The BGCode section as one gzip member (wpxconv -m wpx -c). */
  compress?: boolean;
}

export interface FileOptions extends CallOptions {
  /**
   * The bytes a file is read in at a time, and what is made of it handed out
   * in (default 4 MiB): the module's memory holds a few such pieces.
   */
  pieceSize?: number;
}

export interface PackFileOptions extends FileOptions {
  /** The BGCode section as one gzip member (wpxconv -m wpx -c). */
  compress?: boolean;
}

export type MetadataType = 'int32' | 'float' | 'text';

export interface Section {
  /** The descriptor's name, up to its first zero byte. */
  name: string;
  offset: number;
  size: number;
}

/** What a container holds. */
export interface Job {
  /** Whether the BGCode section is one gzip member ("BGCODE.GZ"). */
  compressed: boolean;
  /** The four preview sections, smallest first; empty for a missing section. */
  previews: [Uint8Array, Uint8Array, Uint8Array, Uint8Array];
  /** The 18 values of the METADATA record, in record order; a float widened to a number. */
  metadata: Array<number | string>;
  /** The type of each metadata field. */
  metadataTypes: MetadataType[];
  /** The descriptor table, in order. */
  sections: Section[];
  /**
   * The text wpxconv -m gcode writes for the container, decoded from the
   * bytes given to unpack(), which must not change meanwhile.
   */
  gcode(options?: CallOptions): Uint8Array;
}

/** What a container file holds, read by unpackFile(). */
export interface FileJob {
  compressed: boolean;
  /** The four preview sections, smallest first, as slices of the file; empty for a missing section. */
  previews: [Blob, Blob, Blob, Blob];
  metadata: Array<number | string>;
  metadataTypes: MetadataType[];
  sections: Section[];
  /**
   * The text wpxconv -m gcode writes for the file, read again from its
   * table: the file must not change meanwhile. Throws as Job.gcode() does;
   * a file that changes while it is read, "Container file changed while it
   * was read." (code "changedWhileRead").
   */
  gcode(options?: FileOptions): Blob;
}

export interface CheckOptions {
  /** The file name the report gives (default "input"). */
  name?: string;
  /** How many lines of each kind are listed (wpxcheck --max, default 20). */
  max?: number;
  /** The summary lines only (wpxcheck --quiet). */
  quiet?: boolean;
}

/** A line of a text that the encoder refuses or stores with another meaning. */
export interface CheckedLine {
  line: number;
  verdict: 'refused' | 'changed';
  /** The encoder's message for a refused line; the changed words for a changed one. */
  message: string;
  /** The line as the report shows it: its first 80 bytes, escaped. */
  text: string;
}

/** The verification of a BGCode stream or a container, as the report gives it. */
export interface Verification {
  entries: number;
  comments: number;
  commands: number;
  /** The first damage, where the walk stops; null for none. */
  damage: { offset: number; what: string } | null;
  /** A container's descriptors as far as the check read them. */
  sections: Section[];
}

export interface CheckFileOptions extends CheckOptions {
  /** As FileOptions.pieceSize. */
  pieceSize?: number;
}

/** wpxcheck's verdict on one file, its kind told from its bytes. */
export interface CheckResult {
  /** wpxcheck's exit status: 0 clean, 1 refused lines or damage, 2 unusable. */
  status: 0 | 1 | 2;
  /** Absent only when the first bytes of a file could not be read (status 2). */
  kind?: 'gcode' | 'bgcode' | 'container';
  /** What wpxcheck prints on standard output. */
  report: string;
  /** For status 2: the message wpxcheck prints after "wpxcheck: NAME: ". */
  error?: string;
  /** The listed lines of a G-code text; empty for the other kinds. */
  lines: CheckedLine[];
  /** For a BGCode stream or a container. */
  verification?: Verification;
}

/**
 * encode() for a text fed in pieces cut anywhere: the stream goes to the sink
 * in pieces, master header first. After finish(), or an error, it takes
 * nothing more.
 */
export interface Encoder {
  feed(text: Text): this;
  finish(): void;
}

/** decode() for a stream fed in pieces; a bad entry throws when it arrives. */
export interface Decoder {
  feed(bgcode: Bytes): this;
  finish(): void;
}

export interface Wpxconv {
  /** The library's version, "major.minor.patch". */
  readonly version: string;
  readonly Error: typeof WpxError;
  /** What wpxconv -m bgcode writes for the text. */
  encode(gcode: Text, options?: CallOptions): Uint8Array;
  /** The text wpxconv -m gcode writes for a container holding the stream. */
  decode(bgcode: Bytes, options?: CallOptions): Uint8Array;
  /** What wpxconv -m wpx [-c] writes: the text, the metadata text and four previews, smallest first. */
  pack(gcode: Text, metadata: Text, previews: [Bytes, Bytes, Bytes, Bytes], options?: PackOptions): Uint8Array;
  /** Reads a container's table and sections; its stream is decoded by gcode(). */
  unpack(container: Bytes, options?: CallOptions): Job;
  check(bytes: Text, options?: CheckOptions): CheckResult;

  // The file forms, in a worker only; elsewhere they throw TypeError. A read
  // of the file that fails throws WpxError with code "readFailed" and the
  // program's message for it: "Couldn't read input file." for a text,
  // "Couldn't open binary file source." for a container or a stream.

  /** encode() of a text file. */
  encodeFile(gcode: Blob, options?: FileOptions): Blob;
  /** decode() of a BGCode file: the whole stream is checked before any text is made. */
  decodeFile(bgcode: Blob, options?: FileOptions): Blob;
  /**
   * pack() of a text file; the metadata text is a .meta file or in memory,
   * the previews are held whole.
   */
  packFile(gcode: Blob, metadata: Blob | Text, previews: [Bytes, Bytes, Bytes, Bytes], options?: PackFileOptions): Blob;
  /** unpack() of a container file: its table and metadata, its previews as slices of it. */
  unpackFile(container: Blob, options?: FileOptions): FileJob;
  /** check() of a file; a failed read is status 2, with the program's message. */
  checkFile(file: Blob, options?: CheckFileOptions): CheckResult;
  readonly Encoder: new (sink: (piece: Uint8Array) => void, options?: CallOptions) => Encoder;
  readonly Decoder: new (sink: (piece: Uint8Array) => void, options?: CallOptions) => Decoder;
}

/** Options handed to emscripten's loader, such as wasmBinary or locateFile. */
export interface LoadOptions {
  wasmBinary?: ArrayBuffer | Uint8Array;
  locateFile?: (path: string, prefix: string) => string;
  [option: string]: unknown;
}

/** Loads the module, fetching wpxconv.wasm from beside wpxconv.mjs. */
export declare function load(options?: LoadOptions): Promise<Wpxconv>;
