// The page: opens a job, shows what it holds, and converts it. All the work
// on the job's bytes runs in the worker (work.mjs, worker.mjs); this module
// only draws.

import { previewName, previewSizes, readableParts } from './containerparts.mjs';
import { damageHeading } from './damage.mjs';
import { kindOfFile } from './filekind.mjs';
import { shownPreviewLimit } from './limits.mjs';
import { fieldTypes, valueCount, splitValues, checkForm, formText, messages, maxTextSize } from './metadata.mjs';
import { TextView } from './textview.mjs';
import { ToolpathView } from './toolpath.mjs';
import { Work } from './work.mjs';

const $ = (id) => document.getElementById(id);

const kindNames = { container: 'WPX container', bgcode: 'BGCode stream', gcode: 'G-code text' };

// ---- progress and errors -------------------------------------------------

const progress = {
    show(label) {
        $('progress-label').textContent = label;
        $('progress-bar').removeAttribute('value');
        $('progress').hidden = false;
    },
    update(percent) {
        $('progress-bar').value = percent;
    },
    hide() {
        $('progress').hidden = true;
    },
};
const work = new Work(progress);
$('cancel').addEventListener('click', () => work.cancel());

function showError(what, error) {
    $('error-what').textContent = `${what}:`;
    $('error-message').textContent = error.message;
    $('error-line').textContent = error.line ? `(line ${error.line})` : '';
    $('error-box').hidden = false;
    if (error.line && state.text) textView.scrollToLine(error.line);
}
function clearError() {
    $('error-box').hidden = true;
}
$('error-close').addEventListener('click', clearError);

// Runs a piece of work; its failure goes to the error box and gives null.
// A cancel also stops the rest of the opening of the file.
async function attempt(what, op, args, onPartial) {
    try {
        return await work.run(what, op, args, onPartial);
    } catch (error) {
        if (error.code === 'cancelled') state.stopped = true;
        showError(what, error);
        return null;
    }
}

// ---- what is open --------------------------------------------------------

// file: the File; kind; stopped: its opening was cancelled; text: the
// Blob of its G-code text once there is one, and index, its scan; contents:
// what unpack() read; urls: to revoke on the next file.
let state = { urls: [] };
let opening = 0;

// Whether the opening numbered ticket is still the one to go on with.
function live(ticket) {
    return ticket === opening && !state.stopped;
}

const textView = new TextView($('text-view'), { onError: (error) => showError('Reading the text', error) });
const toolpath = new ToolpathView(
    {
        canvas: $('toolpath-canvas'),
        slider: $('layer-slider'),
        label: $('layer-label'),
        level: $('zoom-level'),
        zoomIn: $('zoom-in'),
        zoomOut: $('zoom-out'),
        fit: $('zoom-fit'),
    },
    (i) => attempt('Reading the layer', 'layer', [state.text, state.index.layers[i]]),
);

function objectUrl(blob) {
    const url = URL.createObjectURL(blob);
    state.urls.push(url);
    return url;
}

function baseName(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : name;
}

function formatBytes(size) {
    if (size < 1024) return `${size} bytes`;
    const units = ['KiB', 'MiB', 'GiB'];
    let value = size;
    let unit = -1;
    while (value >= 1024 && unit < units.length - 1) {
        value /= 1024;
        ++unit;
    }
    return `${value.toFixed(1)} ${units[unit]} (${size} bytes)`;
}

// note: what the page says of the opening, beside the file's facts.
async function openFile(file, note = '') {
    const ticket = ++opening;
    clearError();
    for (const url of state.urls) URL.revokeObjectURL(url);
    state = { file, kind: await kindOfFile(file), urls: [] };
    if (!live(ticket)) return;

    $('empty').hidden = true;
    $('summary').hidden = false;
    $('file-name').textContent = file.name;
    $('file-kind').textContent = kindNames[state.kind];
    $('file-size').textContent = formatBytes(file.size);
    $('line-count').textContent = '…';
    $('file-note').textContent = note;
    $('container').hidden = true;
    $('check').hidden = true;
    $('text').hidden = true;
    $('toolpath').hidden = true;
    $('downloads').replaceChildren();
    $('downloads').hidden = true;
    showActions();
    textView.show(null);

    if (state.kind === 'gcode') await openText(file, ticket);
    else if (state.kind === 'bgcode') await openStream(file, ticket);
    else await openContainer(file, ticket);
    if (ticket === opening && state.stopped && !state.text) showNoText();
}

