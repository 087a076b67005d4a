// The 18 values of a container's METADATA record, and the checks the
// program makes when it reads a metadata text: values separated by ';' over
// any number of lines (a ';' at a line's end gives no empty value after
// it), integers read as std::stoi reads them, floats as std::stof, texts cut
// to 32 bytes; an empty number is stored as zero.

export const valueCount = 18;
export const textSize = 32;
export const maxTextSize = 1 << 20;
// The METADATA record: the values in their order, 4 bytes for a number and textSize for a text.
export const recordSize = 324;

export const fieldTypes = [
    'integer', 'integer', 'text', 'text', 'text', 'integer', 'text', 'text', 'integer',
    'integer', 'text', 'text', 'float', 'integer', 'text', 'text', 'float', 'integer',
];

export const messages = {
    valueCount: 'Bad number of arguments for metadata.',
    tooLong: 'Metadata file is too long.',
    integer: 'stoi',
    float: 'stof',
};

// The values of a metadata text, as many as expected and one more (more are
// refused anyway), cut as the program cuts them.
export function splitValues(text) {
    const values = [];
    let lineStart = 0;
    while (values.length <= valueCount && lineStart < text.length) {
        const lineFeed = text.indexOf('\n', lineStart);
        let line = text.slice(lineStart, lineFeed < 0 ? text.length : lineFeed);
        if (lineFeed >= 0 && line.endsWith('\r')) line = line.slice(0, -1);
        let start = 0;
        while (start < line.length && values.length <= valueCount) {
            const separator = line.indexOf(';', start);
            if (separator < 0) {
                values.push(line.slice(start));
                break;
            }
            values.push(line.slice(start, separator));
            start = separator + 1;
        }
        lineStart = lineFeed < 0 ? text.length : lineFeed + 1;
    }
    return values;
}

// The white space that std::stoi and std::stof skip in the C locale.
function isCSpace(c) {
    return c === ' ' || (c >= '\t' && c <= '\r');
}

function skipSpace(text) {
    let i = 0;
    while (i < text.length && isCSpace(text[i])) ++i;
    return i;
}

const isDigit = (c) => c >= '0' && c <= '9';

// A finding about one value: error is the program's message when it refuses
// the value, note says what the program makes of a value it takes.
function finding(error, note) {
    return { error, note };
}

export function checkInteger(value) {
    if (value === '') return finding(null, 'empty: stored as 0');
    let i = skipSpace(value);
    let negative = false;
    if (value[i] === '+' || value[i] === '-') negative = value[i++] === '-';
    const first = i;
    while (i < value.length && isDigit(value[i])) ++i;
    if (i === first) return finding(messages.integer, 'no integer at the start');
    const number = BigInt(value.slice(first, i)) * (negative ? -1n : 1n);
    if (number < -2147483648n || number > 2147483647n) {
        return finding(messages.integer, 'out of the range of a 32-bit integer');
    }
    return finding(null, i < value.length ? `read as ${number}` : null);
}

const smallestNormalFloat = 2 ** -126;

// The part of text that strtof would read as a float, from index start on
// (past the white space and the sign), with what it is: { end, value,
// nonZero } or null for no number at all.
function readFloatBody(text, start) {
    const rest = text.slice(start);
    const special = /^(infinity|inf|nan(\([0-9A-Za-z_]*\))?)/i.exec(rest);
    if (special) return { end: start + special[0].length, special: true };
    if (/^0x/i.test(rest)) {
        const hex = /^0x([0-9a-f]*)(\.([0-9a-f]*))?/i.exec(rest);
        const whole = hex[1];
        const fraction = hex[3] ?? '';
        if (whole.length + fraction.length > 0) {
            let end = start + hex[0].length;
            let exponent = 0;
            const power = /^p([+-]?\d+)/i.exec(text.slice(end));
            if (power) {
                exponent = Number(power[1]);
                end += power[0].length;
            }
            let mantissa = 0;
            for (const digit of whole + fraction) mantissa = mantissa * 16 + parseInt(digit, 16);
            const value = mantissa * 2 ** (exponent - 4 * fraction.length);
            return { end, value, nonZero: /[1-9a-f]/i.test(whole + fraction) };
        }
        // "0x" with no hex digit after it reads as the 0 before the x.
        return { end: start + 1, value: 0, nonZero: false };
    }
    const decimal = /^(\d*)(\.(\d*))?/.exec(rest);
    const digits = decimal[1] + (decimal[3] ?? '');
    if (digits.length === 0) return null;
    let end = start + decimal[0].length;
    const exponent = /^e[+-]?\d+/i.exec(text.slice(end));
    if (exponent) end += exponent[0].length;
    return { end, value: Number(text.slice(start, end)), nonZero: /[1-9]/.test(digits) };
}

