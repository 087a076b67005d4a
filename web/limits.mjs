// The previews of a container are held whole, in the page and in the
// WebAssembly memory; a preview past this size is not read. Everything else
// is read in pieces, whatever its size.
export const wholeFileLimit = 512 << 20;
