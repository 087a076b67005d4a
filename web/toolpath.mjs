// The top view of one layer: its extrusions drawn solid and its travels
// thin and dashed, in a view that fits the whole job's extrusions, zoomed
// by the wheel, the buttons or + and -, and moved by dragging or the arrow
// keys. The moves of a layer are read when it is chosen.

const zoomStep = 1.25;
// The zoom, relative to the view that fits the job: from a quarter of it,
// where the job is still more than a dot, to 256 times, where a pixel is
// some micrometres on a bed of common size and the moves have no more
// detail to show.
const minZoom = 1 / 4;
const maxZoom = 256;
const panStep = 40; // pixels per arrow key press
const margin = 16;

export class ToolpathView {
    // parts: { canvas, slider, label, level, zoomIn, zoomOut, fit }, level
    // showing the zoom; loadLayer(i)
    // resolves to { extrusions, travels } of layer i, or null when it
    // could not be read.
    constructor(parts, loadLayer) {
        Object.assign(this, parts);
        this.loadLayer = loadLayer;
        this.layers = [];
        this.moves = null;
        this.bounds = null;
        this.zoom = 1;
        this.pan = { x: 0, y: 0 };
        this.request = 0;

        this.slider.addEventListener('input', () => this.choose(Number(this.slider.value)));
        this.zoomIn.addEventListener('click', () => this.zoomAt(zoomStep));
        this.zoomOut.addEventListener('click', () => this.zoomAt(1 / zoomStep));
        this.fit.addEventListener('click', () => this.resetView());
        this.canvas.addEventListener('wheel', (event) => {
            event.preventDefault();
            const rect = this.canvas.getBoundingClientRect();
            this.zoomAt(event.deltaY < 0 ? zoomStep : 1 / zoomStep, event.clientX - rect.left, event.clientY - rect.top);
        }, { passive: false });
        this.canvas.addEventListener('keydown', (event) => this.key(event));
        this.canvas.addEventListener('pointerdown', (event) => this.drag(event));
        new ResizeObserver(() => this.draw()).observe(this.canvas);
    }

    // Shows the layers of a scan; bounds frame them all.
    show(layers, bounds) {
        this.layers = layers;
        this.bounds = bounds;
        this.moves = null;
        this.slider.max = String(Math.max(0, layers.length - 1));
        this.slider.disabled = layers.length === 0;
        this.resetView();
        if (layers.length > 0) this.choose(0);
        else this.describe(null);
    }

    async choose(index) {
        this.slider.value = String(index);
        this.describe(index);
        const request = ++this.request;
        const moves = await this.loadLayer(index);
        if (request !== this.request || !moves) return;
        this.moves = moves;
        this.draw();
    }

    describe(index) {
        if (index === null) {
            this.label.textContent = 'No layers';
            return;
        }
        const layer = this.layers[index];
        this.label.textContent = `Layer ${index + 1} of ${this.layers.length}, Z ${+layer.z.toFixed(3)} mm, from line ${layer.line + 1}`;
        this.slider.setAttribute('aria-valuetext', this.label.textContent);
    }

    resetView() {
        this.zoom = 1;
        this.pan = { x: 0, y: 0 };
        this.showZoom();
        this.draw();
    }

    // Zooms by factor about the canvas point (x, y), its centre by default,
    // as far as the bounds let it.
    zoomAt(factor, x = this.canvas.clientWidth / 2, y = this.canvas.clientHeight / 2) {
        const zoom = Math.min(maxZoom, Math.max(minZoom, this.zoom * factor));
        const applied = zoom / this.zoom;
        if (applied === 1) return;
        this.pan.x = x - (x - this.pan.x) * applied;
        this.pan.y = y - (y - this.pan.y) * applied;
        this.zoom = zoom;
        this.showZoom();
        this.draw();
    }

    showZoom() {
        this.level.textContent = `×${+this.zoom.toPrecision(3)}`;
        // Marked, not disabled, so that the button keeps the focus.
        this.zoomIn.setAttribute('aria-disabled', String(this.zoom >= maxZoom));
        this.zoomOut.setAttribute('aria-disabled', String(this.zoom <= minZoom));
    }