export function checkFloat(value) {
    if (value === '') return finding(null, 'empty: stored as 0');
    let i = skipSpace(value);
    if (value[i] === '+' || value[i] === '-') ++i;
    const body = readFloatBody(value, i);
    if (body === null) {
        return finding(messages.float, 'no number at the start');
    }
    if (!body.special) {
        const stored = Math.fround(body.value);
        const overflow = !Number.isFinite(stored);
        const underflow = body.nonZero && (stored === 0 || (Math.abs(stored) < smallestNormalFloat && stored !== body.value));
        if (overflow || underflow) return finding(messages.float, 'out of the range of a float');
    }
    return finding(null, body.end < value.length ? `read as ${value.slice(0, body.end).trim()}` : null);
}

const encoder = new TextEncoder();

export function checkText(value) {
    const bytes = encoder.encode(value);
    if (bytes.length <= textSize) return finding(null, null);
    const kept = new TextDecoder().decode(bytes.subarray(0, textSize)).replace(/\uFFFD$/, '');
    return finding(null, `cut to ${textSize} bytes: "${kept}"`);
}

const checks = { integer: checkInteger, float: checkFloat, text: checkText };

// The findings of each of the 18 values of a form, and the message of the
// whole when the program would refuse the count: a ';' inside a value
// splits it, and an empty last value is no value at all, in an empty form
// too.
export function checkForm(values) {
    const fields = values.map((value, i) => {
        if (value.includes(';')) return finding(messages.valueCount, "a ';' splits the value in two");
        if (value === '' && i === values.length - 1) {
            return finding(messages.valueCount, 'the last value cannot be empty');
        }
        return checks[fieldTypes[i]](value);
    });
    const text = formText(values);
    const countError = splitValues(text).length === valueCount ? null : messages.valueCount;
    return { fields, countError, text };
}

export function formText(values) {
    return values.join(';');
}

// The message the program gives for a metadata text, or null when it takes it.
export function checkMetadataText(text) {
    if (encoder.encode(text).length > maxTextSize) return messages.tooLong;
    const values = splitValues(text);
    if (values.length !== valueCount) return messages.valueCount;
    for (let i = 0; i < valueCount; ++i) {
        const { error } = checks[fieldTypes[i]](values[i]);
        if (error) return error;
    }
    return null;
}

// The values of a METADATA record as the library reads them back: integers
// and floats big-endian, texts up to their zero fill (a zero byte inside
// one stays), and what a short record lacks as zeros.
export function readRecord(stored) {
    const record = new Uint8Array(recordSize);
    record.set(stored.subarray(0, recordSize));
    const view = new DataView(record.buffer);
    const utf8 = new TextDecoder();
    let offset = 0;
    return fieldTypes.map((type) => {
        const start = offset;
        offset += type === 'text' ? textSize : 4;
        if (type === 'integer') return view.getInt32(start);
        if (type === 'float') return view.getFloat32(start);
        let end = offset;
        while (end > start && record[end - 1] === 0) --end;
        return utf8.decode(record.subarray(start, end));
    });
}
