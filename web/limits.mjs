// The previews that go into a container are held whole in the WebAssembly
// memory; a preview past this size is not read. Everything else is read in
// pieces, whatever its size.
export const wholeFileLimit = 512 << 20;

// A container's previews are never read but by the images that show them,
// which hold all they are given (a tab given 2 GiB crashes): they are given
// this much at most. An 800 × 600 image takes under 2 MiB even uncompressed,
// and an image followed by bytes past this still shows.
export const shownPreviewLimit = 64 << 20;
