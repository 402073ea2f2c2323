// Decodes bitonal TIFF images (CCITT Group 4, or uncompressed) for display: browsers show no
// TIFF. An ES module without dependencies, for browsers and Node.js.
//
//   const { width, height, black } = decodeBitonalTiff(bytes);   // black[y * width + x] is 1 or 0
//   const rgba = bitonalToRgba(image);                             // for ImageData / a canvas

const TAG = {
    ImageWidth: 256,
    ImageLength: 257,
    BitsPerSample: 258,
    Compression: 259,
    Photometric: 262,
    FillOrder: 266,
    StripOffsets: 273,
    SamplesPerPixel: 277,
    RowsPerStrip: 278,
    StripByteCounts: 279,
    T6Options: 293,
};
const COMPRESSION_NONE = 1;
const COMPRESSION_G4 = 4;

export class TiffError extends Error {
    constructor(message) {
        super(message);
        this.name = "TiffError";
    }
}

// Run-length codes of ITU-T T.4 as [run length, code bits as text].
const WHITE_CODES = [
    [0, "00110101"], [1, "000111"], [2, "0111"], [3, "1000"], [4, "1011"], [5, "1100"], [6, "1110"],
    [7, "1111"], [8, "10011"], [9, "10100"], [10, "00111"], [11, "01000"], [12, "001000"],
    [13, "000011"], [14, "110100"], [15, "110101"], [16, "101010"], [17, "101011"], [18, "0100111"],
    [19, "0001100"], [20, "0001000"], [21, "0010111"], [22, "0000011"], [23, "0000100"],
    [24, "0101000"], [25, "0101011"], [26, "0010011"], [27, "0100100"], [28, "0011000"],
    [29, "00000010"], [30, "00000011"], [31, "00011010"], [32, "00011011"], [33, "00010010"],
    [34, "00010011"], [35, "00010100"], [36, "00010101"], [37, "00010110"], [38, "00010111"],
    [39, "00101000"], [40, "00101001"], [41, "00101010"], [42, "00101011"], [43, "00101100"],
    [44, "00101101"], [45, "00000100"], [46, "00000101"], [47, "00001010"], [48, "00001011"],
    [49, "01010010"], [50, "01010011"], [51, "01010100"], [52, "01010101"], [53, "00100100"],
    [54, "00100101"], [55, "01011000"], [56, "01011001"], [57, "01011010"], [58, "01011011"],
    [59, "01001010"], [60, "01001011"], [61, "00110010"], [62, "00110011"], [63, "00110100"],
    [64, "11011"], [128, "10010"], [192, "010111"], [256, "0110111"], [320, "00110110"],
    [384, "00110111"], [448, "01100100"], [512, "01100101"], [576, "01101000"], [640, "01100111"],
    [704, "011001100"], [768, "011001101"], [832, "011010010"], [896, "011010011"],
    [960, "011010100"], [1024, "011010101"], [1088, "011010110"], [1152, "011010111"],
    [1216, "011011000"], [1280, "011011001"], [1344, "011011010"], [1408, "011011011"],
    [1472, "010011000"], [1536, "010011001"], [1600, "010011010"], [1664, "011000"],
    [1728, "010011011"],
];
const BLACK_CODES = [
    [0, "0000110111"], [1, "010"], [2, "11"], [3, "10"], [4, "011"], [5, "0011"], [6, "0010"],
    [7, "00011"], [8, "000101"], [9, "000100"], [10, "0000100"], [11, "0000101"], [12, "0000111"],
    [13, "00000100"], [14, "00000111"], [15, "000011000"], [16, "0000010111"], [17, "0000011000"],
    [18, "0000001000"], [19, "00001100111"], [20, "00001101000"], [21, "00001101100"],
    [22, "00000110111"], [23, "00000101000"], [24, "00000010111"], [25, "00000011000"],
    [26, "000011001010"], [27, "000011001011"], [28, "000011001100"], [29, "000011001101"],
    [30, "000001101000"], [31, "000001101001"], [32, "000001101010"], [33, "000001101011"],
    [34, "000011010010"], [35, "000011010011"], [36, "000011010100"], [37, "000011010101"],
    [38, "000011010110"], [39, "000011010111"], [40, "000001101100"], [41, "000001101101"],
    [42, "000011011010"], [43, "000011011011"], [44, "000001010100"], [45, "000001010101"],
    [46, "000001010110"], [47, "000001010111"], [48, "000001100100"], [49, "000001100101"],
    [50, "000001010010"], [51, "000001010011"], [52, "000000100100"], [53, "000000110111"],
    [54, "000000111000"], [55, "000000100111"], [56, "000000101000"], [57, "000001011000"],
    [58, "000001011001"], [59, "000000101011"], [60, "000000101100"], [61, "000001011010"],
    [62, "000001100110"], [63, "000001100111"],
    [64, "0000001111"], [128, "000011001000"], [192, "000011001001"], [256, "000001011011"],
    [320, "000000110011"], [384, "000000110100"], [448, "000000110101"], [512, "0000001101100"],
    [576, "0000001101101"], [640, "0000001001010"], [704, "0000001001011"], [768, "0000001001100"],
    [832, "0000001001101"], [896, "0000001110010"], [960, "0000001110011"], [1024, "0000001110100"],
    [1088, "0000001110101"], [1152, "0000001110110"], [1216, "0000001110111"],
    [1280, "0000001010010"], [1344, "0000001010011"], [1408, "0000001010100"],
    [1472, "0000001010101"], [1536, "0000001011010"], [1600, "0000001011011"],
    [1664, "0000001100100"], [1728, "0000001100101"],
];
// Make-up codes above 1728, the same for both colours.
const EXTENDED_CODES = [
    [1792, "00000001000"], [1856, "00000001100"], [1920, "00000001101"], [1984, "000000010010"],
    [2048, "000000010011"], [2112, "000000010100"], [2176, "000000010101"], [2240, "000000010110"],
    [2304, "000000010111"], [2368, "000000011100"], [2432, "000000011101"], [2496, "000000011110"],
    [2560, "000000011111"],
];

