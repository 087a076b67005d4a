// The kind of a file, told from its first 16 bytes: the container's master
// header ("WPX\n", version 1 and six sections, big-endian 16-bit each, then
// eight zero bytes), the BGCode stream's signature ("BGCODE\n" and a zero
// byte, whatever version follows), or else G-code text. A file named .wpx or
// .bgcode that starts as neither is what its name says, damaged, as
// wpxcheck takes it, not text.

export const sniffSize = 16;

const containerHeader = Uint8Array.of(0x57, 0x50, 0x58, 0x0a, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0);
const streamSignature = Uint8Array.of(0x42, 0x47, 0x43, 0x4f, 0x44, 0x45, 0x0a, 0);

function startsWith(bytes, prefix) {
    if (bytes.length < prefix.length) return false;
    return prefix.every((byte, i) => bytes[i] === byte);
}

// 'container', 'bgcode' or 'gcode' for the first bytes of a file.
export function kindOfStart(bytes) {
    if (startsWith(bytes, containerHeader)) return 'container';
    if (startsWith(bytes, streamSignature)) return 'bgcode';
    return 'gcode';
}

export async function kindOfFile(file) {
    const kind = kindOfStart(new Uint8Array(await file.slice(0, sniffSize).arrayBuffer()));
    if (kind !== 'gcode') return kind;
    if (file.name.endsWith('.wpx')) return 'container';
    if (file.name.endsWith('.bgcode')) return 'bgcode';
    return kind;
}
