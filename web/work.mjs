// The page's side of the worker: each call returns a promise, shows the
// progress bar when the work takes longer than showAfter, and can be
// cancelled. A call inside the module reads no message until it returns, so
// a cancel it does not answer within graceTime ends the worker, and a new
// one takes the next call.

const showAfter = 200;
const graceTime = 300;

export class WorkError extends Error {
    constructor({ message, code, line }) {
        super(message);
        this.code = code;
        this.line = line;
    }
}

export class Work {
    // progress: { show(label), update(percent), hide() }, the page's bar.
    constructor(progress) {
        this.progress = progress;
        this.nextId = 1;
        this.calls = new Map();
        this.start();
    }

    start() {
        this.worker = new Worker(new URL('./worker.mjs', import.meta.url), { type: 'module' });
        this.worker.onmessage = ({ data }) => this.answer(data);
        this.worker.onerror = (event) => {
            event.preventDefault();
            this.failAll(event.message || 'The worker could not start.');
        };
    }

    // Runs op in the worker; onPartial(name, value) gets its first results.
    run(label, op, args, onPartial = () => {}) {
        const id = this.nextId++;
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => this.progress.show(label), showAfter);
            this.calls.set(id, { resolve, reject, onPartial, timer, op, args });
            this.worker.postMessage({ id, op, args });
        });
    }

    answer({ id, kind, percent, name, value, error }) {
        const call = this.calls.get(id);
        if (!call) return;
        if (kind === 'progress') {
            this.progress.update(percent);
        } else if (kind === 'partial') {
            call.onPartial(name, value);
        } else {
            this.finish(id);
            if (kind === 'done') call.resolve(value);
            else call.reject(new WorkError(error));
        }
    }

    finish(id) {
        clearTimeout(this.calls.get(id).timer);
        this.calls.delete(id);
        if (this.calls.size === 0) this.progress.hide();
    }

    failAll(message, code = null) {
        for (const [id, call] of [...this.calls]) {
            this.finish(id);
            call.reject(new WorkError({ message, code, line: 0 }));
        }
    }

    // Cancels the calls made so far. A call made after it, which the worker
    // has not begun, is done all the same, by the new worker if the old one
    // is ended.
    cancel() {
        if (this.calls.size === 0) return;
        this.worker.postMessage({ op: 'cancel' });
        const cancelled = new Set(this.calls.keys());
        setTimeout(() => {
            if (![...cancelled].some((id) => this.calls.has(id))) return;
            this.worker.terminate();
            this.start();
            for (const [id, call] of [...this.calls]) {
                if (cancelled.has(id)) {
                    this.finish(id);
                    call.reject(new WorkError({ message: 'Cancelled.', code: 'cancelled', line: 0 }));
                } else {
                    this.worker.postMessage({ id, op: call.op, args: call.args });
                }
            }
        }, graceTime);
    }
}