async function openText(file, ticket) {
    await showText(file, ticket);
    if (live(ticket)) await showCheck(file, ticket);
}

async function openStream(file, ticket) {
    await showCheck(file, ticket);
    if (!live(ticket)) return;
    const text = await attempt('Decoding the BGCode stream', 'decode', [file]);
    if (text && live(ticket)) await showText(text, ticket);
    else if (!text) showNoText('The stream could not be decoded: the message above says why, and the verification where.');
}

async function openContainer(file, ticket) {
    clearContainer();
    const text = await attempt('Opening the container', 'unpack', [file], (name, contents) => {
        if (!live(ticket)) return;
        state.contents = contents;
        showContents(contents);
    });
    if (!live(ticket)) return;
    if (text) await showText(text, ticket);
    else showNoText('The G-code text could not be read: the message above says why, and the verification where.');
    if (!live(ticket)) return;
    const verification = await showCheck(file, ticket);
    // What the program refuses is not converted, but the parts of it that are sound are shown.
    if (!state.contents && verification?.sections.length) {
        const parts = await readableParts(file, verification.sections);
        if (ticket === opening) showContents(parts);
    }
}

// ---- the text and the toolpath -------------------------------------------

// reason: why the text is not shown, unless the opening was cancelled.
function showNoText(reason) {
    $('line-count').textContent = 'not read';
    $('empty').textContent = state.stopped
        ? `The opening of ${state.file.name} was cancelled. Open it again to see what is inside.`
        : reason;
    $('empty').hidden = false;
}

async function showText(blob, ticket) {
    const index = await attempt('Reading the G-code text', 'scan', [blob]);
    if (ticket !== opening) return;
    if (!index) {
        showNoText('The G-code text could not be read.');
        return;
    }
    state.text = blob;
    state.index = index;
    $('line-count').textContent = String(index.lineCount);
    $('text').hidden = false;
    textView.show(blob, index);
    $('toolpath').hidden = false;
    toolpath.show(index.layers, index.bounds);
    showActions();
}

// ---- a container's contents ----------------------------------------------

function clearContainer() {
    for (const figure of $('previews').children) {
        const img = figure.querySelector('img');
        img.removeAttribute('src');
        img.hidden = true;
        figure.querySelector('figcaption').textContent = '';
    }
    $('metadata-rows').replaceChildren();
    $('section-rows').replaceChildren();
    $('storage').textContent = '';
}

async function imageType(blob) {
    const bytes = new Uint8Array(await blob.slice(0, 4).arrayBuffer());
    if (bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47) return 'image/png';
    if (bytes[0] === 0xff && bytes[1] === 0xd8) return 'image/jpeg';
    return '';
}

// contents: what unpack() read, or what could be read of a container it
// refuses, where a preview or the metadata is null when it could not be
// read, and compressed null when it is not known; only what was read is shown.
// A preview is a Blob, a slice of the file, which the image reads by itself.
// An image holds all it is given, and a tab given 2 GiB of it crashes: it is
// given no more than its first shownPreviewLimit bytes, and an image followed
// by more bytes than that still shows, as its end comes first.
function showContents(contents) {
    $('container').hidden = false;
    [...$('previews').children].forEach((figure, i) => {
        const preview = contents.previews[i];
        const img = figure.querySelector('img');
        const caption = figure.querySelector('figcaption');
        figure.hidden = !preview;
        if (!preview) return;
        if (preview.size === 0) {
            caption.textContent = `${previewName(previewSizes[i])}: empty`;
            return;
        }
        img.onload = () => {
            img.hidden = false;
            caption.textContent = `${img.naturalWidth} × ${img.naturalHeight} px, ${preview.size} bytes`;
        };
        img.onerror = () => {
            caption.textContent = `${previewName(previewSizes[i])}: not an image this browser shows, ${preview.size} bytes`;
        };
        img.src = objectUrl(preview.slice(0, shownPreviewLimit));  // an image is told by its bytes, whatever the Blob's type
    });
    $('preview-part').hidden = contents.previews.every((preview) => !preview);

    $('metadata-part').hidden = !contents.metadata;
    $('metadata-rows').replaceChildren(...(contents.metadata ?? []).map((value, i) => {
        const row = tableRow([String(i + 1), fieldTypes[i], metadataText(value, fieldTypes[i])]);
        row.lastChild.className = 'value';
        return row;
    }));

    if (contents.compressed === null) $('storage').textContent = '';
    else if (contents.compressed) $('storage').textContent = 'Compressed: the G-code section is one gzip member (BGCODE.GZ).';
    else $('storage').textContent = 'Plain: the G-code section is the BGCode stream as it is (BGCODE).';
    $('section-part').hidden = contents.sections.length === 0;
    $('section-rows').replaceChildren(...contents.sections.map((section) =>
        tableRow([section.name, String(section.offset), String(section.size)])));
    showActions();
}