const MAX_CODE_LENGTH = 13;

// table[length] maps the code's value to the run length.
function codeTable(codes) {
    const table = Array.from({ length: MAX_CODE_LENGTH + 1 }, () => new Map());
    for (const [run, bits] of [...codes, ...EXTENDED_CODES]) table[bits.length].set(parseInt(bits, 2), run);
    return table;
}
const WHITE = codeTable(WHITE_CODES);
const BLACK = codeTable(BLACK_CODES);

// Two-dimensional mode codes of ITU-T T.6, by code length and value.
const MODE_PASS = "P";
const MODE_HORIZONTAL = "H";
const MODE_EXTENSION = "X";
const MODES = Array.from({ length: 8 }, () => new Map());
for (const [mode, bits] of [
    [0, "1"],
    [1, "011"],
    [2, "000011"],
    [3, "0000011"],
    [-1, "010"],
    [-2, "000010"],
    [-3, "0000010"],
    [MODE_PASS, "0001"],
    [MODE_HORIZONTAL, "001"],
    [MODE_EXTENSION, "0000001"],
]) {
    MODES[bits.length].set(parseInt(bits, 2), mode);
}

class BitReader {
    constructor(bytes, start, end, reversed) {
        this.bytes = bytes;
        this.position = start * 8;
        this.end = end * 8;
        this.reversed = reversed;
    }

    bit() {
        if (this.position >= this.end) throw new TiffError("the Group 4 data ends in the middle of a line");
        let byte = this.bytes[this.position >> 3];
        if (this.reversed) byte = REVERSED_BITS[byte];
        const bit = (byte >> (7 - (this.position & 7))) & 1;
        this.position += 1;
        return bit;
    }

    atEnd() {
        return this.position >= this.end;
    }
}

