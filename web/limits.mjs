// The previews that go into a container are held whole in the WebAssembly
// memory; a preview past this size is not read. Everything else is read in
// pieces, whatever its size, and a container's previews are never read but
// by the images that show them, which are given this much of them at most.
export const wholeFileLimit = 512 << 20;