function tableRow(texts) {
    const row = document.createElement('tr');
    for (const text of texts) {
        const cell = document.createElement('td');
        cell.textContent = text;
        row.append(cell);
    }
    return row;
}

// A value as the metadata text would give it: a float in the fewest digits
// that read back as the same single-precision number.
function metadataText(value, type) {
    if (type !== 'float' || !Number.isFinite(value)) return String(value);
    for (let digits = 1; digits <= 9; ++digits) {
        const shortest = Number(value.toPrecision(digits));
        if (Math.fround(shortest) === value) return String(shortest);
    }
    return String(value);
}

// ---- the check -----------------------------------------------------------

// Shows wpxcheck's verdict on file; gives the verification of a stream or a
// container, or null.
async function showCheck(file, ticket) {
    $('check').hidden = false;
    $('check-title').textContent = state.kind === 'gcode' ? 'Check (wpxcheck)' : 'Verification (wpxcheck)';
    $('check-lines').replaceChildren();
    $('check-report').textContent = '';
    $('check-summary').textContent = '';
    $('check-damage').hidden = true;
    $('check-verdict').textContent = 'Checking…';
    const result = await attempt('Checking the file', 'check', [file, file.name]);
    if (ticket !== opening) return null;
    if (!result) {
        $('check-verdict').textContent = 'Not checked.';
        return null;
    }
    const verdicts = state.kind === 'gcode'
        ? ['Every line converts as written.', 'Some lines cannot be converted.', 'The file could not be read.']
        : ['Every entry is sound: the checksums match.', 'The file is damaged.', 'The file could not be read.'];
    const changed = result.status === 0 && result.lines.some((line) => line.verdict === 'changed');
    $('check-verdict').textContent = changed
        ? 'Every line converts, but some are stored with another meaning.'
        : (verdicts[result.status] ?? `Status ${result.status}`);
    $('check-verdict').className = result.status === 0 ? 'verdict-clean' : 'verdict-bad';
    $('check-report').textContent = result.report;
    // The report's last line sums it up: the lines read, refused and changed, or the verdict.
    $('check-summary').textContent = result.report.trimEnd().split('\n').pop();
    if (result.error) showError(`wpxcheck ${file.name}`, new Error(result.error));
    const verification = result.verification;
    // The entries are counted only when the stream was reached.
    if (verification && /^\S.* entries \(\d+ comments, \d+ commands\)$/m.test(result.report)) {
        const walked = `${verification.entries} entries (${verification.comments} comments, ${verification.commands} commands)`;
        $('check-verdict').textContent += ` ${walked} ${verification.damage ? 'before the damage' : 'checked'}.`;
    }
    const damage = verification?.damage;
    if (damage) {
        $('check-damage').hidden = false;
        $('check-damage').textContent = `${damageHeading(state.kind, damage, verification.sections)}: at byte ${damage.offset}: ${damage.what}`;
    }
    $('check-lines').replaceChildren(...result.lines.map(findingItem));
    $('check-lines').hidden = result.lines.length === 0;
    return verification ?? null;
}

function findingItem({ line, verdict, message, text }) {
    const item = document.createElement('li');
    item.className = verdict;
    const button = document.createElement('button');
    button.type = 'button';
    const head = document.createElement('span');
    head.className = 'verdict';
    head.textContent = `Line ${line}: ${verdict}: `;
    const shown = document.createElement('code');
    shown.textContent = text;
    button.append(head, message, shown);
    button.addEventListener('click', () => textView.scrollToLine(line));
    item.append(button);
    return item;
}

