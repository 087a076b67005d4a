// check(), unpack() and pack() take the whole file at once, inside the
// WebAssembly memory; past this size the page only reads files in pieces
// (scanning, encoding, decoding) and says what it leaves undone.
export const wholeFileLimit = 512 << 20;
