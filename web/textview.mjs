// A scroller over the lines of a text held in a Blob, that draws only the
// lines in view: it finds them through the index of every lineStep-th line
// start that the scan made, and reads just their bytes. Past what a
// browser lets an element be high, a pixel of scrolling moves more than one
// line.

const maxScrollHeight = 8_000_000;
const shownLineLength = 2000;
const decoder = new TextDecoder();

export class TextView {
    // element: the scroller; it gets a sticky block of rows and a spacer.
    constructor(element, { onError }) {
        this.element = element;
        this.onError = onError;
        this.rows = document.createElement('div');
        this.rows.className = 'rows';
        this.spacer = document.createElement('div');
        this.spacer.className = 'spacer';
        element.replaceChildren(this.rows, this.spacer);
        this.text = null;
        this.marked = 0;
        this.window = null; // { first, lines }: the lines last read
        this.drawPending = false;
        // Where the view was scrolled to, kept over a resize: the first
        // line in view, or the end.
        this.place = { top: 0, atEnd: false };
        element.addEventListener('scroll', () => {
            this.keepPlace();
            this.schedule();
        });
        element.addEventListener('keydown', (event) => this.key(event));
        new ResizeObserver(() => this.resize()).observe(element);
    }

    // Shows the text of blob, whose index scan() made; null shows nothing.
    show(blob, index) {
        this.text = blob ? { blob, index } : null;
        this.window = null;
        this.marked = 0;
        this.element.scrollTop = 0;
        this.place = { top: 0, atEnd: false };
        this.layout();
    }

    get lineHeight() {
        return this.measured ??= (() => {
            const probe = document.createElement('div');
            probe.className = 'row';
            probe.textContent = '0';
            this.rows.append(probe);
            const height = probe.getBoundingClientRect().height || 18;
            probe.remove();
            return height;
        })();
    }

    get visibleRows() {
        return Math.max(1, Math.ceil(this.element.clientHeight / this.lineHeight));
    }

    layout() {
        const lineCount = this.text ? this.text.index.lineCount : 0;
        const full = lineCount * this.lineHeight;
        this.scaled = full > maxScrollHeight;
        const height = this.scaled ? maxScrollHeight : full;
        this.rows.style.height = `${this.element.clientHeight}px`;
        this.spacer.style.height = `${Math.max(0, height - this.element.clientHeight)}px`;
        this.gutterDigits = String(Math.max(1, lineCount)).length;
        this.element.style.setProperty('--gutter', `${this.gutterDigits + 1}ch`);
        this.schedule();
    }

    keepPlace() {
        if (!this.text) return;
        const { scrollTop, scrollHeight, clientHeight } = this.element;
        this.place = { top: this.topLine(), atEnd: scrollTop >= scrollHeight - clientHeight - 1 };
    }

    // A layout that makes the view shorter or taller keeps its first line,
    // and a view at the end at the end, so the last line stays in reach.
    resize() {
        const { top, atEnd } = this.place;
        this.layout();
        if (this.text) this.scrollToTop(atEnd ? this.text.index.lineCount : top);
    }

    // The first line in view, fractional: 0 is the text's first line.
    topLine() {
        const scroll = this.element.scrollTop;
        if (!this.scaled) return scroll / this.lineHeight;
        const range = this.element.scrollHeight - this.element.clientHeight;
        const lines = Math.max(0, this.text.index.lineCount - this.visibleRows + 1);
        return range > 0 ? (scroll / range) * lines : 0;
    }

    // Scrolls so that line top (0-based, fractional) is the first in view.
    scrollToTop(top) {
        const lines = Math.max(0, this.text.index.lineCount - this.visibleRows + 1);
        const clamped = Math.min(Math.max(0, top), lines);
        if (!this.scaled) {
            this.element.scrollTop = clamped * this.lineHeight;
        } else {
            const range = this.element.scrollHeight - this.element.clientHeight;
            this.element.scrollTop = lines > 0 ? (clamped / lines) * range : 0;
        }
        this.schedule();
    }

    // Scrolls so that line (1-based) is in view, a few lines from the top, and marks it.
    scrollToLine(line) {
        if (!this.text) return;
        this.marked = line;
        this.scrollToTop(line - 1 - 3);
    }

    // The keys move by lines and pages of lines, also where a pixel of
    // scrolling is more than a line.
    key(event) {
        if (!this.text) return;
        const page = Math.max(1, this.visibleRows - 2);
        const steps = { ArrowUp: -1, ArrowDown: 1, PageUp: -page, PageDown: page };
        const top = Math.round(this.topLine());
        if (event.key in steps) this.scrollToTop(top + steps[event.key]);
        else if (event.key === 'Home') this.scrollToTop(0);
        else if (event.key === 'End') this.scrollToTop(this.text.index.lineCount);
        else return;
        event.preventDefault();
    }

    schedule() {
        if (this.drawPending) return;
        this.drawPending = true;
        requestAnimationFrame(() => {
            this.drawPending = false;
            this.draw().catch((error) => this.onError(error));
        });
    }

    async draw() {
        if (!this.text) {
            this.rows.replaceChildren();
            return;
        }
        const { lineCount } = this.text.index;
        const top = this.topLine();
        const first = Math.min(Math.floor(top), Math.max(0, lineCount - 1));
        const count = Math.min(this.visibleRows + 1, lineCount - first);
        const window = this.window;
        if (!window || first < window.first || first + count > window.first + window.lines.length) {
            const text = this.text;
            const before = this.visibleRows;
            const start = Math.max(0, first - before);
            const lines = await readLines(text, start, Math.min(lineCount - start, count + 2 * before));
            if (text !== this.text) return;
            this.window = { first: start, lines };
            // Scrolling may have moved on while the lines were read.
            this.schedule();
            return;
        }
        this.rows.style.transform = `translateY(${-(top - Math.floor(top)) * this.lineHeight}px)`;
        const rows = [];
        for (let i = 0; i < count; ++i) {
            const number = first + i + 1;
            const row = document.createElement('div');
            row.className = number === this.marked ? 'row marked' : 'row';
            const gutter = document.createElement('span');
            gutter.className = 'number';
            gutter.textContent = String(number);
            const text = window.lines[first - window.first + i];
            row.append(gutter, text.length > shownLineLength ? `${text.slice(0, shownLineLength)} …` : text);
            rows.push(row);
        }
        this.rows.replaceChildren(...rows);
    }
}

// Lines first to first + count - 1 (0-based) of the text, as strings
// without their line feeds.
export async function readLines({ blob, index }, first, count) {
    const block = first >>> index.lineStepShift;
    const offset = index.lineStarts[block];
    let skip = first - (block << index.lineStepShift);
    const wanted = skip + count;
    const averageLine = index.lineCount > 0 ? index.textSize / index.lineCount : 64;
    let readSize = Math.max(1 << 16, Math.ceil(wanted * averageLine * 2));
    for (;;) {
        const end = Math.min(blob.size, offset + readSize);
        const bytes = new Uint8Array(await blob.slice(offset, end).arrayBuffer());
        const lines = [];
        let start = 0;
        while (lines.length < count) {
            const lineFeed = bytes.indexOf(10, start);
            if (lineFeed < 0 && end < blob.size) break; // the read ends inside a line
            const lineEnd = lineFeed < 0 ? bytes.length : lineFeed;
            if (skip > 0) --skip;
            else lines.push(decoder.decode(bytes.subarray(start, lineEnd)));
            if (lineFeed < 0) break;
            start = lineFeed + 1;
        }
        if (lines.length === count || end >= blob.size) return lines;
        skip = first - (block << index.lineStepShift);
        readSize *= 2;
    }
}