// ---- converting ----------------------------------------------------------

// Offers what the program would make of the file, and no Convert section
// when it makes nothing of it.
function showActions() {
    const kind = state.kind;
    $('make-bgcode').hidden = kind !== 'gcode';
    $('make-gcode').hidden = kind === 'gcode' || !state.text;
    $('save-preview').hidden = kind !== 'container' || !state.contents?.previews[3].size;
    $('pack').hidden = kind !== 'gcode';
    const offers = [$('make-bgcode'), $('make-gcode'), $('save-preview'), $('pack')];
    $('convert').hidden = offers.every((offer) => offer.hidden);
}

// Offers blob for download as name, and starts the download. again, if
// given, is what the link left behind does in place of downloading blob.
function offer(testId, name, blob, again) {
    const list = $('downloads');
    list.querySelector(`[data-testid="${testId}"]`)?.parentElement.remove();
    const link = document.createElement('a');
    link.href = objectUrl(blob);
    link.download = name;
    link.dataset.testid = testId;
    link.textContent = `Save ${name} again, ${formatBytes(blob.size)}`;
    const item = document.createElement('li');
    item.append(link);
    list.append(item);
    list.hidden = false;
    link.click();
    if (again) {
        link.addEventListener('click', (event) => {
            event.preventDefault();
            again();
        });
    }
}

$('make-bgcode').addEventListener('click', async () => {
    clearError();
    const file = state.file;
    const stream = await attempt('Converting to .bgcode', 'encode', [file]);
    if (stream && file === state.file) offer('download-bgcode', `${baseName(file.name)}.bgcode`, stream);
});

$('make-gcode').addEventListener('click', () => {
    offer('download-gcode', `${baseName(state.file.name)}.gcode`, state.text);
});

// The preview is a slice of the file: reading its first bytes, for its type,
// also finds a file that has changed since it was opened, which the browser
// can no longer read, and the page says so where a download would only fail.
// The link left behind reads them again.
async function saveLargestPreview() {
    clearError();
    const { file, contents } = state;
    const preview = contents.previews[3];
    try {
        const type = await imageType(preview);
        if (file !== state.file) return;
        const extension = { 'image/png': 'png', 'image/jpeg': 'jpg' }[type] ?? 'bin';
        offer('download-preview', `${baseName(file.name)}-800x600.${extension}`, new Blob([preview], { type }),
            saveLargestPreview);
    } catch (error) {
        if (file === state.file) showError('Saving the largest preview', error);
    }
}

$('save-preview').addEventListener('click', saveLargestPreview);

// ---- the container form --------------------------------------------------

const metaInputs = [];
const metaFindings = [];
// A chosen .meta file, whose bytes are used as they are until a value is edited.
let metaFile = null;
// The program's message for a chosen .meta file it refuses, which then stands
// until another file is chosen or a value is edited: no container is made of
// the values before it.
let metaFileRefusal = null;

function buildMetaForm() {
    const form = $('meta-form');
    for (let i = 0; i < valueCount; ++i) {
        const id = `meta-value-${i + 1}`;
        const label = document.createElement('label');
        label.htmlFor = id;
        label.textContent = `${i + 1} · ${fieldTypes[i]}`;
        const input = document.createElement('input');
        input.id = id;
        input.dataset.testid = id;
        input.autocomplete = 'off';
        input.spellcheck = false;
        const finding = document.createElement('div');
        finding.className = 'finding';
        finding.id = `${id}-finding`;
        input.setAttribute('aria-describedby', finding.id);
        input.addEventListener('input', () => {
            metaFile = null;
            metaFileRefusal = null;
            checkMetaForm();
        });
        form.append(label, input, finding);
        metaInputs.push(input);
        metaFindings.push(finding);
    }
    checkMetaForm();
}

// Shows what the program makes of each value; returns the message of the
// first value or count it refuses, or null.
function checkMetaForm() {
    const { fields, countError } = checkForm(metaInputs.map((input) => input.value));
    fields.forEach(({ error, note }, i) => {
        metaInputs[i].setAttribute('aria-invalid', String(Boolean(error)));
        metaFindings[i].className = error ? 'finding error' : 'finding';
        metaFindings[i].textContent = error ? `${error} (${note})` : (note ?? '');
    });
    return fields.find((field) => field.error)?.error ?? countError;
}