const REVERSED_BITS = new Uint8Array(256);
for (let i = 0; i < 256; ++i) {
    let r = 0;
    for (let b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
    REVERSED_BITS[i] = r;
}

function readCode(reader, tables, maxLength, what) {
    let value = 0;
    for (let length = 1; length <= maxLength; ++length) {
        value = (value << 1) | reader.bit();
        const found = tables[length]?.get(value);
        if (found !== undefined) return found;
    }
    throw new TiffError(`no ${what} code at bit ${reader.position}`);
}

function readRun(reader, colour) {
    const table = colour === 0 ? WHITE : BLACK;
    let total = 0;
    for (;;) {
        const run = readCode(reader, table, MAX_CODE_LENGTH, colour === 0 ? "white run" : "black run");
        total += run;
        if (run < 64) return total;
    }
}

/**
 * Decodes one strip of Group 4 data into `black` (rows firstRow .. firstRow + rows - 1).
 * Each strip starts from an imaginary white reference line.
 */
function decodeG4Strip(bytes, start, end, reversed, width, firstRow, rows, black) {
    const reader = new BitReader(bytes, start, end, reversed);
    // Changing elements of the reference line; a change at an even index starts black.
    let reference = [width, width];
    for (let row = 0; row < rows; ++row) {
        const changes = [];
        let a0 = -1;
        let colour = 0;
        while (a0 < width) {
            const mode = readCode(reader, MODES, 7, "mode");
            // b1: the first change on the reference line right of a0 to the other colour.
            let i = 0;
            while (i < reference.length && (reference[i] <= a0 || (i & 1) !== colour)) ++i;
            const b1 = i < reference.length ? reference[i] : width;
            const b2 = i + 1 < reference.length ? reference[i + 1] : width;
            if (mode === MODE_PASS) {
                a0 = b2;
            } else if (mode === MODE_HORIZONTAL) {
                const start0 = Math.max(a0, 0);
                const a1 = start0 + readRun(reader, colour);
                const a2 = a1 + readRun(reader, 1 - colour);
                if (a2 > width) throw new TiffError(`a run passes the end of row ${firstRow + row}`);
                changes.push(a1, a2);
                a0 = a2;
            } else if (mode === MODE_EXTENSION) {
                throw new TiffError("uncompressed mode inside Group 4 data is not supported");
            } else {
                const a1 = b1 + mode;
                if (a1 < 0 || a1 > width || a1 < a0) throw new TiffError(`a vertical code leaves row ${firstRow + row}`);
                changes.push(a1);
                a0 = a1;
                colour = 1 - colour;
            }
        }
        const base = (firstRow + row) * width;
        for (let c = 0; c < changes.length; c += 2) {
            const to = c + 1 < changes.length ? changes[c + 1] : width;
            black.fill(1, base + changes[c], base + Math.min(to, width));
        }
        reference = [...changes, width, width];
    }
}

function readUncompressedStrip(bytes, start, end, reversed, width, firstRow, rows, black) {
    const stride = Math.ceil(width / 8);
    if (end - start < stride * rows) throw new TiffError("an uncompressed strip is too short");
    for (let row = 0; row < rows; ++row) {
        for (let x = 0; x < width; ++x) {
            let byte = bytes[start + row * stride + (x >> 3)];
            if (reversed) byte = REVERSED_BITS[byte];
            black[(firstRow + row) * width + x] = (byte >> (7 - (x & 7))) & 1;
        }
    }
}

function readIfd(bytes) {
    if (bytes.length < 8) throw new TiffError("too short for a TIFF file");
    const little = bytes[0] === 0x49 && bytes[1] === 0x49;
    if (!little && !(bytes[0] === 0x4d && bytes[1] === 0x4d)) throw new TiffError("not a TIFF file");
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const u16 = (at) => view.getUint16(at, little);
    const u32 = (at) => view.getUint32(at, little);
    if (u16(2) !== 42) throw new TiffError("not a TIFF file");
    const ifd = u32(4);
    if (ifd + 2 > bytes.length) throw new TiffError("the directory lies outside the file");
    const count = u16(ifd);
    if (ifd + 2 + count * 12 > bytes.length) throw new TiffError("the directory lies outside the file");
    const tags = new Map();
    for (let n = 0; n < count; ++n) {
        const entry = ifd + 2 + n * 12;
        const tag = u16(entry);
        const type = u16(entry + 2);
        const values = u32(entry + 4);
        const size = { 1: 1, 3: 2, 4: 4 }[type];
        if (!size) continue;
        const at = values * size <= 4 ? entry + 8 : u32(entry + 8);
        if (at + values * size > bytes.length) throw new TiffError(`tag ${tag} lies outside the file`);
        const list = [];
        for (let v = 0; v < values; ++v) {
            const offset = at + v * size;
            list.push(size === 1 ? bytes[offset] : size === 2 ? u16(offset) : u32(offset));
        }
        tags.set(tag, list);
    }
    return tags;
}

/**
 * Decodes a bitonal TIFF (the first image of the file): CCITT Group 4 or uncompressed, any
 * fill order, one strip or several. Throws TiffError for anything else or broken data.
 */
export function decodeBitonalTiff(input) {
    const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
    const tags = readIfd(bytes);
    const one = (tag, fallback) => (tags.has(tag) ? tags.get(tag)[0] : fallback);
    const width = one(TAG.ImageWidth, 0);
    const height = one(TAG.ImageLength, 0);
    if (!(width > 0 && height > 0)) throw new TiffError("the image has no size");
    if (width * height > 100e6) throw new TiffError("the image is too large");
    if (one(TAG.BitsPerSample, 1) !== 1 || one(TAG.SamplesPerPixel, 1) !== 1) throw new TiffError("not a bitonal image");
    const compression = one(TAG.Compression, COMPRESSION_NONE);
    if (compression !== COMPRESSION_G4 && compression !== COMPRESSION_NONE) {
        throw new TiffError(`compression ${compression} is not supported (Group 4 or none)`);
    }
    if ((one(TAG.T6Options, 0) & 2) !== 0) throw new TiffError("uncompressed mode inside Group 4 data is not supported");
    const reversed = one(TAG.FillOrder, 1) === 2;
    const offsets = tags.get(TAG.StripOffsets);
    const counts = tags.get(TAG.StripByteCounts);
    if (!offsets || !counts || offsets.length !== counts.length) throw new TiffError("the strips are not described");
    const rowsPerStrip = Math.min(one(TAG.RowsPerStrip, height), height);
    if (Math.ceil(height / rowsPerStrip) > offsets.length) throw new TiffError("strips are missing");
    const black = new Uint8Array(width * height);
    for (let s = 0, row = 0; row < height; ++s, row += rowsPerStrip) {
        const start = offsets[s];
        const end = start + counts[s];
        if (end > bytes.length) throw new TiffError(`strip ${s} lies outside the file`);
        const rows = Math.min(rowsPerStrip, height - row);
        const decode = compression === COMPRESSION_G4 ? decodeG4Strip : readUncompressedStrip;
        decode(bytes, start, end, reversed, width, row, rows, black);
    }
    // WhiteIsZero (0) is how the coding sees it; BlackIsZero (1) swaps the colours.
    if (one(TAG.Photometric, 0) === 1) for (let i = 0; i < black.length; ++i) black[i] ^= 1;
    return { width, height, black };
}

/** RGBA pixels (black on white) of a decoded image, for ImageData. */
export function bitonalToRgba({ width, height, black }) {
    const rgba = new Uint8ClampedArray(width * height * 4);
    for (let i = 0; i < black.length; ++i) {
        const value = black[i] ? 0 : 255;
        rgba[i * 4] = value;
        rgba[i * 4 + 1] = value;
        rgba[i * 4 + 2] = value;
        rgba[i * 4 + 3] = 255;
    }
    return rgba;
}

/** Decodes Base64 text (line breaks allowed) into bytes. */
export function base64ToBytes(text) {
    const clean = text.replace(/[\r\n]/g, "");
    if (typeof atob === "function") {
        const binary = atob(clean);
        const bytes = new Uint8Array(binary.length);
        for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
        return bytes;
    }
    return new Uint8Array(Buffer.from(clean, "base64"));
}