    key(event) {
        const moves = { ArrowLeft: [panStep, 0], ArrowRight: [-panStep, 0], ArrowUp: [0, panStep], ArrowDown: [0, -panStep] };
        if (moves[event.key]) {
            this.pan.x += moves[event.key][0];
            this.pan.y += moves[event.key][1];
            this.draw();
        } else if (event.key === '+' || event.key === '=') {
            this.zoomAt(zoomStep);
        } else if (event.key === '-') {
            this.zoomAt(1 / zoomStep);
        } else if (event.key === '0') {
            this.resetView();
        } else if (event.key === 'PageUp' || event.key === 'PageDown') {
            const next = Number(this.slider.value) + (event.key === 'PageUp' ? 1 : -1);
            if (next >= 0 && next < this.layers.length) this.choose(next);
        } else {
            return;
        }
        event.preventDefault();
    }

    drag(event) {
        if (event.button !== 0) return;
        this.canvas.setPointerCapture(event.pointerId);
        let last = { x: event.clientX, y: event.clientY };
        const move = (e) => {
            this.pan.x += e.clientX - last.x;
            this.pan.y += e.clientY - last.y;
            last = { x: e.clientX, y: e.clientY };
            this.draw();
        };
        const end = () => {
            this.canvas.removeEventListener('pointermove', move);
            this.canvas.removeEventListener('pointerup', end);
            this.canvas.removeEventListener('pointercancel', end);
        };
        this.canvas.addEventListener('pointermove', move);
        this.canvas.addEventListener('pointerup', end);
        this.canvas.addEventListener('pointercancel', end);
    }

    // The scale and offset that fit the bounds, before zoom and pan; Y grows upwards.
    frame(width, height) {
        const b = this.bounds ?? { minX: 0, minY: 0, maxX: 1, maxY: 1 };
        const spanX = Math.max(b.maxX - b.minX, 1e-3);
        const spanY = Math.max(b.maxY - b.minY, 1e-3);
        const scale = Math.min((width - 2 * margin) / spanX, (height - 2 * margin) / spanY);
        return {
            scale,
            x: (width - spanX * scale) / 2 - b.minX * scale,
            y: (height + spanY * scale) / 2 + b.minY * scale,
        };
    }

    draw() {
        const ratio = window.devicePixelRatio || 1;
        const width = this.canvas.clientWidth;
        const height = this.canvas.clientHeight;
        if (this.canvas.width !== Math.round(width * ratio) || this.canvas.height !== Math.round(height * ratio)) {
            this.canvas.width = Math.round(width * ratio);
            this.canvas.height = Math.round(height * ratio);
        }
        const context = this.canvas.getContext('2d');
        context.setTransform(ratio, 0, 0, ratio, 0, 0);
        const style = getComputedStyle(this.canvas);
        context.fillStyle = style.getPropertyValue('--toolpath-background').trim() || '#fff';
        context.fillRect(0, 0, width, height);
        if (!this.moves) return;

        const f = this.frame(width, height);
        const scale = f.scale * this.zoom;
        const offsetX = f.x * this.zoom + this.pan.x;
        const offsetY = f.y * this.zoom + this.pan.y;
        const path = (segments) => {
            context.beginPath();
            for (let i = 0; i < segments.length; i += 4) {
                context.moveTo(offsetX + segments[i] * scale, offsetY - segments[i + 1] * scale);
                context.lineTo(offsetX + segments[i + 2] * scale, offsetY - segments[i + 3] * scale);
            }
            context.stroke();
        };
        context.lineCap = 'round';
        context.setLineDash([4, 4]);
        context.lineWidth = 0.75;
        context.strokeStyle = style.getPropertyValue('--toolpath-travel').trim() || '#999';
        path(this.moves.travels);
        context.setLineDash([]);
        context.lineWidth = Math.max(1, Math.min(6, 0.4 * scale));
        context.strokeStyle = style.getPropertyValue('--toolpath-extrusion').trim() || '#c40';
        path(this.moves.extrusions);
    }
}