async function takeMetaFile(file) {
    const refuse = (message) => {
        metaFile = null;
        metaFileRefusal = message;
        $('meta-file-message').textContent = message;
        // The values shown were another file's or typed before: none of them
        // is this file's, and none is to go into a container once it is edited.
        metaInputs.forEach((input, i) => {
            input.value = '';
            input.removeAttribute('aria-invalid');
            metaFindings[i].className = 'finding';
            metaFindings[i].textContent = '';
        });
    };
    $('meta-file-message').textContent = '';
    metaFileRefusal = null;
    if (file.size > maxTextSize) return refuse(messages.tooLong);
    const text = await file.text();
    const values = splitValues(text);
    if (values.length !== valueCount) return refuse(messages.valueCount);
    values.forEach((value, i) => {
        metaInputs[i].value = value;
    });
    metaFile = file;
    checkMetaForm();
}

$('meta-file').addEventListener('change', () => {
    const file = $('meta-file').files[0];
    if (file) takeMetaFile(file);
});

function previewInput(i) {
    return $(`preview-file-${i + 1}`);
}

// Puts dropped files where they belong: an image into the preview of its
// size, anything else into the metadata.
async function takeDroppedPackFiles(files) {
    for (const file of files) {
        const slot = await previewSlot(file);
        const input = slot === null ? $('meta-file') : previewInput(slot);
        const transfer = new DataTransfer();
        transfer.items.add(file);
        input.files = transfer.files;
        if (slot === null) await takeMetaFile(file);
    }
}

async function previewSlot(file) {
    try {
        const image = await createImageBitmap(file);
        const slot = previewSizes.findIndex(([w, h]) => w === image.width && h === image.height);
        image.close();
        return slot < 0 ? null : slot;
    } catch {
        return null;
    }
}

$('pack').addEventListener('submit', async (event) => {
    event.preventDefault();
    clearError();
    const refused = metaFileRefusal ?? checkMetaForm();
    if (refused) {
        $('meta-details').open = true;
        showError('Checking the metadata', new Error(refused));
        metaInputs.find((input) => input.getAttribute('aria-invalid') === 'true')?.focus();
        return;
    }
    const previews = [0, 1, 2, 3].map((i) => previewInput(i).files[0]);
    const missing = previews.findIndex((preview) => !preview);
    if (missing >= 0) {
        showError('Making the container', new Error('Choose the four previews first.'));
        previewInput(missing).focus();
        return;
    }
    const file = state.file;
    const metadata = metaFile ?? formText(metaInputs.map((input) => input.value));
    const compress = $('compress').checked;
    const container = await attempt('Making the container', 'pack', [file, metadata, previews, compress]);
    const testId = compress ? 'download-wpx-compressed' : 'download-wpx';
    if (container && file === state.file) offer(testId, `${baseName(file.name)}.wpx`, container);
});

// ---- opening -------------------------------------------------------------

$('job-file').addEventListener('change', () => {
    const file = $('job-file').files[0];
    // Emptied, so that choosing the same file again, after a cancel, opens it again.
    $('job-file').value = '';
    if (file) openFile(file);
});

document.addEventListener('dragover', (event) => {
    event.preventDefault();
    const pack = $('pack');
    const onPack = !pack.hidden && pack.contains(event.target);
    pack.classList.toggle('dragging', onPack);
    document.body.classList.toggle('dragging', !onPack);
});
document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget) return;
    document.body.classList.remove('dragging');
    $('pack').classList.remove('dragging');
});
document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    $('pack').classList.remove('dragging');
    const files = [...event.dataTransfer.files];
    if (files.length === 0) return;
    if (!$('pack').hidden && $('pack').contains(event.target)) takeDroppedPackFiles(files);
    else openFile(files[0], droppedNote(files));
});

// A job is one file: of several dropped at once, the first is opened, and the page says so.
function droppedNote([opened, ...others]) {
    if (others.length === 0) return '';
    return `${others.length + 1} files were dropped; one is opened at a time, and this is the first, ${opened.name}. `
        + `Not opened: ${others.map((file) => file.name).join(', ')}.`;
}

buildMetaForm();
work.run('Loading the converter', 'version', []).then(
    (version) => {
        $('version').textContent = `converter ${version}`;
    },
    (error) => showError('Loading the converter', error),
);
